"""Menu actions and the close guard, through the headless host."""
import unittest

from headless import Headless

# The contact of the application's built-in configuration.
CONTACT = "vostrelin"


class MenuTest(unittest.TestCase):
    def test_menu_items_reach_the_page_and_the_system(self):
        with Headless() as host:
            host.send({"menu": "help.copy-wechat"})
            copied = host.wait_for(lambda line: line.get("effect") == "clipboard")
            self.assertEqual(copied["value"], CONTACT)
            notice = host.wait_for(lambda line: line.get("event") == "app-info")
            self.assertEqual(notice["payload"], "已复制微信号：" + CONTACT)

            host.send({"menu": "help.check-updates"})
            check = host.wait_for(lambda line: line.get("event") == "request-update-check")
            self.assertIsNone(check["payload"])

            host.send({"menu": "task.stop"})
            notice = host.wait_for(lambda line: line.get("event") == "app-info")
            self.assertEqual(notice["payload"], "没有正在运行的任务")

            host.send({"menu": "view.reload"})
            script = host.wait_for(lambda line: line.get("effect") == "eval")
            self.assertEqual(script["value"], "window.location.reload()")

            host.send({"menu": "help.github"})
            opened = host.wait_for(lambda line: line.get("effect") == "open-url")
            self.assertTrue(opened["value"].startswith("https://"))

    def test_closing_the_window_without_a_task_ends_the_host(self):
        host = Headless()
        host.send({"window": "close"})
        self.assertEqual(host.process.wait(timeout=10), 0)
        host.close()


if __name__ == "__main__":
    unittest.main()
