"""The application menu, its actions and the close and exit guards of the real application
under Xvfb with openbox.

Keys and menus are worked with xdotool, the clipboard read with xclip, close requests sent by
openbox (Alt+F4 asks the window to close; nothing destroys it from outside). The notices the
host sends to the page are read from standard error, where MORVEK_DEBUG_EVENTS=1 copies them.

Most tests run the application through `morvek-app-driver`, which is `morvek` with a way for
the test to run a script in the page: a task is started as the page starts one, through the
page's bridge (`runPythonCommand`) with a `provider:` script of the user providers folder. The
script records its process id and that of a helper it starts in its process group, so the
test can tell which processes a stop, a quit or the host's death leaves behind.

A kill that fails cannot be brought about here without a stand-in (the test runs as a user who
may kill every process, and a killed run leaves the task slot within the readers' drain time),
so the blocked dialog "无法安全退出" is left to the exit guard's unit tests.

Every process is ended and reaped at the end, also after a failure; this process becomes the
subreaper of whatever its children leave, so nothing escapes to PID 1.

Usage: menu_guard_test.py --morvek PATH --driver PATH
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from json_lines import Lines
from page_driver import PageDriver
from x11_session import (X11Session, become_subreaper, descendants, end_descendants, end_process_tree, exit_status,
                         interrupted, process_gone, reap_orphans, wait_until)

TITLE = "墨维克 Morvek"
CONFIRM_TITLE = "任务仍在运行"
BLOCKED_TITLE = "无法安全退出"
CONTACT = "vostrelin"
PROVIDER = "guard-task"
COMMAND = f"provider:{PROVIDER}:main.py"

NO_TASK = "没有正在运行的任务"
STOP_SENT = "已发送停止请求，正在等待当前任务退出。"

# The task: starts a helper in its own process group, records both process ids, then sleeps.
# With --watch-stop it ends on its stop marker, after a short pause so that a second stop can
# arrive while it is still stopping; without, it notes the marker in a file beside the ids and
# sleeps on, so that only a kill ends it.
TASK_SCRIPT = r'''import json, os, subprocess, sys, time
args = sys.argv[1:]
pids = args[args.index("--pids") + 1]
helper = subprocess.Popen([sys.executable, "-c", "import time\nwhile True: time.sleep(1)"])
with open(pids + ".tmp", "w") as f:
    json.dump({"leader": os.getpid(), "helper": helper.pid, "group": os.getpgid(0)}, f)
os.replace(pids + ".tmp", pids)
print("任务已开始", flush=True)
marker = os.environ.get("MORVEK_STOP_FILE", "")
while True:
    if marker and os.path.exists(marker):
        if "--watch-stop" not in args:
            open(pids + ".stop-seen", "w").close()
        else:
            print("收到停止请求", flush=True)
            time.sleep(1.5)
            helper.kill()
            helper.wait()
            sys.exit(0)
    time.sleep(0.1)
'''

PROVIDER_DEFINITION = {
    "schemaVersion": 1, "id": PROVIDER, "name": "守护测试", "title": "守护测试任务",
    "description": "一个一直运行的任务", "type": "automation", "group": "export", "trustLevel": "local",
    "status": "stable", "capabilities": {}, "script": "main.py",
    "fields": [{"name": "output", "type": "directory", "arg": "--output"}],
    "actions": [{"id": "export", "label": "开始导出", "kind": "export"}],
}

OPTIONS = None
SESSION = None


def end_everything():
    global SESSION
    if SESSION:
        SESSION.close()
        SESSION = None
    end_descendants()


def all_gone(pids, timeout):
    return wait_until(lambda: all(process_gone(pid) for pid in pids), timeout)


class Application(PageDriver):
    """One running application: reports of the driver on standard output, copies of the
    page events on standard error."""

    def __init__(self, program, name, debug_events=True):
        self.name = name
        self.user_data = tempfile.mkdtemp(prefix="user-data-", dir=SESSION.tmp)
        self.env = dict(SESSION.env, MORVEK_USER_DATA_DIR=self.user_data)
        if debug_events:
            self.env["MORVEK_DEBUG_EVENTS"] = "1"
        self.write_provider()
        self.events = Lines()
        self.other_output = []
        PageDriver.__init__(self, SESSION, [program], self.env, "driver_report", stderr=subprocess.PIPE, name=name)
        self.errors_reader = threading.Thread(target=self._read_errors, daemon=True)
        self.errors_reader.start()
        self.tree = []
        # Where the reports stood at the last Alt+F4 (`request_close`).
        self.close_mark = None

    def write_provider(self):
        folder = os.path.join(self.user_data, "providers", PROVIDER)
        os.makedirs(folder)
        with open(os.path.join(folder, "provider.json"), "w", encoding="utf-8") as f:
            json.dump(PROVIDER_DEFINITION, f, ensure_ascii=False)
        with open(os.path.join(folder, "main.py"), "w", encoding="utf-8") as f:
            f.write(TASK_SCRIPT)

    def unparsed(self, raw):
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

    def finished(self, timeout=60):
        """Waits for the process and for the last of its output; answers its exit code."""
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            # Which dialog holds the application tells a stop that took too long ("无法安全退出")
            # from an answer that did not reach the dialog.
            dialogs = {title: len(SESSION.windows_named(title)) for title in (CONFIRM_TITLE, BLOCKED_TITLE)}
            raise AssertionError(f"the application did not end within {timeout} s; open dialogs: {dialogs}; "
                                 f"last reports: {self.reports.lines[-5:]}") from None
        for reader in (self.reader, self.errors_reader):
            reader.join(timeout=5)
        return code

    def end(self):
        """Ends the application, its web processes and its task's processes, and reaps them."""
        if self.other_output:
            sys.stderr.write(f"--- {self.name} output ---\n" + "".join(self.other_output))
        end_process_tree(self.process, also=self.tree)
        reap_orphans()
        # The next application must not find this one's window.
        wait_until(lambda: not SESSION.windows_named(TITLE), 10)

    # ---- the page ------------------------------------------------------------------------

    def wait_for_page(self, timeout=60):
        """Until the page has loaded, its bridge is installed and the host answers it."""
        self.wait_page("document.readyState === 'complete' && !!window.electronAPI", timeout, "a ready page")

    def start(self):
        self.wait_for_window(TITLE)
        self.wait_for_page()
        self.reports.skip_all()

    def notice(self, text, timeout=10):
        return self.events.expect(lambda l: l["event"] == "app-info" and l["payload"] == text, timeout,
                                  f"notice {text!r}")

    def user_log_shows(self, text, timeout=10):
        """Whether the log panel's user view has drawn an entry whose message is `text`."""
        expression = ("document.getElementById('log-content').getAttribute('data-log-view') === 'user' && "
                      "Array.from(document.querySelectorAll('#log-content .log-entry.log-success .log-entry-message'))"
                      f".some((entry) => entry.textContent === {json.dumps(text, ensure_ascii=False)})")
        return wait_until(lambda: (self.try_ask(expression, 2) or {}).get("value") is True, timeout)

    # ---- tasks ---------------------------------------------------------------------------

    def start_task(self, watch_stop=False):
        """Starts the task through the page's bridge; answers the process ids it recorded."""
        pids_file = os.path.join(self.user_data, f"pids-{time.monotonic_ns()}.json")
        args = ["--pids", pids_file] + (["--watch-stop"] if watch_stop else [])
        options = {"taskId": "guard-task-1", "providerId": PROVIDER}
        self.send({"eval": "window.electronAPI.runPythonCommand("
                           f"{json.dumps(COMMAND)}, {json.dumps(args)}, {json.dumps(options)}).then("
                           "(value) => __MORVEK__.core.invoke('driver_report', {key: 'run', value}),"
                           "(error) => __MORVEK__.core.invoke('driver_report', {key: 'run', error: String(error)}));"})
        if not wait_until(lambda: os.path.exists(pids_file), 20):
            raise AssertionError(f"the task did not start; reports: {self.reports.lines[-5:]}")
        with open(pids_file, encoding="utf-8") as f:
            pids = json.load(f)
        self.tree = [pids["leader"], pids["helper"]]
        pids["stop_seen"] = pids_file + ".stop-seen"
        return pids

    def request_close(self):
        """Alt+F4 to the focused window, after a mark in the reports: what a missing dialog
        says about close requests counts only those that came after this press."""
        self.focus()
        self.close_mark = self.reports.received()
        self.key("alt+F4")

    def confirm_dialog(self, timeout=60):
        windows = wait_until(lambda: SESSION.windows_named(CONFIRM_TITLE), timeout)
        if not windows:
            # What the screen held instead, for a failure that is rare and seen only on a busy
            # machine: the windows shown, the active one and whether the application lives.
            shown = [int(w) for w in SESSION.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                                                  check=False).split()]
            def title(window):
                try:
                    return SESSION.window_title(window)
                except RuntimeError:
                    return None  # gone meanwhile
            titles = {w: title(w) for w in shown}
            arrivals = ""
            if self.close_mark is not None:
                count = len(self.reports.since(self.close_mark, lambda l: l.get("window") == "close_arrived"))
                arrivals = f", close requests arrived since the last Alt+F4: {count}"
            raise AssertionError(f"no dialog titled {CONFIRM_TITLE}; windows shown: {titles}, active: "
                                 f"{SESSION.active_window()}, the window: {self.window}, "
                                 f"exit code: {self.process.poll()}{arrivals}")
        return windows

    def answer_confirm(self, choice):
        """Answers the open confirmation: "continue" (Enter on the default button),
        "dismiss" (Escape) or "stop" (the second button, by Tab and Space)."""
        dialog = self.confirm_dialog()[0]
        SESSION.run(["xdotool", "windowactivate", "--sync", str(dialog)], check=False)
        wait_until(lambda: SESSION.active_window() == dialog, 5)
        keys = {"continue": ["Return"], "dismiss": ["Escape"], "stop": ["Tab", "space"]}[choice]
        self.key(*keys, pause=0.2)
        if not wait_until(lambda: dialog not in SESSION.windows_named(CONFIRM_TITLE), 10):
            raise AssertionError("the confirmation stayed open")


def setUpModule():
    global SESSION
    become_subreaper()
    SESSION = X11Session()


def tearDownModule():
    end_everything()


class DriverTest(unittest.TestCase):
    """One application shared by the tests of a class; each test leaves it as it found it (no
    task running, the window open), so they may run in any order."""
    debug_events = True

    @classmethod
    def setUpClass(cls):
        cls.app = Application(OPTIONS.driver, cls.__name__, cls.debug_events)
        try:
            cls.app.start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.end()


class MenuActions(DriverTest):
    def test_stop_without_a_task(self):
        app = self.app
        app.focus()
        app.key("ctrl+shift+s")
        app.notice(NO_TASK)
        self.assertTrue(app.user_log_shows(NO_TASK), "the notice is not in the user log")

    def test_undo_redo_and_reload(self):
        app = self.app
        # The host runs the edit commands as scripts in the page: record them on their way.
        self.assertEqual(app.ask("""(() => {
            const original = document.execCommand.bind(document);
            window.__editCommands = [];
            document.execCommand = (name, ...rest) => { window.__editCommands.push(name); return original(name, ...rest); };
            const input = document.createElement('input');
            input.id = 'undo-probe';
            input.style.cssText = 'position:fixed;top:0;left:0;z-index:2147483647';
            document.body.appendChild(input);
            input.focus();
            return document.activeElement === input;
        })()""")["value"], True)
        app.focus()
        SESSION.run(["xdotool", "type", "--delay", "50", "abc"])
        self.assertTrue(wait_until(lambda: app.ask("document.getElementById('undo-probe').value")["value"] == "abc", 5))
        app.key("ctrl+z")
        self.assertTrue(wait_until(lambda: app.ask("window.__editCommands.join()")["value"] == "undo", 5))
        self.assertTrue(wait_until(lambda: app.ask("document.getElementById('undo-probe').value")["value"] == "", 5))
        app.key("ctrl+y")
        self.assertTrue(wait_until(lambda: app.ask("window.__editCommands.join()")["value"] == "undo,redo", 5))
        self.assertTrue(wait_until(lambda: app.ask("document.getElementById('undo-probe').value")["value"] == "abc", 5))

        origin = app.ask("performance.timeOrigin")["value"]
        app.key("ctrl+r")
        # The page starts afresh: the marker is gone, and the host answers the new page.
        self.assertTrue(wait_until(lambda: (app.try_ask("performance.timeOrigin", 3) or {}).get("value")
                                   not in (None, origin), 20))
        app.wait_for_page()
        self.assertEqual(app.ask("typeof window.__editCommands")["value"], "undefined")

    def test_zoom_steps_and_bounds(self):
        app = self.app
        app.focus()
        app.key("ctrl+0")
        base = app.ask("window.innerWidth")["value"]

        def at_level(percent, what):
            # The page lays out in CSS pixels: zoomed in, fewer of them fill the same view.
            expected = base * 100 / percent
            width = {}

            def reached():
                width["now"] = app.ask("window.innerWidth")["value"]
                return abs(width["now"] - expected) <= 2
            if not wait_until(reached, 10):
                self.fail(f"{what}: the page is at {round(base * 100 / width['now'])}%, not {percent}%")

        for level in range(110, 201, 10):
            app.key("ctrl+equal")
            at_level(level, f"zoom in to {level}%")
        # At the upper bound a further step stays there: one step back gives 190, not 200.
        app.key("ctrl+equal")
        app.key("ctrl+minus")
        at_level(190, "a step in at 200% and one out")
        app.key("ctrl+0")
        at_level(100, "the zoom reset")
        for level in range(90, 49, -10):
            app.key("ctrl+minus")
            at_level(level, f"zoom out to {level}%")
        app.key("ctrl+minus")
        app.key("ctrl+equal")
        at_level(60, "a step out at 50% and one in")
        app.key("ctrl+0")
        at_level(100, "the zoom reset")

    def test_fullscreen_toggles(self):
        app = self.app
        app.focus()
        before = SESSION.window_geometry(app.window)[2:]
        screen = SESSION.screen_size()

        def fullscreen():
            return "_NET_WM_STATE_FULLSCREEN" in SESSION.run(["xprop", "-id", str(app.window), "_NET_WM_STATE"],
                                                             check=False)
        self.assertFalse(fullscreen())
        app.key("F11")
        self.assertTrue(wait_until(fullscreen, 10))
        self.assertTrue(wait_until(lambda: tuple(SESSION.window_geometry(app.window)[2:]) == screen, 10))
        app.key("F11")
        self.assertTrue(wait_until(lambda: not fullscreen(), 10))
        self.assertTrue(wait_until(lambda: SESSION.window_geometry(app.window)[2:] == before, 10))

    def test_copy_the_contact(self):
        app = self.app
        SESSION.set_clipboard("(nothing copied)")
        self.assertTrue(wait_until(lambda: SESSION.read_clipboard() == "(nothing copied)", 10))
        app.focus()
        # 帮助 is the last menu; 复制微信号 its second entry from the end.
        app.key("F10", "Left", "Up", "Up", "Return", pause=0.3)
        app.notice("已复制微信号：" + CONTACT)
        self.assertEqual(CONTACT, SESSION.read_clipboard())
        self.assertTrue(app.user_log_shows("已复制微信号：" + CONTACT), "the notice is not in the user log")

    def test_page_reports_a_hosts_answer_through_a_command(self):
        # The page asks the host for its paths and hands the answer back through the host's
        # clipboard command; the test reads what arrived on the X clipboard.
        app = self.app
        SESSION.set_clipboard("(nothing copied)")
        # xclip takes the selection from the background; it must hold it before the page copies.
        self.assertTrue(wait_until(lambda: SESSION.read_clipboard() == "(nothing copied)", 10))
        copied = app.ask("window.electronAPI.getAppPath().then((paths) => "
                                   "window.electronAPI.copyText(JSON.stringify(paths)))")
        self.assertEqual({"success": True}, copied.get("value"), copied)
        # The X selection changes hands on the shell's main thread, a moment after the answer.
        self.assertTrue(wait_until(lambda: SESSION.read_clipboard().startswith("{"), 10))
        paths = json.loads(SESSION.read_clipboard())
        self.assertEqual("1.5.1", paths["appVersion"])
        self.assertEqual(paths["userData"], paths["dataRoot"])
        self.assertTrue(os.path.isdir(os.path.join(paths["userData"], "plugins", "installed")))

    def test_stop_item_with_a_task(self):
        app = self.app
        pids = app.start_task(watch_stop=True)
        app.events.expect(lambda l: l["event"] == "python-process-state" and l["payload"]["running"]
                          and not l["payload"]["stopping"], 30, "running state")
        app.focus()
        app.key("ctrl+shift+s")
        # The stop announces the stopping task first, then the menu tells the user.
        app.events.expect(lambda l: l["event"] == "python-process-state" and l["payload"]["stopping"], 30,
                          "stopping state")
        app.notice(STOP_SENT)
        # A second stop while the first is under way counts as sent too.
        app.key("ctrl+shift+s")
        app.notice(STOP_SENT)
        # The script honours its stop marker and ends by itself, well inside the grace period.
        self.assertTrue(all_gone([pids["leader"], pids["helper"]], 30))
        app.events.expect(lambda l: l["event"] == "python-process-state" and not l["payload"]["running"], 30,
                          "end state")
        run = app.reports.expect(lambda l: l.get("report", {}).get("key") == "run", 30)["report"]
        self.assertIn("value", run)
        app.key("ctrl+shift+s")
        app.notice(NO_TASK)



class CloseWithATask(DriverTest):
    def test_closing_with_a_running_task_asks(self):
        app = self.app
        pids = app.start_task()
        tree = [pids["leader"], pids["helper"]]
        watch = SESSION.watch_windows()
        self.addCleanup(watch.stop)
        app.request_close()
        self.assertEqual(1, len(app.confirm_dialog()))
        app.answer_confirm("continue")
        self.assertEqual(app.reports.expect(lambda l: l.get("window") == "close_requested")["prevented"], True)
        time.sleep(0.5)
        self.assertEqual([app.window], SESSION.windows_named(TITLE))
        self.assertIsNone(app.process.poll())
        self.assertFalse(any(process_gone(pid) for pid in tree), "the task runs on")

        # Asked again; closing the dialog itself is no consent either.
        app.request_close()
        app.answer_confirm("dismiss")
        time.sleep(0.5)
        self.assertEqual([app.window], SESSION.windows_named(TITLE))
        self.assertFalse(any(process_gone(pid) for pid in tree), "the task runs on")

        app.request_close()
        app.answer_confirm("stop")
        self.assertEqual(0, app.finished())
        self.assertTrue(all_gone(tree, 30), "the task's whole process group ends")
        # Killed at once: a stop from the menu would have left the task its stop marker and a
        # grace period to heed it, which this task would have noted.
        self.assertFalse(os.path.exists(pids["stop_seen"]), "the task was asked to stop before it was killed")
        self.assertTrue(watch.wait_dropped(app.window), "the window was never closed")
        self.assertEqual([CONFIRM_TITLE] * 3, watch.titles(), "the windows shown besides the application's")


class ExitRequests(DriverTest):
    def test_sigterm_while_a_task_runs_asks(self):
        app = self.app
        pids = app.start_task()
        tree = [pids["leader"], pids["helper"]]
        watch = SESSION.watch_windows()
        self.addCleanup(watch.stop)
        app.process.send_signal(signal.SIGTERM)
        app.confirm_dialog()
        # A second request while the first is being asked about stacks no second dialog on
        # the first. (The signal may be held until the first answer and then ask on its own.)
        app.process.send_signal(signal.SIGTERM)
        time.sleep(1)
        self.assertEqual(1, len(SESSION.windows_named(CONFIRM_TITLE)))
        app.answer_confirm("continue")
        if wait_until(lambda: SESSION.windows_named(CONFIRM_TITLE), 1.5):
            app.answer_confirm("continue")
        self.assertTrue(app.reports.expect(lambda l: l.get("run") == "exit_requested")["prevented"])
        time.sleep(0.5)
        self.assertIsNone(app.process.poll())
        self.assertFalse(any(process_gone(pid) for pid in tree), "the task runs on")

        app.process.send_signal(signal.SIGTERM)
        app.answer_confirm("stop")
        self.assertEqual(0, app.finished())
        self.assertTrue(all_gone(tree, 30), "the task's whole process group ends")
        self.assertFalse(os.path.exists(pids["stop_seen"]), "the task was asked to stop before it was killed")
        self.assertEqual(0, app.reports.expect(lambda l: l.get("run") == "exit")["code"])
        # Every request that reached the guard was held and asked about once; the exit that
        # followed the stop passed without asking again.
        requests = [l for l in app.reports.lines if l.get("run") == "exit_requested"]
        self.assertIn(len(requests), (2, 3))
        self.assertTrue(all(l["prevented"] for l in requests))
        self.assertTrue(watch.wait_dropped(app.window), "the window was never closed")
        self.assertEqual([CONFIRM_TITLE] * len(requests), watch.titles(), "one question a request, and no other window")


class QuitWithATask(DriverTest):
    # Without the switch, nothing of the page's events reaches standard error.
    debug_events = False

    def test_quit_ends_the_task_with_the_application(self):
        app = self.app
        pids = app.start_task()
        watch = SESSION.watch_windows()
        self.addCleanup(watch.stop)
        time.sleep(0.5)
        app.focus()
        # 退出 is the last entry of the first menu. It ends the loop at once, without asking.
        app.key("F10", "Up", "Return", pause=0.3)
        self.assertEqual(0, app.finished())
        self.assertTrue(watch.wait_dropped(app.window), "the window was never closed")
        self.assertEqual([], watch.titles(), "the windows shown besides the application's")
        app.events.skip_all()
        self.assertEqual([], app.events.lines)
        self.assertTrue(all_gone([pids["leader"]], 30), "the task's script ends with the application")
        self.assertTrue(all_gone([pids["helper"]], 30), "the rest of the task's process group ends too")


class HostDies(DriverTest):
    def test_the_script_dies_with_its_host(self):
        app = self.app
        pids = app.start_task()
        app.process.kill()
        app.process.wait(timeout=10)
        # Tied to its host by the parent-death signal.
        self.assertTrue(all_gone([pids["leader"]], 30))


class RealApplication(unittest.TestCase):
    """`morvek` itself: the debug switch, and a close without a task."""

    def test_closing_without_a_task_closes_at_once(self):
        app = Application(OPTIONS.morvek, "morvek")
        try:
            app.wait_for_window(TITLE)
            app.focus()
            app.key("ctrl+shift+s")
            app.notice(NO_TASK, 20)
            tree = [app.process.pid] + descendants(app.process.pid)
            watch = SESSION.watch_windows()
            self.addCleanup(watch.stop)
            app.request_close()
            self.assertEqual(0, app.process.wait(timeout=60))
            # At once: the window closes without a question first.
            self.assertTrue(watch.wait_dropped(app.window), "the window was never closed")
            self.assertEqual([], watch.titles(), "the windows shown besides the application's")
            self.assertTrue(all_gone(tree, 30), "the web processes end with the application")
        finally:
            app.end()


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--morvek", required=True)
    parser.add_argument("--driver", required=True)
    OPTIONS, rest = parser.parse_known_args()
    signal.signal(signal.SIGTERM, interrupted)
    try:
        result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
    finally:
        # Also when interrupted, which skips the module's own tear-down.
        end_everything()
    sys.exit(exit_status(result.wasSuccessful()))


if __name__ == "__main__":
    main()
