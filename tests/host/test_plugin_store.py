"""The plugin store through the headless host: signed packages made with a key of this run,
installed through the open dialog, checked again before use, and repaired at start-up."""
import os
import shutil
import tempfile
import unittest

from headless import Headless, run_to_end
from plugin_packages import SigningKey, demo_files, install_file, make_package, manifest, resources_trusting

SETUP_FAILURE = "Failed to setup app: error encountered during setup hook: "


class Store(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="morvek-plugin-host-")
        self.key = SigningKey(self.dir)
        self.resources = resources_trusting(self.dir, self.key)
        self.data = os.path.join(self.dir, "data")
        self.installed = os.path.join(self.data, "plugins", "installed")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write_package(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def host(self):
        return Headless(data_dir=self.data, resources=self.resources)


class InstallTest(Store):
    def test_install_use_tamper_and_uninstall(self):
        package = self.write_package("demo.morvek-plugin", make_package(self.key, manifest("demo", "1.0.0"), demo_files("a")))
        with self.host() as host:
            request, line = install_file(host, package)
            self.assertEqual(request["options"]["title"], "安装墨维克插件")
            answer = line["ok"]
            self.assertTrue(answer["success"], answer)
            self.assertEqual(answer["plugin"]["currentVersion"], "1.0.0")
            self.assertEqual(answer["plugin"]["channel"], "local")

            ui = host.ok("get_plugin_ui", {"pluginId": "demo", "entry": "ui/index.html"})
            self.assertEqual(ui, {"success": True, "html": "<!doctype html><title>a</title>"})

            with open(os.path.join(self.installed, "demo", "1.0.0", "ui", "index.html"), "a") as f:
                f.write("<script>x()</script>")
            ui = host.ok("get_plugin_ui", {"pluginId": "demo", "entry": "ui/index.html"})
            self.assertEqual(ui["error"], "插件文件在安装后被修改：demo/ui/index.html（插件完整性校验失败）")

            self.assertEqual(host.ok("uninstall_plugin", {"pluginId": "demo", "clearData": False}),
                             {"success": True, "removed": True, "dataRemoved": False})
            self.assertEqual(os.listdir(self.installed), [])

    def test_refused_package_and_cancelled_dialog(self):
        stranger = SigningKey(tempfile.mkdtemp(dir=self.dir))
        package = self.write_package("x.morvek-plugin",
                                     make_package(stranger, manifest("demo", "1.0.0"), demo_files("a"), key_id="stranger"))
        with self.host() as host:
            _, line = install_file(host, package)
            self.assertEqual(line["ok"], {"success": False, "error": "签名密钥不受信任：stranger"})
            ident = host.invoke("install_plugin_file")
            host.answer_request("open-file", None)
            line = host.wait_for(lambda l: l.get("id") == ident and "ok" in l)
            self.assertEqual(line["ok"], {"success": False, "canceled": True})
        self.assertEqual(os.listdir(self.installed), [])
        self.assertFalse(os.path.exists(os.path.join(self.data, "plugins", "state.json")))


class StartUpRecoveryTest(Store):
    def test_leftovers_are_repaired_and_an_unrepairable_one_stops_the_start(self):
        package = self.write_package("demo.morvek-plugin", make_package(self.key, manifest("demo", "1.0.0"), demo_files("a")))
        with self.host() as host:
            self.assertTrue(install_file(host, package)[1]["ok"]["success"])
        plugin = os.path.join(self.installed, "demo")
        os.makedirs(os.path.join(plugin, ".staging-1.0.0-1-2", "providers"))
        os.rename(os.path.join(plugin, "1.0.0"), os.path.join(plugin, ".replace-" + b"1.0.0".hex() + "-x"))
        code, lines, stderr = run_to_end(self.data, self.resources)
        self.assertEqual(code, 0, stderr)
        self.assertEqual(sorted(os.listdir(plugin)), ["1.0.0"])

        with open(os.path.join(plugin, "1.0.0", "providers", "demo", "main.py"), "a") as f:
            f.write("# changed\n")
        os.rename(os.path.join(plugin, "1.0.0"), os.path.join(plugin, ".replace-" + b"1.0.0".hex() + "-y"))
        code, lines, stderr = run_to_end(self.data, self.resources)
        self.assertNotEqual(code, 0)
        self.assertIn(SETUP_FAILURE + "初始化插件系统失败：恢复的插件版本校验失败：插件完整性校验失败", stderr)
        self.assertEqual(lines, [])


if __name__ == "__main__":
    unittest.main()
