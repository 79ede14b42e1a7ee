"""Document commands through the headless host: dialogs answered over the protocol, the
opener and clipboard effects, data files, Markdown files and the folder listing's events."""
import os
import tempfile
import shutil
import unittest

from headless import Headless

REFUSED = "只允许访问墨维克应用数据目录中的配置文件。"


class DocumentsHostTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="morvek-documents-")
        self.host = Headless(data_dir=os.path.join(self.dir, "data"))

    def tearDown(self):
        self.host.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def answer_dialog(self, cmd, args, kind, result):
        ident = self.host.invoke(cmd, args)
        request = self.host.answer_request(kind, result)
        answer = self.host.wait_for(lambda line: line.get("id") == ident)
        return request["options"], answer["ok"]

    def test_dialogs_are_requests_answered_by_the_driver(self):
        options, answer = self.answer_dialog(
            "select_file",
            {"options": {"title": "选择 Markdown", "filters": [
                {"name": 7, "extensions": ["md", 3, "txt"]}, {"name": "空", "extensions": []}]}},
            "open-file", "/home/user/a.md")
        self.assertEqual(options, {"title": "选择 Markdown", "filters": [{"name": "文件", "extensions": ["md", "txt"]}]})
        self.assertEqual(answer, "/home/user/a.md")

        options, answer = self.answer_dialog("select_file", {"options": None}, "open-file", None)
        self.assertEqual(options, {"title": "选择文件", "filters": []})
        self.assertIsNone(answer)

        options, answer = self.answer_dialog("select_directory", {"options": {"default_path": "/srv"}},
                                             "pick-folder", "/srv/export")
        self.assertEqual(options, {"title": "选择目录", "defaultPath": "/srv", "filters": []})
        self.assertEqual(answer, "/srv/export")

    def test_save_dialog_proposes_a_name_and_its_target_may_be_written_once(self):
        exports = os.path.join(self.dir, "exports")
        os.mkdir(exports)
        options, _ = self.answer_dialog("save_file", {"options": {"defaultPath": exports}}, "save-file", None)
        self.assertEqual(options, {"title": "保存文件", "defaultPath": exports, "filters": []})

        target = os.path.join(exports, "failures.md")
        options, answer = self.answer_dialog(
            "save_file", {"options": {"title": "导出失败记录", "defaultPath": target,
                                      "filters": [{"name": "Markdown", "extensions": ["md"]}]}},
            "save-file", target)
        self.assertEqual(options, {"title": "导出失败记录", "defaultPath": exports, "defaultName": "failures.md",
                                   "filters": [{"name": "Markdown", "extensions": ["md"]}]})
        self.assertEqual(answer, target)
        self.assertEqual(self.host.ok("write_file", {"filePath": target, "content": "失败 1"}), {"success": True})
        with open(target, encoding="utf-8") as f:
            self.assertEqual(f.read(), "失败 1")
        self.assertEqual(self.host.ok("write_file", {"filePath": target, "content": "x"}),
                         {"success": False, "error": REFUSED})

    def test_opener_and_clipboard_are_effects(self):
        self.assertEqual(self.host.ok("open_external", {"url": "https://example.com/页"}), {"success": True})
        self.assertEqual(self.host.ok("open_external", {"url": "http://example.com"}),
                         {"success": False, "error": "只允许打开 HTTPS 链接。"})
        self.assertEqual(self.host.ok("open_path", {"targetPath": self.dir}), {"success": True})
        self.assertEqual(self.host.ok("copy_text", {}), {"success": True})
        effects = [(line["effect"], line["value"]) for line in self.host.stdout_lines if "effect" in line]
        self.assertEqual(effects, [("open-url", "https://example.com/页"), ("open-path", self.dir),
                                   ("clipboard", "")])

    def test_data_files_stay_in_the_data_folder(self):
        data = self.host.data_dir
        history = os.path.join(data, "task_history.json")
        self.assertIs(self.host.ok("file_exists", {"filePath": history}), False)
        self.assertEqual(self.host.ok("write_file", {"filePath": history, "content": "[]"}), {"success": True})
        self.assertIs(self.host.ok("file_exists", {"filePath": history}), True)
        self.assertEqual(self.host.ok("read_file", {"filePath": history}), {"success": True, "content": "[]"})
        legacy = os.path.join(self.host.resources, "python", "legacy.json")
        os.makedirs(os.path.dirname(legacy), exist_ok=True)
        with open(legacy, "w", encoding="utf-8") as f:
            f.write("{}")
        self.assertEqual(self.host.ok("read_file", {"filePath": legacy}), {"success": True, "content": "{}"})
        self.assertEqual(self.host.ok("write_file", {"filePath": legacy, "content": "x"}),
                         {"success": False, "error": REFUSED})
        self.assertEqual(self.host.ok("write_file", {"filePath": os.path.join(data, "..", "escape.json")}),
                         {"success": False, "error": REFUSED})
        self.assertIn("error", self.host.call("read_file", {}), "a missing argument rejects the call")

    def test_markdown_round_trip_and_listing_events(self):
        book = os.path.join(self.dir, "book")
        os.makedirs(os.path.join(book, "sub"))
        for name in ["a.md", os.path.join("sub", "b.md"), os.path.join("sub", "pic.png")]:
            with open(os.path.join(book, name), "w", encoding="utf-8") as f:
                f.write("# " + name)
        doc = os.path.join(book, "a.md")
        self.assertEqual(self.host.ok("write_markdown_file", {"filePath": doc, "content": "新的"}),
                         {"success": True, "path": doc, "bytes": 6})
        read = self.host.ok("read_markdown_file", {"filePath": doc})
        self.assertEqual(read, {"success": True, "path": doc, "content": "新的", "title": "a", "bytes": 6})
        image = self.host.ok("read_markdown_asset", {"markdownPath": os.path.join(book, "sub", "b.md"),
                                                     "assetPath": "pic.png"})
        self.assertTrue(image["dataUrl"].startswith("data:image/png;base64,"))

        ident = self.host.invoke("list_markdown_tree", {"directoryPath": book})
        answer = self.host.wait_for(lambda line: line.get("id") == ident)["ok"]
        self.assertEqual([e["relativePath"] for e in answer["entries"]], ["a.md", "sub", "sub/b.md"])
        lines = self.host.stdout_lines
        answered_at = next(i for i, line in enumerate(lines) if line.get("id") == ident)
        events = [line["payload"] for line in lines[:answered_at] if line.get("event") == "markdown-tree-progress"]
        self.assertEqual([(e["scanned"], e["matched"], e["done"]) for e in events],
                         [(0, 0, False), (1, 0, False), (5, 3, True)])
        self.assertTrue(all(e["directoryPath"] == book and e["error"] == "" for e in events))


if __name__ == "__main__":
    unittest.main()
