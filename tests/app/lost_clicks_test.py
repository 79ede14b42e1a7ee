"""Clicks that must reach their control in the real window (WebKitGTK under Xvfb) on a busy
machine: `while :; do :; done` loops, one for every two processors the test may use (four on
eight), run beside the application for the whole test.

Every click is a real press and a real release (xdotool), held as a person holds it:
- "安装" in the plugin centre right after the centre opens, with a catalogue load (the one the
  start-up update check makes) drawing the centre between the press and the release;
- after typing into the first field of a form, "开始导出" (or "批量导入") of a provider that
  borrows each of the page's templates, and of a provider with a declared form: the release
  comes after the typed value's change, which the press itself commits; at 1400 × 900, where
  the action row sticks to the bottom of the window, and for the declared form also at
  980 × 640, where it stays in the flow;
- "开始导出" pressed as a run has just finished, held while the finished progress above the
  form hides, at 980 × 640, where the form moves up with it.
Each click is tried ten times and must arrive ten times.

Usage: lost_clicks_test.py --driver PATH
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "host"))

from page_driver import PageDriver  # noqa: E402
from plugin_window_test import Servers, plugin  # noqa: E402
from x11_session import X11Session, become_subreaper, end_process_tree, reap_orphans, wait_until  # noqa: E402
from test_plugin_registry import KEY_ID, signed_registry  # noqa: E402
from test_plugin_store import SigningKey, make_package, resources_trusting  # noqa: E402

TITLE = "墨维克 Morvek"
TRIES = 10
# Half the processors busy, as four loops keep eight: on two processors, four loops would
# starve the application and every test beside it for the whole run.
BUSY_LOOPS = max(1, len(os.sched_getaffinity(0)) // 2)
# How long a person holds the button down.
HOLD_SECONDS = 0.15

TEMPLATES = re.findall(r'<template id="template-([a-z-]+)">',
                       open(os.path.join(HERE, "..", "..", "renderer", "index.html"), encoding="utf-8").read())

OPTIONS = None


def borrower(template):
    """A provider of the user's own that borrows one of the page's templates."""
    return {"schemaVersion": 1, "id": f"borrow-{template}", "name": f"借用 {template}", "title": f"借用 {template} 模板",
            "description": "借用模板的测试平台", "type": "automation", "group": "export", "platform": f"borrow-{template}",
            "trustLevel": "community", "status": "beta", "capabilities": {"scanToc": True}, "script": "record.py",
            "templateId": f"template-{template}", "actions": [{"id": "scan", "label": "读取目录", "kind": "scan", "args": ["--scan-toc"]},
                        {"id": "export", "label": "开始导出", "kind": "export"}]}


DECLARED = {
    "schemaVersion": 1, "id": "declared-export", "name": "声明表单平台", "title": "声明表单导出",
    "description": "字段由清单声明", "type": "automation", "group": "export", "platform": "declared",
    "trustLevel": "community", "status": "beta", "capabilities": {"scanToc": True}, "script": "record.py",
    "toc": {"itemsPath": "nodes", "selectionArg": "--doc-id"},
    "fields": [
        {"name": "source_url", "label": "文档地址", "type": "text", "arg": "--url", "required": True, "history": "url"},
        {"name": "output", "label": "输出目录", "type": "directory", "arg": "--output", "history": "path"},
        {"name": "note", "label": "备注", "type": "textarea", "arg": "--note"},
    ],
    "actions": [{"id": "scan", "label": "读取目录", "kind": "scan", "args": ["--scan-toc"]},
                {"id": "export", "label": "开始导出", "kind": "export"}],
}

STORE_PROVIDER = {
    "schemaVersion": 1, "id": "store-export", "name": "商店平台", "title": "商店平台导出", "description": "从商店安装",
    "type": "automation", "group": "export", "platform": "store", "script": "main.py", "trustLevel": "community",
    "status": "stable", "capabilities": {}, "fields": [{"name": "output", "type": "directory", "arg": "--output"}],
    "actions": [{"id": "export", "label": "开始导出", "kind": "export"}],
}

# Every click event the page receives, by the id (or the action) of the button it reached.
CLICK_RECORDER = ("(() => { if (!window.__clicks) { window.__clicks = [];"
                  " document.addEventListener('click', (event) => { const b = event.target instanceof Element &&"
                  " event.target.closest('button'); window.__clicks.push(b ? (b.id || b.getAttribute('data-manifest-action') ||"
                  " b.getAttribute('data-plugin-action') || b.textContent.trim()) : ''); }, true); }"
                  " window.__clicks.length = 0; return true; })()")
# Where a control is drawn, once it is enabled and uncovered; scrolled into view first when it
# is out of sight, as a person would scroll to it (the sticky action row never is).
WHERE = ("((selector) => { const el = document.querySelector(selector); if (!el || el.disabled) return null;"
         " let r = el.getBoundingClientRect(); if (r.top < 0 || r.bottom > window.innerHeight) {"
         " el.scrollIntoView({block: 'center', behavior: 'instant'}); r = el.getBoundingClientRect(); }"
         " const x = Math.round(r.x + r.width / 2), y = Math.round(r.y + r.height / 2);"
         " return el.contains(document.elementFromPoint(x, y)) ? {x, y, inner: window.innerHeight} : null; })")
CLOSE_FEEDBACK = ("(() => { document.querySelectorAll('.feedback-dialog-actions .btn-secondary').forEach((b) => b.click());"
                  " document.querySelectorAll('.feedback-toast-close').forEach((b) => b.click()); return true; })()")


class Application(PageDriver):
    def __init__(self, session, folder, env):
        PageDriver.__init__(self, session, [os.path.join(folder, "morvek-app-driver")], env, "driver_report",
                            name="driver")

    def point(self, selector):
        """The control's centre in the window, once it holds still."""
        seen = {}

        def steady():
            point = self.value(f"{WHERE}({json.dumps(selector)})")
            still = point is not None and point == seen.get("point")
            seen["point"] = point
            return still
        if not wait_until(steady, 30, 0.2):
            raise AssertionError(f"{selector} never became clickable")
        point = seen["point"]
        menu_bar = self.session.window_geometry(self.window)[3] - point["inner"]
        return point["x"], point["y"] + menu_bar

    def press(self, selector):
        x, y = self.point(selector)
        self.focus()
        self.session.run(["xdotool", "mousemove", "--window", str(self.window), str(x), str(y), "mousedown", "1"])

    def release(self):
        self.session.run(["xdotool", "mouseup", "1"])

    def type_into(self, selector, text):
        """A real click into the field, then the keys of the text in place of what it held."""
        x, y = self.point(selector)
        for _ in range(4):
            self.focus()
            self.session.run(["xdotool", "mousemove", "--window", str(self.window), str(x), str(y), "click", "1"])
            if not wait_until(lambda: self.value(f"document.activeElement === document.querySelector({json.dumps(selector)})"),
                              8, 0.2):
                continue
            self.session.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
            self.session.run(["xdotool", "type", "--delay", "40", text])
            value = f"document.querySelector({json.dumps(selector)}).value === {json.dumps(text)}"
            if wait_until(lambda: self.value(value), 20, 0.3):
                return
        raise AssertionError(f"could not type into {selector}")


class LostClicksTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = X11Session()
        cls.dir = tempfile.mkdtemp(prefix="morvek-lost-clicks-", dir=cls.session.tmp)
        cls.loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"], start_new_session=True)
                     for _ in range(BUSY_LOOPS)]
        cls.servers = Servers(os.path.join(cls.dir, "servers"))
        key = SigningKey(cls.dir)
        app_dir = os.path.join(cls.dir, "app")
        os.makedirs(app_dir)
        shutil.move(resources_trusting(cls.dir, key, KEY_ID), os.path.join(app_dir, "resources"))
        shutil.copy2(OPTIONS.driver, os.path.join(app_dir, "morvek-app-driver"))
        manifest, files = plugin("store", "商店插件", "1.0.0", STORE_PROVIDER, {"main.py": "print('store')\n"})
        text = make_package(key, manifest, files, key_id=KEY_ID)
        route = cls.servers.serve("store-1.0.0.morvek-plugin", text)
        entry = {name: manifest[name] for name in ("id", "version", "name", "description", "publisher", "permissions",
                                                   "platforms")}
        entry |= {"minCoreVersion": "1.0.0", "packageUrl": cls.servers.https(route),
                  "sha256": hashlib.sha256(text.encode("utf-8")).hexdigest()}
        stable = cls.servers.serve("stable.json", signed_registry(key, [entry]))
        user_data = os.path.join(cls.dir, "user-data")
        record = os.path.join(HERE, "..", "page", "fixtures", "provider_forms", "record.py")
        for definition in [borrower(template) for template in TEMPLATES] + [DECLARED]:
            folder = os.path.join(user_data, "providers", definition["id"])
            os.makedirs(folder)
            with open(os.path.join(folder, "provider.json"), "w", encoding="utf-8") as f:
                json.dump(definition, f, ensure_ascii=False)
            shutil.copy(record, os.path.join(folder, "record.py"))
        env = dict(cls.session.env, MORVEK_USER_DATA_DIR=user_data, SSL_CERT_FILE=cls.servers.ca,
                   MORVEK_PLUGIN_REGISTRY_URL=cls.servers.https(stable),
                   MORVEK_EXPERIMENTAL_PLUGIN_REGISTRY_URL=cls.servers.https("/status/404"),
                   no_proxy="127.0.0.1,localhost", NO_AT_BRIDGE="1")
        cls.app = Application(cls.session, app_dir, env)
        try:
            cls.app.wait_for_window(TITLE, 90)
            cls.app.wait_page("document.readyState === 'complete' && typeof appPathsStatus !== 'undefined' && "
                              "appPathsStatus === 'ready' && Object.keys(TOOLS).includes('declared-export')", 120, "ready page")
            cls.session.run(["xdotool", "windowsize", "--sync", str(cls.app.window), "1400", "900"], check=False)
            cls.app.wait_page("Math.abs(window.innerWidth - 1400) < 4", 20, "the window at 1400 px")
            cls.app.value("(() => { const b = document.getElementById('btn-onboarding-dismiss');"
                          " if (b && !document.getElementById('onboarding-backdrop').hidden) b.click(); return true; })()")
            cls.app.value(CLICK_RECORDER)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for loop in cls.loops:
            end_process_tree(loop)
        if getattr(cls, "app", None):
            end_process_tree(cls.app.process)
        cls.servers.stop()
        reap_orphans()
        cls.session.close()

    def clicks(self):
        return self.app.value("window.__clicks.slice()")

    def test_install_right_after_the_plugin_centre_opens(self):
        app = self.app
        install = '[data-plugin-card="store"] [data-plugin-action="install"]'
        arrived = 0
        for attempt in range(TRIES):
            # As at a fresh start: the centre has never loaded its catalogue when it opens.
            app.value("(() => { switchTool('home'); pluginCatalogState = {...pluginCatalogState, status: 'idle', plugins: []};"
                      " return true; })()")
            app.click_until('.nav-item[data-tool="plugin-center"]', "currentTool === 'plugin-center'", "the plugin centre")
            app.wait_page(f"!!document.querySelector({json.dumps(install)}) && pluginCatalogState.status === 'ready'", 60,
                          "the card's install button")
            app.value(CLICK_RECORDER)
            app.press(install)
            # The start-up update check loads the catalogue again, here between press and release.
            app.value("(() => { loadPluginCatalog(true); return true; })()")
            time.sleep(HOLD_SECONDS)
            app.wait_page("pluginCatalogState.status === 'ready'", 60, "the second load")
            app.release()
            if wait_until(lambda: app.value("!!document.querySelector('.feedback-dialog h2') && "
                                            "document.querySelector('.feedback-dialog h2').textContent === '确认安装插件'"), 15, 0.3):
                arrived += 1
            else:
                sys.stderr.write(f"install try {attempt + 1}: the click reached {self.clicks()}\n")
            app.value(CLOSE_FEEDBACK)
            app.wait_page("!document.querySelector('.feedback-dialog')", 15, "the dialog closed")
        self.assertEqual(arrived, TRIES, "clicks on 安装 that opened the confirmation")

    def test_type_then_click_on_every_template_and_a_declared_form(self):
        app = self.app
        self.assertGreaterEqual(len(TEMPLATES), 10, TEMPLATES)
        missed = {}
        # Every form at 1400 x 900, where the action row sticks to the bottom of the window and
        # a shift below it would move the button; the declared form also at 640 px high, where
        # the row stays in the flow below the fields: every template at both sizes would double
        # the test's time for the same layout.
        sizes = {(1400, 900): [f"borrow-{template}" for template in TEMPLATES] + ["declared-export"],
                 (980, 640): ["declared-export"]}
        for (width, height), providers in sizes.items():
            self.session.run(["xdotool", "windowsize", "--sync", str(app.window), str(width), str(height)], check=False)
            app.wait_page(f"Math.abs(window.innerWidth - {width}) < 4", 20, f"the window at {width} px")
            for provider in providers:
                self.type_then_click(provider, missed, f"{width}x{height}")
        self.assertEqual(missed, {}, "clicks on the action that did not reach it")

    def test_a_click_as_the_finished_progress_hides(self):
        """One form: the section and the scroll it moves are the page's, the same under every form."""
        app = self.app
        self.session.run(["xdotool", "windowsize", "--sync", str(app.window), "980", "640"], check=False)
        app.wait_page("Math.abs(window.innerWidth - 980) < 4", 20, "the window at 980 px")
        provider = "borrow-zsxq-group"
        button = f"#{provider}-export"
        app.value(f"(() => {{ switchTool('home'); switchTool({json.dumps(provider)}); return true; }})()")
        app.wait_page(f"!!document.querySelector({json.dumps(button)})", 30, f"the page of {provider}")
        missed = []
        for attempt in range(TRIES):
            # A run's progress above the form; the button is aimed at while it shows.
            app.value("(() => { startProgress('导出文档', '正在导出'); return true; })()")
            x, y = app.point(button)
            app.value(CLICK_RECORDER)
            # The run ends; the press follows at once and lasts past the 260 ms after which the
            # section hides.
            app.value("(() => { finishProgress(true); return true; })()")
            app.focus()
            self.session.run(["xdotool", "mousemove", "--window", str(app.window), str(x), str(y), "mousedown", "1"])
            time.sleep(0.6)
            app.release()
            if not wait_until(lambda: f"{provider}-export" in self.clicks(), 10, 0.2):
                missed.append({"try": attempt + 1, "reached": self.clicks()})
            wait_until(lambda: app.value("!!document.querySelector('.feedback-dialog, .feedback-toast')"), 10, 0.2)
            app.value(CLOSE_FEEDBACK)
        sys.stderr.write(f"{provider} as the progress hides: {TRIES - len(missed)} of {TRIES} clicks reached the action\n")
        self.assertEqual(missed, [], "clicks on the action that did not reach it")

    def type_then_click(self, provider, missed, size):
        """Ten times: a new value typed into the form's first field, then one press and release on
        its action; every click must reach the action."""
        app = self.app
        app.value(f"(() => {{ switchTool('home'); switchTool({json.dumps(provider)}); return true; }})()")
        declared = provider == "declared-export"
        button = '[data-manifest-action="export"]' if declared else f"#{provider}-export"
        field = (f"#{provider}-field-source_url" if declared else
                 f"[data-provider-form='{provider}'] .form-section input:is([type=text], [type=url], :not([type]))")
        app.wait_page(f"currentTool === {json.dumps(provider)} && !!document.querySelector({json.dumps(button)})", 30,
                      f"the page of {provider}")
        reached = 0
        for attempt in range(TRIES):
            app.type_into(field, f"https://d.test/{attempt}")
            app.value(CLICK_RECORDER)
            app.press(button)
            time.sleep(HOLD_SECONDS)
            app.release()
            wanted = "export" if declared else f"{provider}-export"
            if wait_until(lambda: wanted in self.clicks(), 10, 0.2):
                reached += 1
            else:
                missed.setdefault(f"{provider} at {size}", []).append(
                    {"try": attempt + 1, "reached": self.clicks(),
                     "scrolled": app.value("document.querySelector('.app-main').scrollTop")})
            # The action's question or notice, whichever it gave, is closed before the next try.
            wait_until(lambda: app.value("!!document.querySelector('.feedback-dialog, .feedback-toast')"), 10, 0.2)
            app.value(CLOSE_FEEDBACK)
        sys.stderr.write(f"{provider} at {size}: {reached} of {TRIES} clicks reached the action\n")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    OPTIONS, rest = parser.parse_known_args()
    become_subreaper()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
