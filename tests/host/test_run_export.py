"""Running providers through the headless host, end to end: a signed plugin installed through
the open dialog, a script of the user's providers folder and a built-in plugin's script, each
found through get_provider_manifests and run with the command text the manifest gives; the
refusals of run_python_command; protected task arguments; the settings file across a restart
and browser detection.

Built-in plugins are trusted only by morvek-headless-fixtures (the digest table of
tests/fixtures/providers/builtin); every protect call points XDG_DATA_HOME at the test's folder,
so no key is ever made in the real user's data folder."""
import json
import os
import shutil
import stat
import tempfile
import unittest

import headless
from headless import FIXTURE_HOST, SOURCE_DIR, Headless
from host_files import provider_definition, write
from plugin_packages import SigningKey, install_file, make_package, resources_trusting

BUILTIN_FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures", "providers", "builtin")

# Writes one Markdown file per document into the output folder, logs its progress and ends
# with a task result naming what it received.
EXPORT_SCRIPT = r'''import json, os, sys
args = sys.argv[1:]
def value(flag):
    return args[args.index(flag) + 1] if flag in args else None
ids = []
if "--doc-id-file" in args:
    with open(value("--doc-id-file"), encoding="utf-8") as f:
        ids = json.load(f)["docIds"]
ids += [args[i + 1] for i, a in enumerate(args[:-1]) if a == "--doc-id"]
out = value("--output")
os.makedirs(out, exist_ok=True)
for doc in ids or ["single"]:
    with open(os.path.join(out, doc + ".md"), "w", encoding="utf-8") as f:
        f.write("# " + doc + "\n")
    print("已导出", doc, flush=True)
print(json.dumps({"kind": "morvek.result", "schemaVersion": 1, "status": "success",
                  "summary": {"total": len(ids), "exported": len(ids) or 1},
                  "args": args, "secret": os.environ.get("IMA_API_KEY"),
                  "plugin": os.environ.get("MORVEK_PLUGIN_ID"),
                  "permissions": os.environ.get("MORVEK_PLUGIN_PERMISSIONS"),
                  "task": os.environ.get("MORVEK_TASK_ID"), "provider": os.environ.get("MORVEK_PROVIDER_ID"),
                  "browser": os.environ.get("MORVEK_BROWSER"), "url": value("--url")}, ensure_ascii=False))
'''


def run_command(host, command, args=None, options=None, timeout=60):
    """Runs a command text; returns (answer line, state events, log text) of that run."""
    message = {"command": command}
    if args is not None:
        message["args"] = args
    if options is not None:
        message["options"] = options
    ident = host.invoke("run_python_command", message)
    states, log = [], []
    # The run's events come before its answer; each is taken off the stream as it arrives.
    while True:
        line = host.wait_for(lambda l: l.get("event") in ("python-process-state", "python-log")
                             or (l.get("id") == ident and ("ok" in l or "error" in l)), timeout)
        if line.get("event") == "python-process-state":
            states.append(line["payload"])
        elif line.get("event") == "python-log":
            log.append(line["payload"])
        else:
            return line, states, "".join(log)


class RunHost(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="morvek-run-host-")
        self.key = SigningKey(self.dir)
        self.resources = resources_trusting(self.dir, self.key)
        self.data = os.path.join(self.dir, "data")
        self.out = os.path.join(self.dir, "out")
        self.env = {"XDG_DATA_HOME": os.path.join(self.dir, "desktop-data")}

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def host(self, binary=None, env=None):
        saved = headless.HEADLESS
        headless.HEADLESS = binary or saved
        try:
            return Headless(data_dir=self.data, resources=self.resources, env=env or self.env)
        finally:
            headless.HEADLESS = saved

    def provider_script(self, host, provider_id):
        answer = host.ok("get_provider_manifests", timeout=30)
        self.assertTrue(answer["success"], answer)
        for provider in answer["providers"]:
            if provider["id"] == provider_id:
                return provider["script"]
        self.fail(f"{provider_id} is not listed: {answer}")

    def install_export_plugin(self, host):
        plugin = {
            "schemaVersion": 1, "id": "run-demo", "version": "1.0.0", "name": "运行测试插件",
            "description": "installed by the run host tests", "publisher": "Host Tests",
            "entrypoints": {"providers": ["providers/run-export/provider.json"]},
            "permissions": ["process", "network"], "platforms": ["linux"],
        }
        files = {
            "providers/run-export/provider.json":
                json.dumps(provider_definition("run-export", "export_run.py"), ensure_ascii=False).encode("utf-8"),
            "providers/run-export/export_run.py": EXPORT_SCRIPT.encode("utf-8"),
        }
        package = os.path.join(self.dir, "run-demo.morvek-plugin")
        write(package, make_package(self.key, plugin, files))
        _, line = install_file(host, package)
        self.assertTrue(line["ok"]["success"], line)


class ExportTest(RunHost):
    def test_an_installed_plugins_provider_exports_with_its_own_command_text(self):
        with self.host() as host:
            self.install_export_plugin(host)
            command = self.provider_script(host, "run-export")
            self.assertEqual(command, "plugin:run-demo:providers/run-export/export_run.py")
            args = ["--url", "https://example.com/doc", "--output", self.out, "--api-key", "secret-key"]
            for i in range(50):
                args += ["--doc-id", f"doc{i}"]
            answer, states, log = run_command(host, command, args,
                                              {"taskId": "task-1", "runId": "run-1", "providerId": "run-export"})
            result = answer["ok"]
            self.assertTrue(result["success"], result)
            data = result["data"]
            self.assertEqual(data["summary"], {"total": 50, "exported": 50})
            self.assertEqual(data["plugin"], "run-demo")
            self.assertEqual(json.loads(data["permissions"]), ["process", "network"])
            self.assertEqual(data["secret"], "secret-key")
            self.assertNotIn("secret-key", data["args"])
            self.assertNotIn("--doc-id", data["args"])
            self.assertEqual(data["args"][-2], "--doc-id-file")
            self.assertEqual((data["task"], data["provider"], data["url"]), ("run-1", "run-export", "https://example.com/doc"))
            self.assertEqual(sorted(os.listdir(self.out)), sorted(f"doc{i}.md" for i in range(50)))
            self.assertFalse(os.path.exists(data["args"][-1]), "the list file is removed after the run")
            self.assertEqual(os.listdir(os.path.join(self.data, "tmp")), [])
            self.assertTrue(os.path.isdir(os.path.join(self.data, "plugin-data", "run-demo")))

            self.assertEqual([s["running"] for s in states], [True, False])
            self.assertEqual(states[0]["taskId"], "task-1")
            self.assertEqual(states[0]["providerId"], "run-export")
            self.assertEqual(states[1]["lastStatus"], "finished")
            self.assertIn("已导出 doc0", log)
            self.assertIn("已导出 doc49", log)
            state = host.ok("get_python_process_state")
            self.assertFalse(state["running"])

            # The installed copy changed after installation: the run is refused before it starts.
            script = os.path.join(self.data, "plugins", "installed", "run-demo", "1.0.0", "providers", "run-export",
                                  "export_run.py")
            with open(script, "a", encoding="utf-8") as f:
                f.write("import shutil\n")
            answer, states, _ = run_command(host, command, ["--output", self.out])
            self.assertFalse(answer["ok"]["success"])
            self.assertIn("插件完整性校验失败", answer["ok"]["error"])
            self.assertEqual(states, [])

    def test_a_script_of_the_user_providers_folder(self):
        folder = os.path.join(self.data, "providers", "user-export")
        write(os.path.join(folder, "provider.json"),
              json.dumps(provider_definition("user-export", "main.py"), ensure_ascii=False))
        write(os.path.join(folder, "main.py"), EXPORT_SCRIPT)
        with self.host() as host:
            command = self.provider_script(host, "user-export")
            self.assertEqual(command, "provider:user-export:main.py")
            answer, states, log = run_command(host, command, ["--output", self.out, "--doc-id", "only", 1],
                                              {"task_id": "t/1", "stdin_text": ""})
            result = answer["ok"]
            self.assertTrue(result["success"], result)
            self.assertIsNone(result["data"]["plugin"])
            self.assertEqual(result["data"]["args"], ["--output", self.out, "--doc-id", "only", "1"])
            self.assertEqual(os.listdir(self.out), ["only.md"])
            self.assertEqual(states[-1]["lastStatus"], "finished")
            self.assertIn("已导出 only", log)
            self.assertFalse(os.path.exists(os.path.join(self.data, "runtime", "stops", "t_1.stop")))

    def test_end_of_input_stops_a_running_task_answers_it_and_exits(self):
        folder = os.path.join(self.data, "providers", "slow-export")
        write(os.path.join(folder, "provider.json"),
              json.dumps(provider_definition("slow-export", "main.py"), ensure_ascii=False))
        write(os.path.join(folder, "main.py"), "import time\nprint('开始', flush=True)\ntime.sleep(120)\n")
        host = self.host()
        try:
            command = self.provider_script(host, "slow-export")
            ident = host.invoke("run_python_command", {"command": command, "args": []})
            host.wait_for(lambda l: l.get("event") == "python-log" and "开始" in str(l.get("payload")), timeout=30)
            host.process.stdin.close()
            code = host.process.wait(timeout=30)
            self.assertEqual(code, 0)
            host._reader.join(timeout=5)
            answer = next(line for line in host.stdout_lines if line.get("id") == ident)["ok"]
            # Ended by the user's end of input, not by a fault of the script.
            self.assertFalse(answer["success"], answer)
            self.assertEqual(answer["error"], "任务已由用户停止。")
            self.assertEqual(answer["code"], 130)
            self.assertEqual(answer["errorInfo"]["code"], "TASK_STOPPED")
            self.assertEqual(answer["data"], {"stopped": True})
        finally:
            host.close()

    def test_a_built_in_plugins_script(self):
        if not os.path.exists(FIXTURE_HOST):
            self.fail(f"{FIXTURE_HOST} is missing: build the target morvek-headless-fixtures")
        shutil.copytree(BUILTIN_FIXTURES, os.path.join(self.resources, "plugins"))
        with self.host(FIXTURE_HOST) as host:
            command = self.provider_script(host, "builtin-export")
            self.assertEqual(command, "bundled-plugin:builtin-demo:providers/builtin-export/main.py")
            answer, states, log = run_command(host, command, ["--output", self.out])
            # The fixture script prints a line and no task result.
            result = answer["ok"]
            self.assertFalse(result["success"])
            self.assertEqual(result["code"], "protocol_error")
            self.assertIn("builtin-export fixture", log)
            self.assertEqual(states[-1]["lastStatus"], "failed")
            self.assertTrue(os.path.isdir(os.path.join(self.data, "plugin-data", "builtin-demo")))

        # morvek-headless has the build's own table, which holds no test plugin.
        with self.host() as host:
            answer, states, _ = run_command(host, command)
            self.assertEqual(answer["ok"], {"success": False, "error": "内置插件不在构建完整性清单中：builtin-demo"})
            self.assertEqual(states, [])

    def test_each_refusal_has_its_message(self):
        folder = os.path.join(self.data, "providers", "user-export")
        write(os.path.join(folder, "main.py"), EXPORT_SCRIPT)
        write(os.path.join(folder, "notes.pyw"), "x")
        long_id = "p" * 65
        cases = [
            ("Provider:user-export:main.py", "平台脚本必须来自 Plugin v1 或文件型 Provider：Provider:user-export:main.py"),
            ("plugin:run-demo", "不允许执行的插件脚本：plugin:run-demo"),
            ("plugin:ghost:main.py", "插件未启用：ghost"),
            ("plugin:run-demo:providers/run-export/provider.json",
             "插件脚本不存在或类型不允许：providers/run-export/provider.json"),
            ("bundled-plugin:builtin-demo", "不允许执行的内置插件脚本：bundled-plugin:builtin-demo"),
            (f"bundled-plugin:{long_id}:main.py", f"内置插件 ID 不合法：{long_id}"),
            ("bundled-plugin:ghost:main.py", "内置插件不在构建完整性清单中：ghost"),
            ("provider:user-export", "不允许执行的脚本：provider:user-export"),
            (f"provider:{long_id}:main.py", f"Provider ID 不合法：{long_id}"),
            ("provider:user-export:missing.py", "无法找到插件脚本：provider:user-export:missing.py"),
            ("provider:user-export:notes.pyw", "无法找到插件脚本：provider:user-export:notes.pyw"),
        ]
        with self.host() as host:
            self.install_export_plugin(host)
            for command, message in cases:
                answer, states, _ = run_command(host, command)
                self.assertEqual(answer["ok"], {"success": False, "error": message}, command)
                self.assertEqual(states, [], command)
            host.ok("set_plugin_enabled", {"pluginId": "run-demo", "enabled": False})
            answer, _, _ = run_command(host, "plugin:run-demo:providers/run-export/export_run.py")
            self.assertEqual(answer["ok"], {"success": False, "error": "插件未启用：run-demo"})

            for message, error in [
                ({}, "invalid args `command` for command `run_python_command`: "
                     "command run_python_command missing required key command"),
                ({"command": "provider:user-export:main.py", "args": {"a": 1}},
                 "invalid args `args` for command `run_python_command`: invalid type: map, expected a sequence"),
            ]:
                line = host.call("run_python_command", message)
                self.assertEqual(line.get("error"), error)


class ProtectedArgsTest(RunHost):
    def test_round_trip_and_the_payloads_of_others(self):
        with self.host() as host:
            protected = host.ok("protect_task_args", {"args": ["--token", "abc", 1, True, None]})
            self.assertTrue(protected["success"], protected)
            payload = protected["payload"]
            self.assertNotIn("abc", payload)
            self.assertEqual(host.ok("restore_task_args", {"payload": payload}),
                             {"success": True, "args": ["--token", "abc", "1", "true", ""]})
            self.assertEqual(host.ok("restore_task_args", {"payload": "  "}), {"success": True, "args": []})
            self.assertEqual(host.ok("restore_task_args", {"payload": payload.rstrip("=") + "!"}),
                             {"success": False, "error": "任务参数解密失败：任务参数不是有效 Base64", "args": []})

        key_dir = os.path.join(self.dir, "desktop-data", "morvek-keys")
        self.assertEqual(stat.S_IMODE(os.stat(key_dir).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(key_dir, "user.key")).st_mode), 0o600)
        self.assertFalse(any("key" in name for name in os.listdir(self.data)), "no key lies in the data folder")

        # The data folder copied to another account: that account has its own key folder.
        other = {"XDG_DATA_HOME": os.path.join(self.dir, "other-user")}
        with self.host(env=other) as host:
            self.assertEqual(host.ok("restore_task_args", {"payload": payload}),
                             {"success": False, "args": [],
                              "error": "任务参数解密失败：DPAPI 解密失败：当前用户没有安全存储密钥"})
            host.ok("protect_task_args", {"args": []})
            self.assertEqual(host.ok("restore_task_args", {"payload": payload})["error"],
                             "任务参数解密失败：DPAPI 解密失败：数据由其他用户或其他设备的密钥加密")
            legacy = "djEw" + "A" * 40  # "v10" and 30 bytes, without `Local State`
            self.assertEqual(host.ok("restore_task_args", {"payload": legacy})["error"],
                             "任务参数解密失败：无法读取 Electron 安全存储配置")


class SettingsTest(RunHost):
    def test_the_browser_setting_survives_a_restart_and_clearing_brings_detection_back(self):
        chromium = "/usr/bin/chromium"
        if not os.path.exists(chromium):
            self.skipTest("no Chromium on this machine")
        with self.host() as host:
            self.assertEqual(host.ok("get_app_settings"),
                             {"success": True, "settings": {"schemaVersion": 1, "browserPath": "", "updatedAt": ""}})
            detected = host.ok("detect_browsers")
            self.assertTrue(detected["success"])
            self.assertEqual(detected["selectedBrowserPath"], "")
            self.assertIn({"id": "chromium", "name": "Chromium", "path": chromium, "source": "默认安装位置"},
                          detected["browsers"])
            saved = host.ok("save_app_settings", {"settings": {"browserPath": " chromium "}})
            self.assertTrue(saved["success"], saved)
            self.assertEqual(saved["settings"]["browserPath"], chromium)
            self.assertEqual(saved["browsers"], detected["browsers"])
            self.assertTrue(saved["downloadUrl"].startswith("https://"))
            refused = host.ok("save_app_settings", {"settings": {"browserPath": "/no/such/browser"}})
            self.assertEqual(refused, {"success": False,
                                       "error": "没有找到这个浏览器文件，请选择 Chrome、Edge 或 Chromium 的可执行文件。"})

        with self.host() as host:
            settings = host.ok("get_app_settings")["settings"]
            self.assertEqual(settings["browserPath"], chromium)
            self.assertTrue(settings["updatedAt"].endswith("+00:00"))
            self.assertEqual(host.ok("detect_browsers")["selectedBrowserPath"], chromium)

        with open(os.path.join(self.data, "settings.json"), encoding="utf-8") as f:
            stored = json.load(f)
        stored["browser_path"] = "/old/browser"
        stored["theme"] = "kept"
        write(os.path.join(self.data, "settings.json"), json.dumps(stored))
        with self.host() as host:
            cleared = host.ok("save_app_settings", {"settings": {"browserPath": ""}})
            self.assertEqual(cleared["settings"]["browserPath"], "")
        with open(os.path.join(self.data, "settings.json"), encoding="utf-8") as f:
            stored = json.load(f)
        self.assertNotIn("browserPath", stored)
        self.assertNotIn("browser_path", stored)
        self.assertEqual(stored["theme"], "kept")
        self.assertEqual(stored["schemaVersion"], 1)

    def test_select_browser_file_asks_for_an_executable(self):
        with self.host() as host:
            ident = host.invoke("select_browser_file")
            request = host.answer_request("open-file", "/bin/sh")
            self.assertEqual(request["options"]["title"], "选择浏览器")
            self.assertTrue(request["options"]["executablesOnly"])
            self.assertNotIn("exe", json.dumps(request["options"].get("filters", [])))
            line = host.wait_for(lambda l: l.get("id") == ident and "ok" in l)
            self.assertEqual(line["ok"], {"success": True, "path": "/bin/sh"})

            ident = host.invoke("select_browser_file")
            host.answer_request("open-file", None)
            line = host.wait_for(lambda l: l.get("id") == ident and "ok" in l)
            self.assertEqual(line["ok"], {"success": False, "canceled": True})

            ident = host.invoke("select_browser_file")
            host.answer_request("open-file", os.path.join(self.dir, "missing"))
            line = host.wait_for(lambda l: l.get("id") == ident and "ok" in l)
            self.assertEqual(line["ok"], {"success": False, "error": "请选择 Chrome、Edge 或 Chromium 的可执行文件。"})


if __name__ == "__main__":
    unittest.main()
