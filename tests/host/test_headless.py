"""The headless host: its protocol, start-up, dispatcher and permissions, end to end."""
import os
import shutil
import tempfile
import unittest

from headless import SOURCE_DIR, Headless, run_to_end

def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


SETUP_FAILURE = "Failed to setup app: error encountered during setup hook: "


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="morvek-host-test-")
        self.resources = os.path.join(self.dir, "resources")
        shutil.copytree(os.path.join(SOURCE_DIR, "resources"), self.resources)
        self.trust = os.path.join(self.resources, "assets", "plugin-trust.json")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class StartupTest(Scratch):
    def test_fatal_start_up_texts(self):
        data = os.path.join(self.dir, "data")
        cases = [
            ("trust store missing", lambda: os.remove(self.trust),
             f"初始化插件系统失败：读取 {self.trust} 失败："),
            ("trust store not JSON", lambda: write(self.trust, "{"),
             f"初始化插件系统失败：解析 {self.trust} 失败："),
            ("data folder is a file", lambda: write(data, "x"),
             "初始化应用目录失败：无法创建应用数据目录："),
        ]
        for name, arrange, text in cases:
            with self.subTest(name):
                shutil.rmtree(self.resources)
                shutil.copytree(os.path.join(SOURCE_DIR, "resources"), self.resources)
                if os.path.isdir(data):
                    shutil.rmtree(data)
                elif os.path.exists(data):
                    os.remove(data)
                arrange()
                code, lines, stderr = run_to_end(data, self.resources)
                self.assertNotEqual(code, 0)
                self.assertIn(SETUP_FAILURE + text, stderr)
                self.assertEqual(lines, [], "no ready line and no answer after a failed start")

    def test_start_creates_the_folders_and_reports_ready(self):
        data = os.path.join(self.dir, "data")
        code, lines, stderr = run_to_end(data, self.resources)
        self.assertEqual(code, 0, stderr)
        self.assertEqual(lines, [{"ready": True}])
        self.assertTrue(os.path.isdir(os.path.join(data, "plugins", "installed")))
        self.assertEqual(sorted(os.listdir(data)), ["plugins"])


class ProtocolTest(Scratch):
    def test_commands_answer_and_refusals_use_the_shells_texts(self):
        with Headless(data_dir=os.path.join(self.dir, "data"), resources=self.resources) as host:
            paths = host.ok("get_app_path")
            self.assertEqual(set(paths), {"appPath", "appVersion", "userData", "dataRoot", "projectRoot"})
            self.assertEqual(paths["userData"], os.path.join(self.dir, "data"))
            self.assertEqual(paths["dataRoot"], paths["userData"])
            self.assertEqual(paths["projectRoot"], os.path.join(self.resources, "python"))
            self.assertEqual(paths["appVersion"], "1.5.1")
            self.assertEqual(host.ok("get_app_path", {"unused": True}), paths)

            for name in ["Get_app_path", "get_app_path ", "getAppPath", "get-app-path", "x"]:
                self.assertEqual(host.call(name, {})["error"], f"Command {name} not found")

            self.assertIsInstance(host.ok("plugin:event|listen", {"event": "app-info", "handler": 1}), int)
            self.assertIsNone(host.ok("plugin:event|unlisten", {"event": "app-info", "eventId": 1}))
            self.assertEqual(host.ok("plugin:window|title"), "墨维克 Morvek")
            for refused in ["plugin:dialog|open", "plugin:opener|open_url",
                            "plugin:clipboard-manager|read_text", "plugin:window|close",
                            "plugin:window|set_title"]:
                error = host.call(refused, {})["error"]
                self.assertTrue(error.startswith(refused + " not allowed"), error)

    def test_about_box_is_a_dialog_request(self):
        with Headless(data_dir=os.path.join(self.dir, "data"), resources=self.resources) as host:
            ident = host.invoke("show_about", {})
            request = host.answer_request("message", "ok")
            self.assertEqual(request["options"]["title"], "关于 墨维克 Morvek")
            self.assertEqual(request["options"]["level"], "info")
            self.assertIn("版本：1.5.1", request["options"]["message"])
            answer = host.wait_for(lambda line: line.get("id") == ident)
            self.assertEqual(answer["ok"], {"success": True})

    def test_lines_sent_before_ready_wait_for_the_start_up_step(self):
        host = Headless(data_dir=os.path.join(self.dir, "data"), resources=self.resources, wait_ready=False)
        try:
            ident = host.invoke("get_app_path", {})
            host.wait_for(lambda line: line.get("id") == ident)
            ready_at = host.stdout_lines.index({"ready": True})
            answer_at = next(i for i, line in enumerate(host.stdout_lines) if line.get("id") == ident)
            self.assertLess(ready_at, answer_at)
        finally:
            host.close()

    def test_end_of_input_ends_the_process(self):
        host = Headless(data_dir=os.path.join(self.dir, "data"), resources=self.resources)
        self.assertEqual(host.close(), 0)


if __name__ == "__main__":
    unittest.main()
