"""The plugin store through the headless host: signed packages made with a key of this run,
installed through the open dialog, checked again before use, and repaired at start-up."""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from headless import SOURCE_DIR, Headless, run_to_end

SETUP_FAILURE = "Failed to setup app: error encountered during setup hook: "


def canonical(value):
    """The canonical text of a value without floats: sorted keys, no white space, raw UTF-8."""
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


class SigningKey:
    """An Ed25519 key made with the openssl tool for one test run."""

    def __init__(self, folder):
        self.folder = folder
        self.private = os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", self.private], check=True,
                       capture_output=True)
        self.public_pem = subprocess.run(["openssl", "pkey", "-in", self.private, "-pubout"], check=True,
                                         capture_output=True).stdout.decode("ascii")

    def sign(self, message):
        path = os.path.join(self.folder, "message")
        with open(path, "wb") as f:
            f.write(message)
        done = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", self.private, "-in", path],
                              check=True, capture_output=True)
        return done.stdout


def manifest(plugin_id, version, ui="ui/index.html"):
    value = {
        "schemaVersion": 1, "id": plugin_id, "version": version, "name": "测试插件",
        "description": "made by the host tests", "publisher": "Host Tests",
        "entrypoints": {"providers": ["providers/demo/provider.json"], "ui": ui},
        "permissions": ["process"], "platforms": ["linux"],
    }
    return value


def make_package(key, plugin_manifest, files, key_id="host-test-key"):
    """A signed package of `files` (path -> bytes) as JSON text."""
    encoded = {path: base64.b64encode(data).decode("ascii") for path, data in files.items()}
    package = {"formatVersion": 1, "manifest": plugin_manifest, "files": encoded}
    digest_input = {"files": encoded, "formatVersion": 1, "manifest": plugin_manifest}
    package["integrity"] = {"algorithm": "sha256", "value": hashlib.sha256(canonical(digest_input)).hexdigest()}
    signature = key.sign(canonical(package))
    package["signature"] = {"algorithm": "ed25519", "keyId": key_id,
                            "value": base64.b64encode(signature).decode("ascii")}
    return json.dumps(package, ensure_ascii=False)


def demo_files(marker, extra=0):
    files = {
        "providers/demo/provider.json": json.dumps({"id": "demo", "marker": marker}).encode(),
        "providers/demo/main.py": f"print('hello {marker}')\n".encode(),
        "ui/index.html": f"<!doctype html><title>{marker}</title>".encode(),
    }
    for i in range(extra):
        files[f"data/{i % 10}/file-{i}.txt"] = (f"{marker} {i} " * 40).encode()
    return files


def resources_trusting(folder, key, key_id="host-test-key"):
    resources = os.path.join(folder, "resources")
    shutil.copytree(os.path.join(SOURCE_DIR, "resources"), resources)
    with open(os.path.join(resources, "assets", "plugin-trust.json"), "w", encoding="utf-8") as f:
        json.dump({"keys": [{"id": key_id, "algorithm": "ed25519", "publicKey": key.public_pem,
                             "publisher": "Host Tests"}]}, f)
    return resources


def install_file(host, path, timeout=30):
    """Invokes install_plugin_file, answers its dialog with `path` and returns the answer."""
    ident = host.invoke("install_plugin_file")
    request = host.answer_request("open-file", path)
    line = host.wait_for(lambda l: l.get("id") == ident and ("ok" in l or "error" in l), timeout)
    return request, line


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
