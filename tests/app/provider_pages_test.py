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
import hashlib
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

from page_driver import PageDriver
from x11_session import Screen, X11Session, become_subreaper, end_process_tree, exit_status, reap_orphans, wait_until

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

# A form whose address field keeps recent values: the change that records the typed value comes
# with the press on the next button.
RECENT_DEFINITION = {
    "schemaVersion": 1, "id": "recent-export", "name": "最近值测试平台", "title": "最近值测试导出",
    "description": "填写后直接点击导出", "type": "automation", "group": "export", "trustLevel": "community",
    "status": "beta", "capabilities": {}, "script": "record.py",
    "fields": [{"name": "source_url", "label": "文档地址", "type": "text", "arg": "--url", "required": True,
                "history": "url"}],
    "actions": [{"id": "export", "label": "开始导出", "kind": "export"}],
}

OPTIONS = None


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


# What covers a control: for each element of the selector, scrolled into view as a focus would
# scroll it, the element drawn at its centre when that is not the control itself.
COVERED_CONTROLS = """((selector, scroll) => Array.from(document.querySelectorAll(selector)).filter((el) =>
  el.getClientRects().length > 0).map((el) => {
    if (scroll) el.scrollIntoView({block: 'nearest', behavior: 'instant'});
    const r = el.getBoundingClientRect();
    const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return el.contains(top) || (top && top.contains(el) && top.tagName === 'LABEL') ? null :
      (el.id || el.textContent.trim()) + ' under ' + (top ? top.className || top.tagName : 'nothing');
  }).filter(Boolean))"""
# Navigation labels drawn cut at the sidebar's width.
CUT_NAV_LABELS = ("Array.from(document.querySelectorAll('.nav-copy strong'))"
                  ".filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => el.textContent)")

class Application(PageDriver):
    def __init__(self, session, definition=None, guide=GUIDE):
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
        PageDriver.__init__(self, session, [OPTIONS.driver], env, "driver_report", name="driver")

    def end(self):
        end_process_tree(self.process)
        reap_orphans()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self):
        self.wait_for_window(TITLE)
        self.wait_page("document.readyState === 'complete' && typeof appPathsStatus !== 'undefined' && "
                       f"appPathsStatus === 'ready' && Object.keys(TOOLS).includes('{self.definition['id']}')", 90, "ready page")
        self.session.run(["xdotool", "windowactivate", "--sync", str(self.window)], check=False)

    def type_into(self, element_id, text):
        """Clicks the field, waits for the keyboard focus, selects what it holds and types the
        text; tries again when the window lost a key on the way."""
        for _ in range(4):
            self.session.run(["xdotool", "windowactivate", "--sync", str(self.window)], check=False)
            self.click(f"#{element_id}")
            try:
                self.wait_page(f"document.activeElement && document.activeElement.id === {json.dumps(element_id)}",
                               8, "keyboard focus")
            except AssertionError:
                continue
            self.session.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
            self.session.run(["xdotool", "type", "--delay", "120", text])
            # A loaded web process takes its time over the keys it was sent: wait for them.
            value = f"document.getElementById({json.dumps(element_id)}).value"
            if wait_until(lambda: self.value(f"{value} === {json.dumps(text)}"), 15, 0.3):
                return
        raise AssertionError(f"could not type into {element_id}")

    def shot(self, name):
        return self.screenshot(os.path.join(OPTIONS.out, name))


class ProviderPagesTest(unittest.TestCase):
    def setUp(self):
        self.session = X11Session()
        if self._testMethodName == "test_feishu_import_page":
            self.app = Application(self.session, FEISHU_DEFINITION, FEISHU_GUIDE)
        elif self._testMethodName == "test_one_click_after_typing":
            self.app = Application(self.session, RECENT_DEFINITION)
        else:
            self.app = Application(self.session)

    def tearDown(self):
        self.app.end()
        self.session.close()

    def test_platform_centre_to_a_run(self):
        app = self.app
        app.start()
        app.click_until("#btn-onboarding-dismiss", "document.getElementById('onboarding-backdrop').hidden",
                        "the onboarding closed")
        app.click_until('.nav-item[data-tool="platform-center"]', "currentTool === 'platform-center'", "the platform centre")
        app.wait_page("document.querySelectorAll('.platform-card').length === 2", 20, "platform cards")
        self.assertIn("桌面测试平台", app.value("Array.from(document.querySelectorAll('.platform-card h4'), (e) => e.textContent)"))
        app.shot("provider_platform_centre_light.png")

        app.click_until(f'[data-platform-key="{PROVIDER}"]', f"currentTool === 'platform:{PROVIDER}'", "the platform")
        app.click_until(f'[data-open-provider="{PROVIDER}"]', f"currentTool === '{PROVIDER}'", "the provider page")

        app.type_into(f"{PROVIDER}-field-source_url", "https://docs.test/desk")
        app.type_into(f"{PROVIDER}-field-output", "/tmp/morvek-desk-out")
        self.assertEqual(app.value(f"document.getElementById('{PROVIDER}-field-source_url').value"), "https://docs.test/desk")

        # The table of contents, read by the scan action after the script's own confirmation.
        app.click('[data-manifest-action="scan"]')
        app.wait_page("!!document.querySelector('.feedback-dialog')", what="confirmation")
        app.click(".feedback-dialog .btn-danger")
        app.wait_page("document.querySelectorAll('.toc-node').length === 4", 40, "table of contents")
        app.click("details.provider-guide-section > summary")
        app.wait_page("!!document.querySelector('details img.guide-image[src^=\"data:\"]')", 20, "guide image")
        app.value("document.querySelector('.toc-section').scrollIntoView({block: 'start', behavior: 'instant'})")
        app.shot("provider_page_toc_light.png")
        app.value("(() => { const guide = document.querySelector('details.provider-guide-section'); guide.open = true; "
                 "guide.scrollIntoView({block: 'start', behavior: 'instant'}); return true; })()")
        app.shot("provider_page_guide_light.png")

        # Every document ticked again (the scan ticks all), then the export.
        app.click('[data-toc-action="all"]')
        app.click('[data-manifest-action="export"]')
        app.wait_page("!!document.querySelector('.feedback-dialog')", what="confirmation")
        app.click(".feedback-dialog .btn-danger")
        if not wait_until(lambda: os.path.exists(app.argv_file) and len(open(app.argv_file).read().splitlines()) == 2, 40):
            raise AssertionError("the export did not run")
        with open(app.argv_file, encoding="utf-8") as f:
            runs = [json.loads(line) for line in f]
        self.assertEqual(runs[0]["argv"][:2], ["--scan-toc", "--url"])
        argv = runs[1]["argv"]
        self.assertEqual(argv, EXPECTED_ARGV + ["--doc-id", "d1", "--doc-id", "d2", "--doc-id", "d3"])
        app.wait_page("document.getElementById('progress-section').hidden || "
                      "/完成/.test(document.getElementById('progress-section').textContent)", 30, "progress end")

        app.click("#btn-theme-toggle")
        app.wait_page("document.body.getAttribute('data-theme') === 'dark'")
        app.value("document.querySelector('.toc-section').scrollIntoView({block: 'start', behavior: 'instant'})")
        app.shot("provider_page_toc_dark.png")
        app.value("(() => { const guide = document.querySelector('details.provider-guide-section'); guide.open = true; "
                 "guide.scrollIntoView({block: 'start', behavior: 'instant'}); return true; })()")
        app.shot("provider_page_guide_dark.png")
        for width, height in ((1400, 900), (980, 640)):
            self.check_layout(app, width, height)
        app.click("#btn-theme-toggle")
        app.wait_page("document.body.getAttribute('data-theme') === 'light'")
        for width, height in ((980, 640), (1400, 900)):
            self.check_layout(app, width, height)
        app.click_until('.nav-item[data-tool="platform-center"]', "currentTool === 'platform-center'", "the platform centre")
        app.shot("provider_platform_centre_dark.png")

    def test_one_click_after_typing(self):
        """Typing into a field that keeps recent values, then one click on the action: the
        action runs, and the recent values show after the click."""
        app = self.app
        app.start()
        app.click_until("#btn-onboarding-dismiss", "document.getElementById('onboarding-backdrop').hidden",
                        "the onboarding closed")
        app.value("switchTool('recent-export')")
        app.wait_page("currentTool === 'recent-export' && !!document.querySelector('[data-manifest-action=\"export\"]')",
                      20, "the provider page")
        field = "recent-export-field-source_url"
        app.type_into(field, "https://docs.test/recent")
        self.assertTrue(app.value("document.querySelector('.recent-inputs').hidden"), "no recent value before the change")
        app.click('[data-manifest-action="export"]')
        app.wait_page("!!document.querySelector('.feedback-dialog')", 15, "the action after one click")
        self.assertEqual(app.value("document.querySelector('.feedback-dialog h2').textContent"), "确认运行本地插件脚本")
        self.assertEqual(app.value("Array.from(document.querySelectorAll('.recent-inputs-value'), (b) => b.title)"),
                         ["https://docs.test/recent"])
        app.click(".feedback-dialog .btn-danger")
        if not wait_until(lambda: os.path.exists(app.argv_file), 40):
            raise AssertionError("the export did not run")
        with open(app.argv_file, encoding="utf-8") as f:
            self.assertEqual(json.loads(f.readline())["argv"], ["--url", "https://docs.test/recent"])

    def check_layout(self, app, width, height):
        """The provider page and the log at one window size, in the theme shown: no field under
        the action row, no action button under a notice, the log's buttons clear of the task
        status orb, every navigation label on one line, an unticked box drawn light."""
        name = f"{width}x{height}"
        app.session.run(["xdotool", "windowsize", "--sync", str(app.window), str(width), str(height)], check=False)
        app.wait_page(f"Math.abs(window.innerWidth - {width}) < 4", 20, f"the window at {name}")
        theme = app.value("document.body.getAttribute('data-theme')")
        shot = f"layout_{name}_{theme}.png"
        self.assertEqual(app.value(CUT_NAV_LABELS), [], f"{name}: navigation labels cut at 208 px")
        app.value("(() => { const main = document.querySelector('.app-main'); main.scrollTo({top: 0, behavior: 'instant'});"
                  f" document.getElementById('{PROVIDER}-field-with_images').checked = false; return true; }})()")
        form = f"[data-provider-form='{PROVIDER}'] :is(input, select, textarea):not(.action-section *)"
        self.assertEqual(app.value(f"{COVERED_CONTROLS}({json.dumps(form)}, true)"), [],
                         f"{name} {theme}: a field under the action row")
        app.value("notifyUser('布局检查：一条提示', 'info', {duration: 0}) && true")
        app.value("document.querySelector('.action-section').scrollIntoView({block: 'nearest', behavior: 'instant'}) || true")
        self.assertEqual(app.value(f"{COVERED_CONTROLS}('.action-section button', false)"), [],
                         f"{name} {theme}: an action button under a notice")
        app.value("document.getElementById('" + PROVIDER + "-field-with_images').scrollIntoView({block: 'center', behavior: 'instant'}) || true")
        path = app.shot(shot.replace(".png", "_form.png"))
        if theme == "light":
            box = app.value(f"(() => {{ const r = document.getElementById('{PROVIDER}-field-with_images').getBoundingClientRect();"
                            " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2), window.innerHeight]; })()")
            menu_bar = app.session.window_geometry(app.window)[3] - box[2]
            red, green, blue = Screen(app.session, app.window).pixel(path, box[0], box[1] + menu_bar)
            self.assertGreater(0.3 * red + 0.59 * green + 0.11 * blue, 150,
                               f"{name}: an unticked box drawn dark ({red}, {green}, {blue})")
        app.value("Array.from(document.querySelectorAll('.feedback-toast-close')).forEach((b) => b.click()) || true")
        app.value("(() => { const main = document.querySelector('.app-main'); main.scrollTo({top: main.scrollHeight, behavior: 'instant'});"
                  " document.scrollingElement.scrollTo({top: document.scrollingElement.scrollHeight, behavior: 'instant'}); return true; })()")
        self.assertTrue(app.value("!document.getElementById('task-status-orb').hidden"), "the orb shows after the run")
        self.assertEqual(app.value(f"{COVERED_CONTROLS}('#btn-copy-error-report, #btn-clear-log', false)"), [],
                         f"{name} {theme}: a log button under the task status orb")
        app.shot(shot)

    def test_feishu_import_page(self):
        """The Feishu import page by clicks: the credentials saved for the user alone, a plan whose
        App Secret reaches the script through its environment, never its command line."""
        app = self.app
        app.start()
        app.click_until("#btn-onboarding-dismiss", "document.getElementById('onboarding-backdrop').hidden",
                        "the onboarding closed")
        app.click_until('.nav-item[data-tool="platform-center"]', "currentTool === 'platform-center'", "the platform centre")
        app.click_until('[data-platform-key="feishu"]', "currentTool === 'platform:feishu'", "the Feishu platform")
        app.click_until('[data-open-provider="feishu-import"]',
                        "currentTool === 'feishu-import' && !!document.getElementById('feishu-import-app-secret')",
                        "the Feishu import page")
        app.type_into("feishu-import-url", "https://x.feishu.cn/wiki/AbC")
        app.type_into("feishu-import-source", "/tmp/morvek-feishu-md")
        app.type_into("feishu-import-app-id", "cli_desk")
        app.type_into("feishu-import-app-secret", "desk-secret-42")
        app.click("#feishu-import-save-config")
        config = os.path.join(self.app.user_data, "plugin-data", "feishu", "feishu_import_config.json")
        if not wait_until(lambda: os.path.exists(config), 20):
            raise AssertionError("the configuration was not saved")
        self.assertEqual(os.stat(config).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(os.path.dirname(config)).st_mode & 0o777, 0o700)
        with open(config, encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"app_id": "cli_desk", "app_secret": "desk-secret-42", "obj_type": "docx"})
        app.value("window.scrollTo(0, 0)")
        app.shot("feishu_import_light.png")

        app.click("#feishu-import-plan")
        app.wait_page("!!document.querySelector('.feedback-dialog')", what="confirmation")
        app.click(".feedback-dialog .btn-danger")
        if not wait_until(lambda: os.path.exists(app.argv_file), 40):
            raise AssertionError("the plan did not run")
        with open(app.argv_file, encoding="utf-8") as f:
            run = json.loads(f.readline())
        self.assertIn("--plan", run["argv"])
        self.assertNotIn("desk-secret-42", run["argv"])
        self.assertEqual(run["secretDigests"].get("FEISHU_APP_SECRET"), hashlib.sha256(b"desk-secret-42").hexdigest())

        app.click("#btn-theme-toggle")
        app.wait_page("document.body.getAttribute('data-theme') === 'dark'")
        app.value("document.querySelector('.feishu-permissions').scrollIntoView({block: 'start', behavior: 'instant'})")
        app.shot("feishu_import_dark.png")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--out", required=True)
    OPTIONS, rest = parser.parse_known_args()
    os.makedirs(OPTIONS.out, exist_ok=True)
    become_subreaper()
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False).result
    sys.exit(exit_status(result.wasSuccessful()))


if __name__ == "__main__":
    main()
