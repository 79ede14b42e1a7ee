"""The real application under Xvfb: the window `main`, the page served from morvek:// and
answered by the host, a screenshot, the single-instance guard and an orderly end on SIGTERM.

Usage: app_test.py --morvek PATH --out DIR
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from x11_session import Screen, X11Session, descendants, exit_status, process_gone, run_in_order, wait_until

TITLE = "墨维克 Morvek"
DEFAULT_SIZE = (1180, 780)
MIN_SIZE = (980, 640)
# Text of the document itself, as index.html carries it.
DOCUMENT_TEXT = "让知识没有壁垒，多平台文档互转"
# Text the page's script draws into the home view: present only when the scripts ran.
SCRIPT_TEXT = "选择一个平台，开始导出、导入或继续最近任务。"
# What the page shows instead of its views when `get_app_path` got no answer from the host.
NO_HOST_TEXT = "本机数据目录初始化失败"
ABOUT_TITLE = "关于 墨维克 Morvek"

OPTIONS = None


class MorvekApp(unittest.TestCase):
    """One running instance from its start to its end on SIGTERM."""

    @classmethod
    def setUpClass(cls):
        cls.session = X11Session()
        cls.user_data = tempfile.mkdtemp(prefix="user-data-", dir=cls.session.tmp)
        cls.env = dict(cls.session.env, MORVEK_USER_DATA_DIR=cls.user_data)
        cls.app = cls.session.start_app("morvek", [OPTIONS.morvek], cls.env, "morvek.log")
        windows = wait_until(lambda: cls.session.windows_named(TITLE), 60)
        cls.window = windows[0] if windows else None

    @classmethod
    def tearDownClass(cls):
        log = os.path.join(cls.session.tmp, "morvek.log")
        if os.path.exists(log):
            with open(log, "rb") as text:
                sys.stderr.write("--- morvek output ---\n" + text.read().decode(errors="replace"))
        cls.session.close()

    def setUp(self):
        self.assertIsNotNone(self.window, "the window main never appeared")

    def page_text(self):
        return self.session.copied_text(self.window)

    def test_one_instance_from_start_to_sigterm(self):
        run_in_order(self, self.window_title_and_size, self.minimum_size_holds, self.screenshot_shows_the_page,
                     self.page_served_and_answered_by_the_host, self.menu_reaches_the_host,
                     self.second_launch_hands_over_and_exits, self.another_data_directory_is_another_application,
                     self.sigterm_ends_the_application)

    def window_title_and_size(self):
        self.assertEqual([self.window], self.session.windows_named(TITLE))
        self.assertEqual(TITLE, self.session.window_title(self.window))
        x, y, width, height = self.session.window_geometry(self.window)
        self.assertEqual(DEFAULT_SIZE, (width, height))
        # The window icon is the page's logo, scaled to 16 x 16.
        icon = self.session.run(["xprop", "-id", str(self.window), "_NET_WM_ICON"])
        self.assertIn("Icon (16 x 16)", icon)
        # Centred: the frame may shift it by its border, never by more.
        screen_width, screen_height = self.session.screen_size()
        self.assertLess(abs(x + width / 2 - screen_width / 2), 40)
        self.assertLess(abs(y + height / 2 - screen_height / 2), 40)

    def minimum_size_holds(self):
        session = self.session
        session.run(["xdotool", "windowsize", "--sync", str(self.window), "600", "400"], check=False)
        wait_until(lambda: session.window_geometry(self.window)[2] != DEFAULT_SIZE[0], 3)
        _, _, width, height = session.window_geometry(self.window)
        self.assertEqual(MIN_SIZE, (width, height))
        session.run(["xdotool", "windowsize", "--sync", str(self.window), "1400", "900"], check=False)
        self.assertEqual((1400, 900), tuple(session.window_geometry(self.window)[2:]))
        session.run(["xdotool", "windowsize", "--sync", str(self.window), *map(str, DEFAULT_SIZE)],
                    check=False)

    def screenshot_shows_the_page(self):
        path = os.path.join(OPTIONS.out, "app_test_screenshot.png")
        self.assertTrue(Screen(self.session, self.window).settled(path), "the window shows no page")

    def page_served_and_answered_by_the_host(self):
        # The document comes only from morvek://; its scripts run under the policy with the
        # script hashes; its start-up call of get_app_path is answered, or the page would
        # replace the home view with its "no host" placeholder.
        text = wait_until(lambda: (lambda t: t if SCRIPT_TEXT in t else "")(self.page_text()), 60)
        self.assertIn(DOCUMENT_TEXT, text)
        self.assertIn(SCRIPT_TEXT, text)
        self.assertNotIn(NO_HOST_TEXT, text)
        # The web view keeps its own data inside the user data directory.
        self.assertTrue(os.path.isdir(os.path.join(self.user_data, "webview")))

    def menu_reaches_the_host(self):
        session = self.session
        session.run(["xdotool", "windowactivate", "--sync", str(self.window)], check=False)
        before = session.window_geometry(self.window)[2:]
        screen = session.screen_size()
        session.run(["xdotool", "key", "--clearmodifiers", "F11"])
        self.assertTrue(wait_until(lambda: tuple(session.window_geometry(self.window)[2:]) == screen, 10))
        session.run(["xdotool", "key", "--clearmodifiers", "F11"])
        self.assertTrue(wait_until(lambda: session.window_geometry(self.window)[2:] == before, 10))
        # 帮助 is the last menu and the About item its last entry; the host shows its box
        # from a worker task through the dialog service.
        for key in ("F10", "Left", "Up", "Return"):
            session.run(["xdotool", "key", "--clearmodifiers", key])
            time.sleep(0.3)
        about = wait_until(lambda: session.windows_named(ABOUT_TITLE), 15)
        self.assertTrue(about, "no About box")
        session.run(["xdotool", "windowactivate", "--sync", str(about[0])], check=False)
        session.run(["xdotool", "key", "--clearmodifiers", "Return"])
        self.assertTrue(wait_until(lambda: not session.windows_named(ABOUT_TITLE), 10))

    def second_launch_hands_over_and_exits(self):
        session = self.session
        session.run(["xdotool", "windowminimize", "--sync", str(self.window)], check=False)
        self.assertTrue(wait_until(lambda: session.window_state(self.window) == "Iconic", 5))
        second = subprocess.run([OPTIONS.morvek, "--some-argument"], env=self.env,
                                capture_output=True, timeout=30)
        self.assertEqual(0, second.returncode, second.stderr.decode(errors="replace"))
        # The running instance un-minimises, shows and focuses its window.
        self.assertTrue(wait_until(lambda: session.window_state(self.window) == "Normal", 10))
        self.assertTrue(wait_until(lambda: session.active_window() == self.window, 10))
        self.assertEqual([self.window], session.windows_named(TITLE))
        self.assertIsNone(self.app.poll())

    def another_data_directory_is_another_application(self):
        other = tempfile.mkdtemp(prefix="other-data-", dir=self.session.tmp)
        env = dict(self.env, MORVEK_USER_DATA_DIR=other)
        process = self.session.start_app("morvek-other", [OPTIONS.morvek], env, "other.log")
        try:
            self.assertTrue(wait_until(lambda: len(self.session.windows_named(TITLE)) == 2, 60))
        finally:
            process.send_signal(signal.SIGTERM)
            self.assertEqual(0, process.wait(timeout=30))

    def sigterm_ends_the_application(self):
        tree = [self.app.pid] + descendants(self.app.pid)
        self.app.send_signal(signal.SIGTERM)
        self.assertEqual(0, self.app.wait(timeout=30))
        # The web processes end with the application.
        self.assertTrue(wait_until(lambda: all(process_gone(pid) for pid in tree), 15),
                        [pid for pid in tree if not process_gone(pid)])


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--morvek", required=True)
    parser.add_argument("--out", required=True)
    OPTIONS, rest = parser.parse_known_args()
    os.makedirs(OPTIONS.out, exist_ok=True)
    result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
    sys.exit(exit_status(result.wasSuccessful()))


if __name__ == "__main__":
    main()
