"""The platform centre and a provider page in the real window under Xvfb, worked by pointer
clicks and key presses: 平台中心 → the fixture platform's card → its provider → the form filled
→ the run, whose script records the argument list it was given, which must be the expected one.
Screenshots of the platform centre and of the provider page with its guide and its table of
contents, in the light and in the dark theme, are written to the output folder for a person.

The application is `morvek-app-driver` (the real `morvek` with a way for the test to run a
script in the page), used here only to read where an element is drawn and what the page shows;
every action is a real click or key press.

Usage: provider_pages_test.py --driver PATH --out DIR
"""

import argparse
import ctypes
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from json_lines import Lines
from x11_session import Screen, X11Session, descendants, process_gone, wait_until

TITLE = "墨维克 Morvek"
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "page", "fixtures", "provider_forms")
PROVIDER = "desk-export"
EXPECTED_ARGV = ["--url", "https://docs.test/desk", "--output", "/tmp/morvek-desk-out", "--images", "3", "--mode",
                 "full"]

DEFINITION = {
    "schemaVersion": 1, "id": PROVIDER, "name": "桌面测试平台", "title": "桌面测试导出",
    "description": "从桌面测试平台导出 Markdown", "type": "automation", "group": "export", "trustLevel": "community",
    "status": "beta", "capabilities": {"scanToc": True}, "script": "record.py", "guide": "README.md",
    "toc": {"itemsPath": "nodes", "selectionArg": "--doc-id"},
    "fields": [
        {"name": "source_url", "label": "文档地址", "type": "text", "arg": "--url", "required": True,
         "placeholder": "https://docs.test/space"},
        {"name": "output", "label": "输出目录", "type": "directory", "arg": "--output"},
        {"name": "with_images", "label": "下载图片", "type": "checkbox", "arg": "--images", "checkedValue": 3,
         "default": True},
        {"name": "mode", "label": "模式", "type": "select", "arg": "--mode",
         "options": ["fast", {"value": "full", "label": "完整"}], "default": "full"},
    ],
    "actions": [{"id": "scan", "label": "读取目录", "kind": "scan", "args": ["--scan-toc"]},
                {"id": "export", "label": "开始导出", "kind": "export"}],
}
GUIDE = "# 使用说明\n\n1. 填写文档地址和输出目录。\n2. 先读取目录，勾选要导出的文档。\n3. 点击“开始导出”。\n\n![示意图](images/1.png)\n"

OPTIONS = None


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(36, 1, 0, 0, 0)


def reap_orphans():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def tiny_png():
    sys.path.insert(0, FIXTURES)
    from make_resources import png  # noqa: E402
    return png(7)


FEISHU_DEFINITION = {
    "schemaVersion": 1, "id": "feishu-import", "name": "飞书", "title": "飞书 Markdown 导入", "platform": "feishu",
    "description": "把本地 Markdown 导入飞书 Wiki", "type": "automation", "group": "import", "trustLevel": "community",
    "status": "stable", "capabilities": {}, "script": "record.py", "guide": "README.md",
    "actions": [{"id": "import", "label": "开始导入", "kind": "import"}],
}
FEISHU_GUIDE = "# 导入前准备\n\n1. 在飞书开放平台创建企业自建应用。\n2. 开通权限并发布版本。\n\n![示意图](images/1.png)\n"


class Application:
    def __init__(self, session, definition=None, guide=GUIDE):
        self.session = session
        self.definition = definition or DEFINITION
        self.tmp = tempfile.mkdtemp(prefix="morvek-provider-app-")
        self.user_data = os.path.join(self.tmp, "data")
        folder = os.path.join(self.user_data, "providers", self.definition["id"])
        os.makedirs(os.path.join(folder, "images"))
        with open(os.path.join(folder, "provider.json"), "w", encoding="utf-8") as f:
            json.dump(self.definition, f, ensure_ascii=False)
        with open(os.path.join(folder, "README.md"), "w", encoding="utf-8") as f:
            f.write(guide)
        with open(os.path.join(folder, "images", "1.png"), "wb") as f:
            f.write(tiny_png())
        shutil.copy(os.path.join(FIXTURES, "record.py"), os.path.join(folder, "record.py"))
        self.argv_file = os.path.join(folder, "argv.jsonl")
        env = dict(session.env, MORVEK_USER_DATA_DIR=self.user_data, NO_AT_BRIDGE="1")
        self.reports = Lines()
        self.process = subprocess.Popen([OPTIONS.driver], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        threading.Thread(target=self._read, daemon=True).start()
        self.asked = 0
        self.window = None

    def _read(self):
        for raw in self.process.stdout:
            try:
                self.reports.incoming.put(json.loads(raw))
            except ValueError:
                pass

    def end(self):
        pids = [self.process.pid] + descendants(self.process.pid)
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        wait_until(lambda: all(process_gone(pid) for pid in pids), 10)
        reap_orphans()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def page(self, expression, timeout=20):
        self.asked += 1
        key = f"q-{self.asked}"
        report = "(m) => __MORVEK__.core.invoke('driver_report', m)"
        script = (f"Promise.resolve().then(() => ({expression})).then("
                  f"(value) => ({report})({{key: {json.dumps(key)}, value}}),"
                  f"(error) => ({report})({{key: {json.dumps(key)}, error: String(error)}}));")
        self.process.stdin.write((json.dumps({"eval": script}, ensure_ascii=False) + "\n").encode())
        self.process.stdin.flush()
        answer = self.reports.expect(lambda l: l.get("report", {}).get("key") == key, timeout, "page report")["report"]
        if "error" in answer:
            raise AssertionError(answer["error"])
        return answer.get("value")

    def wait_page(self, expression, timeout=30, what="page state"):
        def holds():
            try:
                return self.page(expression, 3)
            except AssertionError:
                return False
        if not wait_until(holds, timeout, interval=0.3):
            raise AssertionError(f"{what} never came: {expression}")

    def start(self):
        windows = wait_until(lambda: self.session.windows_named(TITLE), 60)
        if not windows:
            raise AssertionError("the window never appeared")
        self.window = windows[0]
        self.wait_page("document.readyState === 'complete' && typeof appPathsStatus !== 'undefined' && "
                       f"appPathsStatus === 'ready' && Object.keys(TOOLS).includes('{self.definition['id']}')", 90, "ready page")
        self.session.run(["xdotool", "windowactivate", "--sync", str(self.window)], check=False)

    def click_selector(self, selector, nth=0):
        """A real pointer click at the middle of the element, scrolled into view first."""
        rect = self.page(
            f"(() => {{ const el = document.querySelectorAll({json.dumps(selector)})[{nth}];"
            " if (!el) return null; el.scrollIntoView({block: 'center', behavior: 'instant'});"
            " const r = el.getBoundingClientRect(); return {x: r.x + r.width / 2, y: r.y + r.height / 2,"
            " inner: window.innerHeight}; })()")
        if not rect:
            raise AssertionError(f"nothing matches {selector}")
        _, _, _, height = self.session.window_geometry(self.window)
        menu_bar = height - rect["inner"]
        self.session.run(["xdotool", "mousemove", "--window", str(self.window), str(int(rect["x"])),
                          str(int(rect["y"] + menu_bar)), "click", "1"])
        time.sleep(0.4)

    def type_into(self, element_id, text):
        """Clicks the field, waits for the keyboard focus, selects what it holds and types the
        text; tries again when the window lost a key on the way."""
        for _ in range(4):
            self.session.run(["xdotool", "windowactivate", "--sync", str(self.window)], check=False)
            self.click_selector(f"#{element_id}")
            try:
                self.wait_page(f"document.activeElement && document.activeElement.id === {json.dumps(element_id)}",
                               8, "keyboard focus")
            except AssertionError:
                continue
            self.session.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
            self.session.run(["xdotool", "type", "--delay", "120", text])
            # A loaded web process takes its time over the keys it was sent: wait for them.
            value = f"document.getElementById({json.dumps(element_id)}).value"
            if wait_until(lambda: self.page(f"{value} === {json.dumps(text)}"), 15, 0.3):
                return
        raise AssertionError(f"could not type into {element_id}")

    def screenshot(self, name):
        """The window once it shows a painted page that no longer changes."""
        path = os.path.join(OPTIONS.out, name)
        # The pointer over the header's title, so that no hover or tooltip shows.
        self.session.run(["xdotool", "mousemove", "--window", str(self.window), "120", "46"])
        if not Screen(self.session, self.window).settled(path):
            raise AssertionError(f"{name}: the window never showed a steady page")
        return path


class ProviderPagesTest(unittest.TestCase):
    def setUp(self):
        self.session = X11Session()
        feishu = self._testMethodName == "test_feishu_import_page"
        self.app = Application(self.session, FEISHU_DEFINITION, FEISHU_GUIDE) if feishu else Application(self.session)

    def tearDown(self):
        self.app.end()
        self.session.close()

    def test_platform_centre_to_a_run(self):
        app = self.app
        app.start()
        if app.page("!document.getElementById('onboarding-backdrop').hidden"):
            app.click_selector("#btn-onboarding-dismiss")
        app.click_selector('.nav-item[data-tool="platform-center"]')
        app.wait_page("currentTool === 'platform-center'")
        app.wait_page("document.querySelectorAll('.platform-card').length === 2", 20, "platform cards")
        self.assertIn("桌面测试平台", app.page("Array.from(document.querySelectorAll('.platform-card h4'), (e) => e.textContent)"))
        app.screenshot("provider_platform_centre_light.png")

        app.click_selector(f'[data-platform-key="{PROVIDER}"]')
        app.wait_page(f"currentTool === 'platform:{PROVIDER}'")
        app.click_selector(f'[data-open-provider="{PROVIDER}"]')
        app.wait_page(f"currentTool === '{PROVIDER}'")

        app.type_into(f"{PROVIDER}-field-source_url", "https://docs.test/desk")
        app.type_into(f"{PROVIDER}-field-output", "/tmp/morvek-desk-out")
        self.assertEqual(app.page(f"document.getElementById('{PROVIDER}-field-source_url').value"), "https://docs.test/desk")

        # The table of contents, read by the scan action after the script's own confirmation.
        app.click_selector('[data-manifest-action="scan"]')
        app.wait_page("!!document.querySelector('.feedback-dialog')", what="confirmation")
        app.click_selector(".feedback-dialog .btn-danger")
        app.wait_page("document.querySelectorAll('.toc-node').length === 4", 40, "table of contents")
        app.click_selector("details.provider-guide-section > summary")
        app.wait_page("!!document.querySelector('details img.guide-image[src^=\"data:\"]')", 20, "guide image")
        app.page("document.querySelector('.toc-section').scrollIntoView({block: 'start', behavior: 'instant'})")
        app.screenshot("provider_page_toc_light.png")
        app.page("(() => { const guide = document.querySelector('details.provider-guide-section'); guide.open = true; "
                 "guide.scrollIntoView({block: 'start', behavior: 'instant'}); return true; })()")
        app.screenshot("provider_page_guide_light.png")

        # Every document ticked again (the scan ticks all), then the export.
        app.click_selector('[data-toc-action="all"]')
        app.click_selector('[data-manifest-action="export"]')
        app.wait_page("!!document.querySelector('.feedback-dialog')", what="confirmation")
        app.click_selector(".feedback-dialog .btn-danger")
        if not wait_until(lambda: os.path.exists(app.argv_file) and len(open(app.argv_file).read().splitlines()) == 2, 40):
            raise AssertionError("the export did not run")
        with open(app.argv_file, encoding="utf-8") as f:
            runs = [json.loads(line) for line in f]
        self.assertEqual(runs[0]["argv"][:2], ["--scan-toc", "--url"])
        argv = runs[1]["argv"]
        self.assertEqual(argv, EXPECTED_ARGV + ["--doc-id", "d1", "--doc-id", "d2", "--doc-id", "d3"])
        app.wait_page("document.getElementById('progress-section').hidden || "
                      "/完成/.test(document.getElementById('progress-section').textContent)", 30, "progress end")

        app.click_selector("#btn-theme-toggle")
        app.wait_page("document.body.getAttribute('data-theme') === 'dark'")
        app.page("document.querySelector('.toc-section').scrollIntoView({block: 'start', behavior: 'instant'})")
        app.screenshot("provider_page_toc_dark.png")
        app.page("(() => { const guide = document.querySelector('details.provider-guide-section'); guide.open = true; "
                 "guide.scrollIntoView({block: 'start', behavior: 'instant'}); return true; })()")
        app.screenshot("provider_page_guide_dark.png")
        app.click_selector('.nav-item[data-tool="platform-center"]')
        app.wait_page("currentTool === 'platform-center'")
        app.screenshot("provider_platform_centre_dark.png")

    def test_feishu_import_page(self):
        """The Feishu import page by clicks: the credentials saved for the user alone, a plan whose
        App Secret reaches the script through its environment, never its command line."""
        app = self.app
        app.start()
        if app.page("!document.getElementById('onboarding-backdrop').hidden"):
            app.click_selector("#btn-onboarding-dismiss")
        app.click_selector('.nav-item[data-tool="platform-center"]')
        app.wait_page("currentTool === 'platform-center'")
        app.click_selector('[data-platform-key="feishu"]')
        app.wait_page("currentTool === 'platform:feishu'")
        app.click_selector('[data-open-provider="feishu-import"]')
        app.wait_page("currentTool === 'feishu-import' && !!document.getElementById('feishu-import-app-secret')")
        app.type_into("feishu-import-url", "https://x.feishu.cn/wiki/AbC")
        app.type_into("feishu-import-source", "/tmp/morvek-feishu-md")
        app.type_into("feishu-import-app-id", "cli_desk")
        app.type_into("feishu-import-app-secret", "desk-secret-42")
        app.click_selector("#feishu-import-save-config")
        config = os.path.join(self.app.user_data, "plugin-data", "feishu", "feishu_import_config.json")
        if not wait_until(lambda: os.path.exists(config), 20):
            raise AssertionError("the configuration was not saved")
        self.assertEqual(os.stat(config).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(os.path.dirname(config)).st_mode & 0o777, 0o700)
        with open(config, encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"app_id": "cli_desk", "app_secret": "desk-secret-42", "obj_type": "docx"})
        app.page("window.scrollTo(0, 0)")
        app.screenshot("feishu_import_light.png")

        app.click_selector("#feishu-import-plan")
        app.wait_page("!!document.querySelector('.feedback-dialog')", what="confirmation")
        app.click_selector(".feedback-dialog .btn-danger")
        if not wait_until(lambda: os.path.exists(app.argv_file), 40):
            raise AssertionError("the plan did not run")
        with open(app.argv_file, encoding="utf-8") as f:
            run = json.loads(f.readline())
        self.assertIn("--plan", run["argv"])
        self.assertNotIn("desk-secret-42", run["argv"])
        self.assertEqual(run["secretDigests"].get("FEISHU_APP_SECRET"), hashlib.sha256(b"desk-secret-42").hexdigest())

        app.click_selector("#btn-theme-toggle")
        app.wait_page("document.body.getAttribute('data-theme') === 'dark'")
        app.page("document.querySelector('.feishu-permissions').scrollIntoView({block: 'start', behavior: 'instant'})")
        app.screenshot("feishu_import_dark.png")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--out", required=True)
    OPTIONS, rest = parser.parse_known_args()
    os.makedirs(OPTIONS.out, exist_ok=True)
    become_subreaper()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
