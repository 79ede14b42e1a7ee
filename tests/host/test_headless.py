"""The headless host: its protocol, start-up, dispatcher and permissions, end to end."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from headless import SOURCE_DIR, Headless, run_to_end
from host_files import write


SETUP_FAILURE = "Failed to setup app: error encountered during setup hook: "
# A JSON string's content of some 16 KB: Chinese text with escapes, a surrogate pair among them.
LONG_TEXT = "墨维克 文档\\n\\\"引用\\\" \\ud83d\\ude00 ".encode() * 400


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
            ("data folder is a dangling link", lambda: os.symlink(os.path.join(self.dir, "gone"), data),
             "初始化应用目录失败：无法创建应用数据目录：File exists"),
            ("trust store with a NUL after its value", lambda: write(self.trust, "{}\0{\"x\": 1}"),
             f"初始化插件系统失败：解析 {self.trust} 失败：syntax error at line 1, column 3: unexpected NUL byte"),
        ]
        for name, arrange, text in cases:
            with self.subTest(name):
                shutil.rmtree(self.resources)
                shutil.copytree(os.path.join(SOURCE_DIR, "resources"), self.resources)
                if os.path.islink(data) or os.path.isfile(data):
                    os.remove(data)
                elif os.path.isdir(data):
                    shutil.rmtree(data)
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

    def test_end_of_input_answers_what_was_asked_first(self):
        data = os.path.join(self.dir, "data")
        lines = [{"id": 1, "cmd": "get_app_path", "args": {}},
                 {"id": 2, "cmd": "list_markdown_tree", "args": {"directoryPath": self.resources}},
                 {"id": 3, "cmd": "select_file", "args": {}},
                 {"id": 4, "cmd": "show_about", "args": {}}]
        code, out, stderr = run_to_end(data, self.resources, input_lines=lines)
        self.assertEqual(code, 0, stderr)
        answers = {line["id"]: line for line in out if "id" in line}
        self.assertEqual(set(answers), {1, 2, 3, 4}, out)
        self.assertEqual(answers[1]["ok"]["userData"], data)
        self.assertTrue(answers[2]["ok"]["success"])
        # Nobody is left to answer a dialog: it counts as cancelled.
        self.assertIsNone(answers[3]["ok"])
        self.assertEqual(answers[4]["ok"], {"success": True})

    def test_lines_with_an_id_but_no_runnable_command_are_rejected_by_it(self):
        deep = "[" * 300 + "]" * 300
        lines = ['{"id": 7, "cmd": 5}',
                 '{"id": "text", "cmd": ["get_app_path"]}',
                 '{"id": 8, "args": {}}',
                 '{"id": 9, "cmd": "get_app_path", "args": {"x": ' + deep + '}}',
                 '{"id": "deep", "args": ' + deep + ', "cmd": "get_app_path"}',
                 '{"id": {"nested": 1}, "cmd": 5}',
                 # A line naming a command is one, a dialog answer's `rid` beside it or not.
                 '{"id": 41, "cmd": "get_app_path", "rid": 1}',
                 '{"id": 42, "cmd": 5, "rid": 1}',
                 '{"id": 11, "cmd": "get_app_path"}']
        code, out, stderr = run_to_end(os.path.join(self.dir, "data"), self.resources, input_lines=lines)
        self.assertEqual(code, 0, stderr)
        answers = {line["id"]: line for line in out if "id" in line}
        self.assertEqual(answers[7], {"id": 7, "error": "无法读取命令：cmd 必须是字符串"})
        self.assertEqual(answers["text"], {"id": "text", "error": "无法读取命令：cmd 必须是字符串"})
        self.assertEqual(answers[8], {"id": 8, "error": "无法读取命令：缺少 cmd"})
        self.assertEqual(answers[41]["ok"]["userData"], os.path.join(self.dir, "data"))
        self.assertEqual(answers[42], {"id": 42, "error": "无法读取命令：cmd 必须是字符串"})
        for ident in (9, "deep"):
            self.assertEqual(answers[ident], {"id": ident, "error": "无法读取命令：JSON 嵌套超过 256 层"})
        # An id nobody could match is no id to answer by.
        self.assertIn("ok", answers[11])
        self.assertEqual(len(answers), 8, out)

    def test_lines_that_are_no_json_are_answered_by_the_id_before_the_fault_or_null(self):
        cases = [
            (b'{"id": 10, "cmd": "get_app_path", "args": {}} trailing', 10),
            (b'{"id": 11, "cmd": "get_app_path", "args": {},}', 11),
            (b'{"id": 12, "cmd": "get_app_path", "args": {"p": "\xff"}}', 12),
            (b'{"id": 13, "cmd": "get_app_path", "args": {"p": "\\ud800"}}', 13),
            (b'{"id": "low", "cmd": "get_app_path", "args": {"p": "\\udc00"}}', "low"),
            (b'{"id": 14, "cmd": "get_app_path"\x00, "args": {}}', 14),
            (b'{"cmd": "get_app_path", "id": 15 "args": {}}', 15),
            (b'{"id": 16, "cmd": "get_app_path"} {"id": 17, "cmd": "get_app_path"}', 16),
            # Faults in and after a string long enough to be read apart from the rest.
            (b'{"id": 22, "cmd": "get_app_path", "args": {"p": "' + LONG_TEXT + b'\xff"}}', 22),
            (b'{"id": 23, "cmd": "get_app_path", "args": {"p": "' + LONG_TEXT + b'\\udc00"}}', 23),
            (b'{"id": 24, "cmd": "get_app_path", "args": {"p": "' + LONG_TEXT + b'"}} trailing', 24),
            # The fault comes before any id, or the only id is not the line's own.
            (b'{"cmd": "get_app_path",, "id": 18}', None),
            (b'\xff{"id": 19, "cmd": "get_app_path"}', None),
            (b'{"args": {"id": 20}, "cmd": "get_app_path" x}', None),
            (b'{"id": [21], "cmd": "get_app_path",}', None),
            (b'\x00', None),
            (b'[1, 2]', None),
            (b'"get_app_path"', None),
        ]
        lines = [line for line, _ in cases] + ['{"id": 99, "cmd": "get_app_path"}',
                                                 b'{"id": 98, "cmd": "get_app_path", "args": {"p": "' + LONG_TEXT + b'"}}']
        code, out, stderr = run_to_end(os.path.join(self.dir, "data"), self.resources, input_lines=lines)
        self.assertEqual(code, 0, stderr)
        errors = [line for line in out if "error" in line]
        self.assertEqual([line["id"] for line in errors], [ident for _, ident in cases], out)
        for (line, _), answer in zip(cases, errors):
            with self.subTest(line=line):
                self.assertEqual(set(answer), {"id", "error"})
                self.assertTrue(answer["error"].startswith("无法读取命令："), answer)
        self.assertIn("unexpected NUL byte", errors[5]["error"])
        self.assertIn("ok", next(line for line in out if line.get("id") == 99))
        self.assertIn("ok", next(line for line in out if line.get("id") == 98))


# Writes its process id, then waits long past every test's patience without a word.
# The pid file is written under another name and renamed into place: the test waits for the
# file to appear, and would otherwise read it between its creation and the write.
SILENT_SCRIPT = r'''import os, sys, time
path = sys.argv[sys.argv.index("--pid-file") + 1]
with open(path + ".part", "w") as f:
    f.write(str(os.getpid()))
os.rename(path + ".part", path)
time.sleep(120)
'''


def process_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A child that has ended but is not yet reaped by its parent counts as gone.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][0] != "Z"
    except FileNotFoundError:
        return False


class OutputClosedTest(Scratch):
    def test_a_closed_output_ends_the_host_and_its_run_as_end_of_input_does(self):
        data = os.path.join(self.dir, "data")
        provider = os.path.join(data, "providers", "silent")
        os.makedirs(provider)
        write(os.path.join(provider, "provider.json"), json.dumps({
            "schemaVersion": 1, "id": "silent", "name": "静默", "title": "静默任务", "description": "静默",
            "type": "automation", "group": "export", "trustLevel": "local", "status": "stable",
            "capabilities": {}, "script": "main.py", "fields": [],
            "actions": [{"id": "run", "label": "运行", "kind": "export"}]}, ensure_ascii=False))
        write(os.path.join(provider, "main.py"), SILENT_SCRIPT)
        pid_file = os.path.join(self.dir, "script.pid")
        env = dict(os.environ, MORVEK_USER_DATA_DIR=data)
        host = subprocess.Popen([os.environ.get("MORVEK_HEADLESS", "morvek-headless"), "--resources", self.resources],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        try:
            def send(line):
                host.stdin.write((json.dumps(line) + "\n").encode())
                host.stdin.flush()

            def wait_for(predicate):
                while True:
                    raw = host.stdout.readline()
                    self.assertTrue(raw, "the host ended early")
                    line = json.loads(raw)
                    if predicate(line):
                        return line

            send({"id": 1, "cmd": "get_provider_manifests", "args": {}})
            manifests = wait_for(lambda line: line.get("id") == 1)["ok"]
            script = next(p["script"] for p in manifests["providers"] if p["id"] == "silent")
            send({"id": 2, "cmd": "run_python_command",
                  "args": {"command": script, "args": ["--pid-file", pid_file], "options": {"task_id": "t-1"}}})
            wait_for(lambda line: line.get("event") == "python-process-state" and line["payload"].get("running"))
            deadline = time.monotonic() + 20
            while not os.path.exists(pid_file) and time.monotonic() < deadline:
                time.sleep(0.05)
            with open(pid_file) as f:
                script_pid = int(f.read())
            # Standard input stays open: only the output has nobody left to read it.
            host.stdout.close()
            self.assertEqual(host.wait(timeout=20), 0)
            deadline = time.monotonic() + 10
            while process_alive(script_pid) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertFalse(process_alive(script_pid), "the run outlived its host")
        finally:
            if host.poll() is None:
                host.kill()
                host.wait()
            host.stdin.close()


class PoolTest(Scratch):
    def test_open_boxes_and_fifo_reads_leave_commands_answering(self):
        data = os.path.join(self.dir, "data")
        with Headless(data_dir=data, resources=self.resources) as host:
            fifos = []
            for i in range(16):
                fifos.append(os.path.join(data, f"pipe{i}.json"))
                os.mkfifo(fifos[-1])
            about = [host.invoke("show_about", {}) for _ in range(16)]
            reads = [host.invoke("read_file", {"filePath": path}) for path in fifos]
            for ident in reads:
                line = host.wait_for(lambda l, ident=ident: l.get("id") == ident, timeout=5)
                self.assertEqual(line["ok"], {"success": False, "error": "不是普通文件"})
            # Far more than the command threads are busy with boxes, and still:
            self.assertEqual(host.ok("get_app_path", timeout=2)["userData"], data)
            requests = [host.wait_for(lambda l: l.get("request") == "message" and l.get("rid") == rid)
                        for rid in range(1, 17)]
            for request in requests:
                host.send({"rid": request["rid"], "result": "ok"})
            for ident in about:
                line = host.wait_for(lambda l, ident=ident: l.get("id") == ident, timeout=5)
                self.assertEqual(line["ok"], {"success": True})


if __name__ == "__main__":
    unittest.main()
