"""The GTK shell under Xvfb, through a probe host: the bridge (answers, rejections, events
from worker threads, refusal of anything but our page's top frame), the page scheme, the
web view's refusals, the menu's accelerators, window state, dialogs, the clipboard, the
single-instance hand-over, close and exit requests, and the web view's data folder.

Usage: shell_test.py --probe PATH
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from page_driver import PageDriver
from x11_session import X11Session, exit_status, run_in_order, wait_until

TITLE = "墨维克 Morvek"
OPTIONS = None


class ProbeProcess(PageDriver):
    """One probe host: orders go to its stdin, its reports come back line by line."""

    def __init__(self, session, env, log_name):
        with open(os.path.join(session.tmp, log_name), "wb") as log:
            PageDriver.__init__(self, session, [OPTIONS.probe], env, "probe_report", stderr=log, name="probe")

    def unparsed(self, raw):
        self.reports.incoming.put({"unparsed": raw.decode(errors="replace")})

    def wait_for_page(self, timeout=60):
        """Until our page has loaded and its shell global answers."""
        self.wait_page("document.readyState === 'complete'", timeout, "our page")


class GtkShell(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = X11Session()
        cls.user_data = tempfile.mkdtemp(prefix="user-data-", dir=cls.session.tmp)
        cls.env = dict(cls.session.env, MORVEK_USER_DATA_DIR=cls.user_data)
        cls.probe = ProbeProcess(cls.session, cls.env, "probe.log")
        cls.probe.reports.expect(lambda line: line.get("run") == "ready", 60)
        windows = wait_until(lambda: cls.session.windows_named(TITLE), 60)
        cls.window = windows[0] if windows else None
        cls.probe.wait_for_page()

    @classmethod
    def tearDownClass(cls):
        for name in ("probe.log", "second.log", "third.log"):
            path = os.path.join(cls.session.tmp, name)
            if os.path.exists(path):
                with open(path, "rb") as text:
                    sys.stderr.write(f"--- {name} ---\n" + text.read().decode(errors="replace"))
        cls.session.close()

    def setUp(self):
        self.assertIsNotNone(self.window, "the window main never appeared")

    def test_the_shell_from_start_to_exit(self):
        # The steps share one probe host; the last two end it and start others on its data folder.
        run_in_order(self, self.answers_and_rejections, self.events_from_a_worker_thread,
                     self.only_our_top_frame_may_invoke, self.the_view_stays_on_our_origin,
                     self.script_dialogs_answer_nothing, self.page_scheme, self.menu_accelerators,
                     self.zoom_and_fullscreen, self.message_dialogs_from_a_worker, self.path_dialogs_from_a_worker,
                     self.clipboard, self.second_instance_hands_over, self.close_and_exit_requests,
                     self.exit_code_and_web_data_survive)

    def focus(self):
        self.session.run(["xdotool", "windowactivate", "--sync", str(self.window)], check=False)

    def answers_and_rejections(self):
        probe = self.probe
        sent = {"n": [1, "二", {"x": None}], "text": "墨维克"}
        self.assertEqual(sent, probe.value(f"__MORVEK__.core.invoke('probe_echo', {json.dumps(sent)})"))
        self.assertEqual("探针拒绝", probe.ask("__MORVEK__.core.invoke('probe_reject')")["error"])
        self.assertEqual("Command no_such_command not found",
                         probe.ask("__MORVEK__.core.invoke('no_such_command')")["error"])
        self.assertIn("not allowed",
                      probe.ask("__MORVEK__.core.invoke('plugin:dialog|open', {})")["error"])
        self.assertEqual(TITLE, probe.ask("__MORVEK__.core.invoke('plugin:window|title')")["value"])

    def events_from_a_worker_thread(self):
        probe = self.probe
        listening = probe.ask("__MORVEK__.event.listen('probe-event', (e) => "
                                         "__MORVEK__.core.invoke('probe_report', {key: 'event', value: e.payload}))"
                                         ".then((unlisten) => typeof unlisten)")
        self.assertEqual("function", listening["value"])
        for payload in ({"phase": "一", "n": 1}, "第二", None):
            probe.send({"emit": {"event": "probe-event", "payload": payload}})
            self.assertEqual(payload, probe.reports.expect(lambda l: l.get("report", {}).get("key") == "event")["report"]["value"])

    def only_our_top_frame_may_invoke(self):
        probe = self.probe
        self.assertEqual("undefined", probe.ask("typeof window.__MORVEK_TRANSPORT__")["value"])
        forged = probe.ask("window.webkit.messageHandlers.morvek.postMessage(JSON.stringify("
                                      "{message: {cmd: 'probe_report', args: {key: 'forged-call'}}}))")
        self.assertIn("refused", forged["error"])
        guessed = probe.ask("window.webkit.messageHandlers.morvek.postMessage(JSON.stringify("
                                        "{token: 'guess', message: {cmd: 'probe_report', args: {key: 'forged-call'}}}))")
        self.assertIn("refused", guessed["error"])
        # A frame of our own origin never receives the transport nor the shell's global.
        framed = probe.ask("new Promise((resolve) => { const f = document.createElement('iframe');"
                                     " f.onload = () => resolve(typeof f.contentWindow.__MORVEK__);"
                                     " f.src = '/missing-frame.html'; document.body.appendChild(f); })")
        self.assertEqual("undefined", framed["value"])
        probe.reports.none_within(lambda l: l.get("report", {}).get("key") == "forged-call", 1)

    def the_view_stays_on_our_origin(self):
        probe = self.probe
        before = len(self.session.windows_named(TITLE))
        opened = probe.ask("window.open('http://127.0.0.1:9/', '_blank') === null")
        self.assertTrue(opened["value"])
        probe.send({"eval": "location.href = 'http://127.0.0.1:9/elsewhere';"})
        time.sleep(1)
        self.assertEqual("morvek://localhost/index.html", probe.ask("location.href")["value"])
        self.assertEqual(before, len(self.session.windows_named(TITLE)))

    def script_dialogs_answer_nothing(self):
        answers = self.probe.ask("[alert('a') === undefined, confirm('c'), prompt('p', 'd')]")
        self.assertEqual([True, False, None], answers["value"])
        self.assertEqual([], self.session.windows_named("a") + self.session.windows_named("c"))

    def page_scheme(self):
        probe = self.probe
        page = probe.ask("fetch('/index.html?x=1#y').then((r) => [r.status, "
                                   "r.headers.get('content-type'), r.headers.get('content-security-policy')])")
        status, mime, policy = page["value"]
        self.assertEqual(200, status)
        self.assertEqual("text/html", mime)
        self.assertIn("script-src 'self' 'sha256-", policy)
        self.assertIn("object-src 'none'", policy)
        self.assertEqual([200, "text/css", None], probe.ask("fetch('/styles.css').then((r) => "
                         "[r.status, r.headers.get('content-type'), r.headers.get('content-security-policy')])")["value"])
        self.assertEqual(404, probe.ask("fetch('/no-such-file.js').then((r) => r.status)")["value"])
        self.assertEqual(404, probe.ask("fetch('/Index.html').then((r) => r.status)")["value"])

    def menu_accelerators(self):
        probe = self.probe
        self.focus()
        self.session.run(["xdotool", "key", "--clearmodifiers", "ctrl+shift+s"])
        probe.reports.expect(lambda l: l.get("menu") == "probe.item", 10)
        self.session.run(["xdotool", "key", "--clearmodifiers", "ctrl+equal"])
        probe.reports.expect(lambda l: l.get("menu") == "probe.zoom", 10)
        # A disabled item's accelerator does nothing.
        self.session.run(["xdotool", "key", "--clearmodifiers", "ctrl+shift+d"])
        probe.reports.none_within(lambda l: l.get("menu") == "probe.disabled", 1.5)

    def zoom_and_fullscreen(self):
        probe = self.probe
        width = probe.ask("window.innerWidth")["value"]
        probe.send({"window": "zoom", "value": 1.5})
        self.assertEqual(1.5, probe.reports.expect(lambda l: "state" in l)["state"]["zoom"])
        # The page lays out in CSS pixels: zoomed, fewer of them fit the same view.
        self.assertAlmostEqual(width / 1.5, probe.ask("window.innerWidth")["value"], delta=2)
        probe.send({"window": "zoom", "value": 1.0})
        probe.reports.expect(lambda l: "state" in l)
        probe.send({"window": "fullscreen", "value": True})
        self.assertTrue(probe.reports.expect(lambda l: "state" in l)["state"]["fullscreen"])
        screen = self.session.screen_size()
        self.assertTrue(wait_until(lambda: tuple(self.session.window_geometry(self.window)[2:]) == screen, 10))
        probe.send({"window": "fullscreen", "value": False})
        self.assertFalse(probe.reports.expect(lambda l: "state" in l)["state"]["fullscreen"])
        self.assertTrue(wait_until(lambda: tuple(self.session.window_geometry(self.window)[2:]) != screen, 10))

    def answer_dialog(self, title, key):
        windows = wait_until(lambda: self.session.windows_named(title), 15)
        self.assertTrue(windows, f"no dialog titled {title}")
        self.session.run(["xdotool", "windowactivate", "--sync", str(windows[0])], check=False)
        self.session.run(["xdotool", "key", "--clearmodifiers", key])

    def message_dialogs_from_a_worker(self):
        probe = self.probe
        cases = [
            ({"title": "探针一", "buttons": ["停止并退出", "继续运行"], "refuse_first": True}, "Return", False),
            ({"title": "探针二", "buttons": ["确认", "取消"]}, "Return", True),
            ({"title": "探针三", "buttons": ["确认", "取消"]}, "Escape", False),
            ({"title": "探针四"}, "Return", True),
        ]
        for dialog, key, answer in cases:
            with self.subTest(dialog["title"]):
                probe.send({"message": dict(dialog, message="探针正文")})
                windows = wait_until(lambda: self.session.windows_named(dialog["title"]), 15)
                self.assertTrue(windows)
                # The nested dialog loop keeps delivering events and answers meanwhile.
                probe.send({"emit": {"event": "probe-event", "payload": dialog["title"]}})
                probe.reports.expect(lambda l: l.get("report", {}).get("value") == dialog["title"])
                self.answer_dialog(dialog["title"], key)
                self.assertEqual(answer, probe.reports.expect(lambda l: "message_answer" in l)["message_answer"])
                self.assertTrue(wait_until(lambda: not self.session.windows_named(dialog["title"]), 10))

    def path_dialogs_from_a_worker(self):
        probe = self.probe
        folder = tempfile.mkdtemp(prefix="pick-", dir=self.session.tmp)
        note = os.path.join(folder, "笔记.md")
        with open(note, "w") as text:
            text.write("# 笔记\n")
        cases = [
            ({"kind": "open-file", "title": "选择 Markdown 文件", "default_path": note,
              "filters": [["Markdown 文件", ["md"]], ["所有文件", ["*"]]]}, "Return", note),
            ({"kind": "save-file", "title": "保存文件", "default_path": folder, "default_name": "新文件.md"},
             "Return", os.path.join(folder, "新文件.md")),
            ({"kind": "pick-folder", "title": "选择目录", "default_path": folder}, "Return", folder),
            ({"kind": "open-file", "title": "选择浏览器", "executables_only": True}, "Escape", None),
        ]
        for dialog, key, chosen in cases:
            with self.subTest(dialog["title"]):
                probe.send({"pick": dialog})
                self.answer_dialog(dialog["title"], key)
                self.assertEqual(chosen, probe.reports.expect(lambda l: "picked" in l)["picked"])
                self.assertTrue(wait_until(lambda: not self.session.windows_named(dialog["title"]), 10))

    def clipboard(self):
        self.probe.send({"clipboard": "探针剪贴板 text"})
        self.assertTrue(self.probe.reports.expect(lambda l: "clipboard_written" in l)["clipboard_written"])
        self.assertEqual("探针剪贴板 text", wait_until(self.session.read_clipboard, 5))

    def second_instance_hands_over(self):
        session = self.session
        session.run(["xdotool", "windowminimize", "--sync", str(self.window)], check=False)
        second = subprocess.run([OPTIONS.probe, "--from-second"], env=self.env, cwd=session.tmp,
                                capture_output=True, timeout=30, stdin=subprocess.DEVNULL)
        self.assertEqual(0, second.returncode)
        self.assertEqual(b"", second.stdout)  # it never ran its own start-up
        handed = self.probe.reports.expect(lambda l: "second_instance" in l)
        self.assertEqual("--from-second", handed["second_instance"][-1])
        self.assertEqual(os.path.realpath(session.tmp), os.path.realpath(handed["cwd"]))
        self.assertTrue(wait_until(lambda: session.window_state(self.window) == "Normal", 10))
        self.assertEqual([self.window], session.windows_named(TITLE))

    def close_and_exit_requests(self):
        probe, session = self.probe, self.session
        probe.send({"hold_exit": True})
        probe.reports.expect(lambda l: l.get("held") == "exit")
        probe.send({"request_exit": 3})
        self.assertEqual(3, probe.reports.expect(lambda l: l.get("run") == "exit_requested")["code"])
        probe.process.send_signal(signal.SIGTERM)
        self.assertIsNone(probe.reports.expect(lambda l: l.get("run") == "exit_requested")["code"])
        probe.send({"hold_close": True})
        probe.reports.expect(lambda l: l.get("held") == "close")
        self.focus()
        session.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])
        probe.reports.expect(lambda l: l.get("window") == "close_requested")
        time.sleep(0.5)
        self.assertEqual([self.window], session.windows_named(TITLE))
        self.assertIsNone(probe.process.poll())

        probe.send({"hold_close": False})
        probe.reports.expect(lambda l: l.get("held") == "close")
        probe.send({"hold_exit": False})
        probe.reports.expect(lambda l: l.get("held") == "exit")
        self.focus()
        session.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])
        probe.reports.expect(lambda l: l.get("window") == "destroyed")
        # The last window gone raises an ordinary exit request, which ends the loop.
        probe.reports.expect(lambda l: l.get("run") == "exit_requested")
        self.assertEqual(0, probe.reports.expect(lambda l: l.get("run") == "exit")["code"])
        self.assertEqual(0, probe.process.wait(timeout=20))

    def exit_code_and_web_data_survive(self):
        first = ProbeProcess(self.session, self.env, "second.log")
        first.reports.expect(lambda l: l.get("run") == "ready", 60)
        first.wait_for_page()
        self.assertEqual("stored", first.ask("localStorage.setItem('morvek-probe', '留存') || 'stored'")["value"])
        first.send({"exit": 7})
        self.assertEqual(7, first.process.wait(timeout=20))
        self.assertTrue(os.path.isdir(os.path.join(self.user_data, "webview", "data")))

        again = ProbeProcess(self.session, self.env, "third.log")
        again.reports.expect(lambda l: l.get("run") == "ready", 60)
        again.wait_for_page()
        self.assertEqual("留存", again.ask("localStorage.getItem('morvek-probe')")["value"])

        # The predefined quit (the last item of the first menu) ends the loop at once: no
        # exit request reaches the handler, so nothing could hold it back.
        again.send({"hold_exit": True})
        again.reports.expect(lambda l: l.get("held") == "exit")
        window = wait_until(lambda: self.session.windows_named(TITLE), 10)[0]
        self.session.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)
        for key in ("F10", "Up", "Return"):
            self.session.run(["xdotool", "key", "--clearmodifiers", key])
            time.sleep(0.3)
        self.assertEqual("exit", again.reports.expect(lambda l: "run" in l)["run"])
        self.assertEqual(0, again.process.wait(timeout=20))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    OPTIONS, rest = parser.parse_known_args()
    result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
    sys.exit(exit_status(result.wasSuccessful()))


if __name__ == "__main__":
    main()
