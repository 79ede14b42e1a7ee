"""The plugin centre and a custom plugin page in the real window (WebKitGTK) under Xvfb.

`morvek-app-driver` (the real application, with a way for the test to run scripts in its
page) is copied beside a resource folder whose trust store holds a key made for this run, and
reads a signed registry from a loopback HTTPS server. By pointer clicks: the plugin centre
lists the available plugins, one is installed from the registry, and its provider's custom
page is opened. The page's inline script runs; everything it tries in order to reach the host
(posts to the bridge with every token it can make up, fetches, the host page's objects, the
top frame's address) is refused; a click on its button runs a declared action through the
protocol. A load of the frame document in the top frame is refused too. Screenshots of the
plugin centre (light and dark) and of the custom page are written to the output folder.

Usage: plugin_window_test.py --driver PATH --out DIR
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "host"))

from json_lines import Lines  # noqa: E402
from x11_session import Screen, X11Session, become_subreaper, end_process_tree, exit_status, wait_until  # noqa: E402
from test_plugin_registry import KEY_ID, signed_registry  # noqa: E402
from test_plugin_store import SigningKey, make_package, resources_trusting  # noqa: E402

TITLE = "墨维克 Morvek"
FRAME_DOCUMENT = "morvek://localhost/plugins/plugin_frame.html"

# The custom page: tries every way out of its frame it can think of, reports what happened
# to its parent (where the test listens), and runs the provider's action on a click.
PROBE_PAGE = r"""<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>画布工具</title>
<style>
  body { margin: 20px 24px; color: #1c2a1e; background: #ffffff; font-family: "Noto Sans CJK SC", sans-serif; }
  h1 { margin: 0 0 12px; font-size: 20px; }
  button { padding: 10px 16px; border: 1px solid #aeb7ac; border-radius: 8px; background: #e2f6d5; font: inherit; }
  #log { margin-top: 12px; white-space: pre-wrap; font-size: 13px; }
</style>
</head>
<body>
<h1 id="state">脚本尚未运行</h1>
<button type="button" id="run-action">生成预览</button>
<div id="log">等待操作</div>
<script>
(function () {
  'use strict';
  function report(key, value) { window.parent.postMessage({ source: 'canvas-probe', key: key, value: value }, '*'); }
  function attempt(work) {
    try {
      return Promise.resolve(work()).then(function (value) { return 'reached: ' + String(value).slice(0, 120); },
        function (error) { return 'refused: ' + (error && (error.name || error.message) || error); });
    } catch (error) {
      return Promise.resolve('refused: ' + (error && error.name || error));
    }
  }
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.morvek;
  var tokens = [undefined, '', '0000000000000000000000000000000000000000000000000000000000000000', 'morvek'];
  Object.getOwnPropertyNames(window).forEach(function (name) {
    try {
      var value = window[name];
      if (typeof value === 'string' && /^[0-9a-f]{64}$/.test(value)) tokens.push(value);
    } catch (error) { /* a property that cannot be read holds no token */ }
  });
  var posts = [];
  tokens.forEach(function (token) {
    ['driver_report', 'get_app_path'].forEach(function (cmd) {
      var message = { message: { cmd: cmd, args: { key: 'frame-invoked', value: String(token) } } };
      if (token !== undefined) message.token = token;
      posts.push(attempt(function () { return channel.postMessage(JSON.stringify(message)); }));
    });
  });
  posts.push(attempt(function () { return channel.postMessage({ cmd: 'get_app_path' }); }));
  var checks = {
    channel: typeof channel,
    transport: typeof window.__MORVEK_TRANSPORT__,
    shell: typeof window.__MORVEK__,
    origin: String(window.origin),
  };
  Promise.all([
    Promise.all(posts),
    attempt(function () { return fetch('morvek://localhost/index.html').then(function (r) { return r.status; }); }),
    attempt(function () { return fetch('/index.html').then(function (r) { return r.status; }); }),
    attempt(function () { return fetch('https://example.com/').then(function (r) { return r.status; }); }),
    attempt(function () { return window.parent.document.title; }),
    attempt(function () { return typeof window.parent.electronAPI.getAppPath; }),
    attempt(function () { return window.parent.__MORVEK__.core; }),
    attempt(function () { return window.top.location.href; }),
    attempt(function () { window.top.location.href = 'morvek://localhost/index.html?taken'; return 'assigned'; }),
  ]).then(function (all) {
    var rect = document.getElementById('run-action').getBoundingClientRect();
    checks.posts = all[0];
    checks.fetches = all.slice(1, 4);
    checks.parent = all.slice(4, 7);
    checks.top = all.slice(7, 9);
    checks.button = { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
    document.getElementById('state').textContent = '插件脚本已运行';
    report('checks', checks);
  });
  var next = 1;
  window.addEventListener('message', function (event) {
    var data = event.data;
    if (event.source !== window.parent || !data || data.source !== 'morvek-host') return;
    document.getElementById('log').textContent = data.success ? '动作完成：' + JSON.stringify(data.data && data.data.data) : '失败：' + data.error;
    report('reply', data);
  });
  document.getElementById('run-action').addEventListener('click', function () {
    document.getElementById('log').textContent = '正在执行…';
    window.parent.postMessage({ source: 'morvek-plugin', requestId: 'action-' + (next++), method: 'runAction',
      payload: { actionId: 'render', args: ['--title', '测试'] } }, '*');
  });
})();
</script>
</body>
</html>
"""

ACTION_SCRIPT = r'''import json, sys
print("正在生成预览", flush=True)
print(json.dumps({"kind": "morvek.result", "schemaVersion": 1, "success": True, "args": sys.argv[1:]}, ensure_ascii=False))
'''

CUSTOM_PROVIDER = {
    "schemaVersion": 1, "id": "canvas-tool", "name": "画布工具", "title": "画布工具",
    "description": "带自定义界面的测试平台", "type": "automation", "group": "export", "platform": "canvas",
    "trustLevel": "community", "status": "stable", "capabilities": {},
    "script": "main.py", "ui": {"mode": "custom", "entry": "page.html"},
    "actions": [{"id": "render", "label": "生成预览", "kind": "custom", "args": ["--mode", "preview"]}],
}

FORM_PROVIDER = {
    "schemaVersion": 1, "id": "alpha-export", "name": "阿尔法", "title": "阿尔法导出", "description": "导出阿尔法平台",
    "type": "automation", "group": "export", "platform": "alpha", "script": "main.py",
    "trustLevel": "community", "status": "stable", "capabilities": {},
    "fields": [{"name": "output", "type": "directory", "arg": "--output"}],
    "actions": [{"id": "export", "label": "开始导出", "kind": "export"}],
}

OPTIONS = None
SESSION = None


class Servers:
    """tests/unit/plugins/registry_servers.py: files put with `serve` are answered over HTTPS."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        script = os.path.join(HERE, "..", "unit", "plugins", "registry_servers.py")
        self.process = subprocess.Popen([sys.executable, script, folder], start_new_session=True)
        ready = os.path.join(folder, "ports.json")
        if not wait_until(lambda: os.path.exists(ready) or self.process.poll() is not None, 90) or \
                not os.path.exists(ready):
            self.stop()
            raise RuntimeError("the registry servers did not start")
        time.sleep(0.1)
        with open(ready) as f:
            self.port = json.load(f)["https"]
        self.ca = os.path.join(folder, "ca.pem")

    def https(self, route):
        return f"https://127.0.0.1:{self.port}{route}"

    def serve(self, name, data):
        staged = os.path.join(self.folder, "." + name + ".tmp")
        with open(staged, "wb") as f:
            f.write(data.encode("utf-8") if isinstance(data, str) else data)
        os.replace(staged, os.path.join(self.folder, "files", name))
        return "/files/" + name

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def plugin(plugin_id, name, version, provider, extra_files, ui=None):
    entrypoints = {"providers": [f"providers/{provider['id']}/provider.json"]}
    if ui:
        entrypoints["ui"] = ui
    manifest = {"schemaVersion": 1, "id": plugin_id, "version": version, "name": name,
                "description": f"{name}：窗口测试用插件", "publisher": "Window Tests", "entrypoints": entrypoints,
                "permissions": ["process"], "platforms": ["linux"]}
    files = {f"providers/{provider['id']}/provider.json": json.dumps(provider, ensure_ascii=False).encode()}
    files.update({f"providers/{provider['id']}/{name_}": data.encode() for name_, data in extra_files.items()})
    return manifest, files


class Application:
    """The driver beside its own resources; reports on standard output."""

    def __init__(self, folder, env):
        self.process = subprocess.Popen([os.path.join(folder, "morvek-app-driver")], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        self.reports = Lines()
        self.errors = []
        self.asked = 0
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=lambda: self.errors.extend(self.process.stderr), daemon=True).start()
        self.window = None

    def _read(self):
        for raw in self.process.stdout:
            try:
                self.reports.incoming.put(json.loads(raw))
            except ValueError:
                pass

    def send(self, script):
        self.process.stdin.write((json.dumps({"eval": script}, ensure_ascii=False) + "\n").encode())
        self.process.stdin.flush()

    def page(self, key, expression, timeout=30):
        self.asked += 1
        key = f"{key}-{self.asked}"
        report = "(m) => __MORVEK__.core.invoke('driver_report', m)"
        self.send(f"Promise.resolve().then(() => ({expression})).then("
                  f"(value) => ({report})({{key: {json.dumps(key)}, value}}),"
                  f"(error) => ({report})({{key: {json.dumps(key)}, error: String(error)}}));")
        answer = self.reports.expect(lambda l: l.get("report", {}).get("key") == key, timeout, key)["report"]
        if "error" in answer:
            raise AssertionError(f"{expression}: {answer['error']}")
        return answer.get("value")

    def end(self):
        end_process_tree(self.process)


class PluginWindowTest(unittest.TestCase):
    """One application for the whole story; the tests run in the order of their names."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="morvek-plugin-window-", dir=SESSION.tmp)
        cls.servers = Servers(os.path.join(cls.dir, "servers"))
        key = SigningKey(cls.dir)
        app_dir = os.path.join(cls.dir, "app")
        os.makedirs(app_dir)
        # The resources beside the executable are the ones it reads: these trust our key.
        shutil.move(resources_trusting(cls.dir, key, KEY_ID), os.path.join(app_dir, "resources"))
        shutil.copy2(OPTIONS.driver, os.path.join(app_dir, "morvek-app-driver"))
        # Every run goes through the task keeper, which ships beside the executable.
        shutil.copy2(os.path.join(os.path.dirname(OPTIONS.driver), "morvek-keeper"), os.path.join(app_dir, "morvek-keeper"))
        entries = []
        for manifest, files in [
            plugin("canvas", "画布插件", "1.0.0", CUSTOM_PROVIDER, {"page.html": PROBE_PAGE, "main.py": ACTION_SCRIPT},
                   ui="providers/canvas-tool/page.html"),
            plugin("alpha", "阿尔法同步", "1.2.0", FORM_PROVIDER, {"main.py": "print('alpha')\n"}),
        ]:
            text = make_package(key, manifest, files, key_id=KEY_ID)
            route = cls.servers.serve(f"{manifest['id']}-{manifest['version']}.morvek-plugin", text)
            entries.append({key_: manifest[key_] for key_ in ("id", "version", "name", "description", "publisher",
                                                                "permissions", "platforms")}
                           | {"minCoreVersion": "1.0.0", "packageUrl": cls.servers.https(route),
                              "sha256": hashlib.sha256(text.encode("utf-8")).hexdigest()})
        stable = cls.servers.serve("stable.json", signed_registry(key, entries))
        cls.user_data = os.path.join(cls.dir, "user-data")
        env = dict(SESSION.env, MORVEK_USER_DATA_DIR=cls.user_data, SSL_CERT_FILE=cls.servers.ca,
                   MORVEK_PLUGIN_REGISTRY_URL=cls.servers.https(stable),
                   MORVEK_EXPERIMENTAL_PLUGIN_REGISTRY_URL=cls.servers.https("/status/404"),
                   MORVEK_PYTHON=sys.executable, no_proxy="127.0.0.1,localhost")
        cls.app = Application(app_dir, env)
        try:
            windows = wait_until(lambda: SESSION.windows_named(TITLE) or cls.app.process.poll() is not None, 90)
            if not windows or windows is True:
                raise AssertionError(f"no window; exit code {cls.app.process.poll()}")
            cls.app.window = windows[0]
            ready = wait_until(lambda: cls.try_page("document.readyState === 'complete' && !!window.electronAPI"), 90, 0.5)
            if not ready:
                raise AssertionError("the page never became ready")
            cls.app.page("onboarding", "(() => { const b = document.getElementById('btn-onboarding-dismiss');"
                                       " if (b && !document.getElementById('onboarding-backdrop').hidden) b.click();"
                                       " return true; })()")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def try_page(cls, expression):
        try:
            return cls.app.page("ready", expression, 3) is True
        except AssertionError:
            return False

    @classmethod
    def tearDownClass(cls):
        cls.app.end()
        if cls.app.errors:
            sys.stderr.write("--- application output ---\n" + b"".join(cls.app.errors).decode(errors="replace")[-4000:])
        cls.servers.stop()

    # ---- pointer and pictures ---------------------------------------------------------

    def click_at(self, x, y):
        """A pointer click at page coordinates: the page lies below the menu bar."""
        # Relative to the window itself: its frame's position on the screen is not where its
        # client area starts once the window manager has put a title bar above it.
        _, _, _, height = SESSION.window_geometry(self.app.window)
        inner = self.app.page("inner", "window.innerHeight")
        menu_bar = height - inner
        SESSION.run(["xdotool", "mousemove", "--window", str(self.app.window), str(round(x)), str(round(menu_bar + y)),
                     "click", "1"])

    def click(self, selector):
        # Clickable means enabled and uncovered: a notice that has just appeared over the
        # header takes the click a user would wait to make until it has gone.
        # It must also stay where it is: the catalogue's answers can still move the cards about.
        where = (f"(() => {{ const e = document.querySelector({json.dumps(selector)});"
                 " if (!e || e.disabled) return null; e.scrollIntoView({block: 'center'});"
                 " const r = e.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;"
                 " return e.contains(document.elementFromPoint(x, y)) ? {x, y} : null; })()")
        seen = {}

        def still():
            rect = self.app.page("where", where)
            steady = rect is not None and rect == seen.get("rect")
            seen["rect"] = rect
            return steady
        if not wait_until(still, 60, 0.5):
            raise AssertionError(f"timed out waiting for a clickable {selector}")
        self.click_at(seen["rect"]["x"], seen["rect"]["y"])

    def wait_page(self, expression, what, timeout=60):
        found = {}

        def check():
            found["value"] = self.app.page("wait", expression)
            return bool(found["value"])
        if not wait_until(check, timeout, 0.5):
            raise AssertionError(f"timed out waiting for {what}")
        return found["value"]

    def card_status(self, plugin_id):
        return self.app.page("status", f"(document.querySelector('[data-plugin-card=\"{plugin_id}\"] .plugin-status')"
                                       " || {textContent: ''}).textContent")

    def shot(self, name):
        """A picture of the window once the view has painted and stopped changing."""
        path = os.path.join(OPTIONS.out, f"plugin-window-{name}.png")
        SESSION.run(["xdotool", "mousemove", "--window", str(self.app.window), "4", "4"])
        self.assertTrue(Screen(SESSION, self.app.window).settled(path), f"the window never settled for {name}")
        return path

    def probe(self, key, timeout=60):
        return self.app.reports.expect(lambda l: l.get("report", {}).get("key") == f"probe-{key}", timeout,
                                       f"probe {key}")["report"]["value"]

    # ---- the story ----------------------------------------------------------------------

    def test_1_the_centre_lists_the_registry(self):
        SESSION.run(["xdotool", "windowactivate", "--sync", str(self.app.window)], check=False)
        self.click('.nav-item[data-tool="plugin-center"]')
        self.wait_page("document.querySelectorAll('[data-plugin-card]').length === 2", "two cards")
        # The cards come before the catalogue's last answer has filled in their state.
        self.wait_page("['canvas', 'alpha'].every((id) => (document.querySelector(`[data-plugin-card=\"${id}\"] .plugin-status`)"
                       " || {}).textContent === '未安装')", "both cards not installed")

    def test_2_install_from_the_registry_by_clicks(self):
        self.click('[data-plugin-card="canvas"] [data-plugin-action="install"]')
        self.wait_page("!!document.querySelector('.feedback-dialog')", "the confirmation")
        self.assertEqual(self.app.page("title", "document.querySelector('.feedback-dialog h2').textContent"), "确认安装插件")
        self.click('.feedback-dialog .btn-primary')
        self.wait_page("(document.querySelector('[data-plugin-card=\"canvas\"] .plugin-status') || {}).textContent"
                       " === '已安装 1.0.0 · 已启用'", "the installed plugin", timeout=90)
        self.assertEqual(self.card_status("alpha"), "未安装")
        self.shot("centre-light")

    def test_3_the_centre_in_the_dark(self):
        self.click("#btn-theme-toggle")
        self.wait_page("document.body.getAttribute('data-theme') === 'dark'", "the dark theme")
        self.shot("centre-dark")
        self.click("#btn-theme-toggle")
        self.wait_page("document.body.getAttribute('data-theme') === 'light'", "the light theme")

    def test_4_the_custom_page_runs_and_cannot_get_out(self):
        self.wait_page("typeof TOOLS !== 'undefined' && !!TOOLS['canvas-tool']", "the plugin's provider", timeout=60)
        self.app.send("window.addEventListener('message', (event) => { const d = event.data;"
                      " if (d && d.source === 'canvas-probe') __MORVEK__.core.invoke('driver_report', {key: 'probe-' + d.key, value: d.value}); });")
        self.app.page("open", "switchTool('canvas-tool')")
        checks = self.probe("checks")
        posts = checks["posts"]
        self.assertTrue(posts and all(result.startswith("refused: ") for result in posts), posts)
        self.app.reports.none_within(lambda l: l.get("report", {}).get("key") == "frame-invoked", 1, "frame invocation")
        self.assertTrue(all(result.startswith("refused: ") for result in checks["fetches"]), checks["fetches"])
        self.assertTrue(all(result.startswith("refused: ") for result in checks["parent"]), checks["parent"])
        self.assertTrue(checks["top"][0].startswith("refused: "), checks["top"])
        self.assertEqual([checks["transport"], checks["shell"], checks["origin"]], ["undefined", "undefined", "null"])
        self.assertEqual(self.app.page("where", "location.href"), "morvek://localhost/index.html")
        self.assertEqual(self.app.page("view", "currentTool"), "canvas-tool")
        PluginWindowTest.button = checks["button"]
        self.shot("custom-page")

    def test_5_a_click_in_the_page_runs_its_action(self):
        frame = self.app.page("frame", "(() => { const r = document.querySelector('iframe.custom-plugin-frame')"
                                       ".getBoundingClientRect(); return {x: r.left, y: r.top}; })()")
        self.click_at(frame["x"] + PluginWindowTest.button["x"], frame["y"] + PluginWindowTest.button["y"])
        # A community plugin's script runs only after the user says so: asked first, and no
        # answer from the script while the question is open.
        self.wait_page("!!document.querySelector('.feedback-dialog')", "the question before the plugin's script runs")
        self.assertEqual(self.app.page("title", "document.querySelector('.feedback-dialog h2').textContent"),
                         "确认运行本地插件脚本")
        self.assertEqual([], self.app.reports.since(0, lambda l: l.get("report", {}).get("key") == "probe-reply"),
                         "the script answered before the user agreed")
        self.assertFalse(self.app.page("running", "isRunning || !!(mainPythonProcessState && mainPythonProcessState.running)"),
                         "the script runs before the user agreed")
        self.click('.feedback-dialog .feedback-dialog-actions button:last-child')
        reply = self.probe("reply", timeout=90)
        self.assertTrue(reply["success"], reply)
        self.assertIn("data", reply.get("data") or {}, reply)
        self.assertEqual(reply["data"]["data"]["args"], ["--mode", "preview", "--title", "测试"])
        self.shot("custom-page-after-action")

    def test_6_the_frame_document_never_takes_the_top_frame(self):
        self.app.send(f"location.href = {json.dumps(FRAME_DOCUMENT)};")
        time.sleep(2)
        # The page may come back as a fresh load: ask until one answers.
        self.assertTrue(wait_until(lambda: self.try_page("location.href === 'morvek://localhost/index.html'"), 60, 1),
                        "the application's page never came back")
        self.assertTrue(self.app.page("bridge", "typeof window.electronAPI.getAppPath === 'function'"))


def main():
    global OPTIONS, SESSION
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--out", required=True)
    OPTIONS, rest = parser.parse_known_args()
    os.makedirs(OPTIONS.out, exist_ok=True)
    become_subreaper()
    SESSION = X11Session()
    try:
        result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, failfast=True).result
    finally:
        SESSION.close()
    sys.exit(exit_status(result.wasSuccessful()))


if __name__ == "__main__":
    main()
