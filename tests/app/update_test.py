"""The application's update check and install in the real window, under Xvfb with openbox.

A scratch application folder holds a copy of `morvek-app-driver` as `morvek`, the resources
and the version marker of 1.5.1. A loopback HTTPS server (a throw-away authority signs its
certificate) offers 1.6.0: the same driver with the marker of 1.6.0, in a signed archive. The
test checks for updates from the header and from the Help menu, looks at the banner and the
settings page in both themes, then installs: the folder is exchanged, the process re-executes
the new executable in its place and the page shows the new version.

Usage: update_test.py --driver PATH --out DIR
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import threading
import unittest

from json_lines import Lines
from x11_session import (Screen, X11Session, become_subreaper, descendants, end_process_tree, exit_status,
                         process_gone, reap_orphans, wait_until)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from update_release import MinisignKey, ReleaseServer, folder_snapshot, release_comment  # noqa: E402

TITLE = "墨维克 Morvek"
OPTIONS = None
SESSION = None


def make_folder(path, driver, version):
    os.makedirs(path)
    # Without its debug sections the driver is a tenth of its size, and so is the download.
    target = os.path.join(path, "morvek")
    if subprocess.run(["strip", "--strip-debug", "-o", target, driver], capture_output=True).returncode != 0:
        shutil.copy2(driver, target)
    os.chmod(target, 0o755)
    shutil.copy2(os.path.join(os.path.dirname(driver), "morvek-keeper"), os.path.join(path, "morvek-keeper"))
    shutil.copytree(os.path.join(os.path.dirname(driver), "resources"), os.path.join(path, "resources"))
    with open(os.path.join(path, "VERSION"), "w") as f:
        f.write(version + "\n")
    return path


def make_release_archive(folder, path):
    with tarfile.open(path, "w", format=tarfile.USTAR_FORMAT) as archive:
        for name in ("morvek", "morvek-keeper", "resources", "VERSION"):
            archive.add(os.path.join(folder, name), arcname=name)
    return path


class Application:
    """The driver started from the scratch folder; it stays the same process across the
    restart, so its reports and event copies keep arriving on the same pipes."""

    def __init__(self, program, env):
        self.reports = Lines()
        self.events = Lines()
        self.other_output = []
        self.asked = 0
        self.process = subprocess.Popen([program], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, start_new_session=True)
        SESSION.processes.append(("driver", self.process))
        threading.Thread(target=self._read_reports, daemon=True).start()
        threading.Thread(target=self._read_errors, daemon=True).start()

    def _read_reports(self):
        for raw in self.process.stdout:
            try:
                self.reports.incoming.put(json.loads(raw))
            except ValueError:
                self.other_output.append(raw.decode(errors="replace"))

    def _read_errors(self):
        for raw in self.process.stderr:
            text = raw.decode(errors="replace")
            try:
                line = json.loads(text)
            except ValueError:
                line = None
            if isinstance(line, dict) and set(line) == {"event", "payload"}:
                self.events.incoming.put(line)
            else:
                self.other_output.append(text)

    def send(self, script):
        self.process.stdin.write((json.dumps({"eval": script}, ensure_ascii=False) + "\n").encode())
        self.process.stdin.flush()

    def page(self, expression, timeout=20):
        self.asked += 1
        key = f"q-{self.asked}"
        report = "(m) => __MORVEK__.core.invoke('driver_report', m)"
        self.send(f"Promise.resolve().then(() => ({expression})).then("
                  f"(value) => ({report})({{key: {json.dumps(key)}, value}}),"
                  f"(error) => ({report})({{key: {json.dumps(key)}, error: String(error)}}));")
        answer = self.reports.expect(lambda l: l.get("report", {}).get("key") == key, timeout, "page report")["report"]
        if "error" in answer:
            raise AssertionError(f"{expression}: {answer['error']}")
        return answer.get("value")

    def page_until(self, expression, timeout=30):
        def holds():
            try:
                return self.page(expression, 3)
            except AssertionError:
                return None
        value = wait_until(holds, timeout, interval=0.3)
        if not value:
            raise AssertionError(f"never held: {expression}")
        return value

    def wait_for_page(self):
        windows = wait_until(lambda: SESSION.windows_named(TITLE) or self.process.poll() is not None, 60)
        if not windows or windows is True:
            raise AssertionError(f"no window (exit code {self.process.poll()}): {''.join(self.other_output)}")
        self.window = windows[0]
        self.page_until("document.readyState === 'complete' && !!window.electronAPI && appPathsStatus === 'ready'", 60)
        # Each start of this fresh profile opens the first-start guide; the user closes it.
        self.page("(() => { const b = document.getElementById('btn-onboarding-dismiss');"
                  " if (b && !document.getElementById('onboarding-backdrop').hidden) b.click(); return true; })()")

    def key(self, *keys):
        SESSION.run(["xdotool", "windowactivate", "--sync", str(self.window)], check=False)
        for key in keys:
            SESSION.run(["xdotool", "key", "--clearmodifiers", key])
            wait_until(lambda: False, 0.3)

    def screenshot(self, name):
        """A picture of the window once the view has painted and stopped changing."""
        path = os.path.join(OPTIONS.out, name)
        if not Screen(SESSION, self.window).settled(path):
            raise AssertionError(f"{name}: the window never showed a steady page")
        return path


class UpdateInTheWindowTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="update-", dir=SESSION.tmp)
        self.server = ReleaseServer(self.work)
        key = MinisignKey(self.work)
        self.app_dir = make_folder(os.path.join(self.work, "opt", "morvek"), OPTIONS.driver, "1.5.1")
        release = make_folder(os.path.join(self.work, "release"), OPTIONS.driver, "1.6.0")
        if self._testMethodName == "test_a_new_version_that_cannot_start_is_refused_and_the_old_one_runs_on":
            # Loads and then ends before it is up.
            with open(os.path.join(release, "morvek"), "w") as f:
                f.write("#!/bin/sh\necho 'Gtk-WARNING: cannot open display' >&2\nexit 1\n")
        archive = make_release_archive(release, os.path.join(self.work, "morvek-1.6.0-linux-x86_64.tar"))
        with open(archive, "rb") as f:
            self.server.serve("/download/morvek.tar", f.read())
        self.server.publish("1.6.0", key.sign(archive, release_comment("1.6.0")))
        settings = os.path.join(self.work, "driver-settings.json")
        with open(settings, "w") as f:
            json.dump(self.server.settings(key), f)
        env = dict(SESSION.env, MORVEK_USER_DATA_DIR=os.path.join(self.work, "data"),
                   MORVEK_DRIVER_SETTINGS=settings, SSL_CERT_FILE=self.server.ca, MORVEK_DEBUG_EVENTS="1")
        self.app = Application(os.path.join(self.app_dir, "morvek"), env)

    def tearDown(self):
        if self.app.other_output:
            sys.stderr.write("--- driver output ---\n" + "".join(self.app.other_output[-40:]))
        # The next test's application must not find this one's window.
        end_process_tree(self.app.process)
        reap_orphans()
        wait_until(lambda: not SESSION.windows_named(TITLE), 10)
        self.server.close()

    def notice_titles(self):
        return self.app.page("[...document.querySelectorAll('.feedback-toast-title')].map((e) => e.textContent)")

    def banner(self):
        return self.app.page("({hidden: document.getElementById('update-banner').hidden,"
                             " title: document.getElementById('update-title').textContent,"
                             " install: !document.getElementById('btn-install-update').hidden})")

    def test_check_look_and_install(self):
        app = self.app
        app.wait_for_page()
        self.assertEqual(app.page("electronAPI.getAppPath().then((p) => p.appVersion)"), "1.5.1")

        # The header button: a visible check ends with its notice and the banner.
        app.page_until("updateCheckPromise === null")
        app.page("document.getElementById('btn-check-update').click() || true")
        app.page_until("[...document.querySelectorAll('.feedback-toast-title')].some((e) => e.textContent === '更新检查完成')")
        self.assertEqual(self.banner(), {"hidden": False, "title": "发现新版本：v1.6.0", "install": True})
        message = app.page("[...document.querySelectorAll('.feedback-toast')].find((t) => "
                           "t.textContent.includes('更新检查完成')).querySelector('.feedback-toast-message').textContent")
        self.assertTrue(message.startswith("墨维克：发现 v1.6.0，已显示更新提示。"), message)
        app.screenshot("update-banner-light.png")

        # The Help menu's item asks the page for the same check.
        app.page("document.querySelectorAll('.feedback-toast-close').forEach((b) => b.click()) || true")
        app.page("document.getElementById('btn-dismiss-update').click() || true")
        self.assertTrue(self.banner()["hidden"])
        # 帮助 is the last menu; 检查更新 its fourth entry from the end.
        app.key("F10", "Left", "Up", "Up", "Up", "Up", "Return")
        app.events.expect(lambda l: l["event"] == "request-update-check", 20, "menu request")
        app.page_until("!document.getElementById('update-banner').hidden")
        app.page_until("[...document.querySelectorAll('.feedback-toast-title')].some((e) => e.textContent === '更新检查完成')")

        # The settings page, light and dark.
        app.page("document.querySelectorAll('.feedback-toast-close').forEach((b) => b.click()) || true")
        app.page("document.querySelector('.nav-item[data-tool=\"settings\"]').click() || true")
        app.page_until("settingsPageState.detection !== 'loading' && settingsPageState.detection !== 'idle'")
        app.screenshot("settings-light.png")
        app.page("document.querySelector('[data-settings-action=\"toggle-theme\"]').click() || true")
        app.page_until("document.body.getAttribute('data-theme') === 'dark'")
        app.screenshot("settings-dark.png")
        app.page("document.querySelector('[data-settings-action=\"toggle-theme\"]').click() || true")

        # The install: the folder is exchanged and the process becomes the new executable.
        old_children = [pid for pid in descendants(app.process.pid) if not process_gone(pid)]
        app.reports.skip_all()
        app.page("document.getElementById('btn-install-update').click() || true")
        progress = app.events.expect(lambda l: l["event"] == "update-progress", 60, "download progress")
        self.assertEqual(progress["payload"]["phase"], "downloading")
        app.reports.expect(lambda l: l.get("run") == "ready", 90, "the new version's start")
        self.assertIsNone(app.process.poll(), "the same process runs on")
        with open(os.path.join(self.app_dir, "VERSION")) as f:
            self.assertEqual(f.read().strip(), "1.6.0")
        self.assertTrue(all(process_gone(pid) for pid in old_children), "the old web processes ended")
        app.wait_for_page()
        self.assertEqual(app.page("electronAPI.getAppPath().then((p) => p.appVersion)"), "1.6.0")
        # The new version removes the folder it replaced.
        self.assertTrue(wait_until(lambda: not os.path.exists(os.path.join(self.work, "opt", ".morvek.previous")), 20))
        self.assertEqual(os.listdir(os.path.join(self.work, "opt")), ["morvek"])
        app.page_until("document.getElementById('update-banner').hidden && updateCheckPromise === null"
                       " && performance.now() > 3000")
        app.screenshot("after-update.png")


    def test_a_new_version_that_cannot_start_is_refused_and_the_old_one_runs_on(self):
        app = self.app
        app.wait_for_page()
        before = folder_snapshot(os.path.join(self.work, "opt"))
        app.page_until("updateCheckPromise === null")
        app.page("document.getElementById('btn-check-update').click() || true")
        app.page_until("!document.getElementById('update-banner').hidden"
                       " && !document.getElementById('btn-install-update').hidden")
        app.page("document.querySelectorAll('.feedback-toast-close').forEach((b) => b.click()) || true")
        app.page("document.getElementById('btn-install-update').click() || true")
        detail = app.page_until("(() => { const d = document.getElementById('update-detail').textContent;"
                                " return d.startsWith('更新失败：') && d; })()", 90)
        self.assertTrue(detail.startswith("更新失败：下载或安装更新失败：新版本 1.6.0 无法启动：未报告启动完成就已退出，退出码 1"),
                        detail)
        self.assertIn("cannot open display", detail)
        self.assertEqual(app.page("document.getElementById('btn-install-update').disabled"), False)
        self.assertIsNone(app.process.poll(), "the running version goes on")
        self.assertEqual(app.page("electronAPI.getAppPath().then((p) => p.appVersion)"), "1.5.1")
        self.assertEqual(folder_snapshot(os.path.join(self.work, "opt")), before)
        app.screenshot("update-refused-light.png")
        app.page("document.getElementById('btn-theme-toggle').click() || true")
        app.page_until("document.body.getAttribute('data-theme') === 'dark'")
        app.screenshot("update-refused-dark.png")


def main():
    global OPTIONS, SESSION
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--out", required=True)
    OPTIONS, rest = parser.parse_known_args()
    os.makedirs(OPTIONS.out, exist_ok=True)
    become_subreaper()
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    SESSION = X11Session()
    try:
        program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
        ok = program.result.wasSuccessful()
    finally:
        SESSION.close()
        reap_orphans()
    sys.exit(exit_status(ok))


if __name__ == "__main__":
    main()
