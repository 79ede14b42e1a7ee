"""The plugin registry through the headless host: signed registries and packages served by
loopback servers (HTTPS under a throw-away authority, plain http on 127.0.0.1 with the local
switch), listed in the catalogue, installed with progress events, and refused."""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
from urllib.parse import quote

from headless import SOURCE_DIR, Headless
from plugin_packages import SigningKey, canonical, demo_files, make_package, manifest, resources_trusting

KEY_ID = "host-test-key"


class Servers:
    """registry_servers.py in a folder of its own; files put in `files` are served."""

    def __init__(self, folder):
        self.folder = folder
        script = os.path.join(SOURCE_DIR, "tests", "unit", "plugins", "registry_servers.py")
        self.process = subprocess.Popen(["python3", script, folder])
        ready = os.path.join(folder, "ports.json")
        deadline = time.monotonic() + 20
        while not os.path.exists(ready):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the registry servers did not start")
            time.sleep(0.02)
        with open(ready) as f:
            ports = json.load(f)
        self.https_port, self.http_port = ports["https"], ports["http"]
        self.ca = os.path.join(folder, "ca.pem")

    def https(self, path):
        return f"https://127.0.0.1:{self.https_port}{path}"

    def http(self, path, host="127.0.0.1"):
        return f"http://{host}:{self.http_port}{path}"

    def serve(self, name, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        staged = os.path.join(self.folder, "." + name + ".tmp")
        with open(staged, "wb") as f:
            f.write(data)
        os.replace(staged, os.path.join(self.folder, "files", name))
        return "/files/" + name

    def requests(self):
        try:
            with open(os.path.join(self.folder, "requests.log")) as log:
                return [line.split(" ") for line in log.read().splitlines()]
        except FileNotFoundError:
            return []

    def stop(self):
        self.process.terminate()
        self.process.wait()


def signed_registry(key, entries, generated_at="2026-03-01T08:00:00+00:00", key_id=KEY_ID):
    document = {"formatVersion": 1, "plugins": entries, "generatedAt": generated_at}
    signature = key.sign(canonical(document))
    document["signature"] = {"algorithm": "ed25519", "keyId": key_id,
                             "value": base64.b64encode(signature).decode("ascii")}
    return json.dumps(document, ensure_ascii=False)


def entry(plugin_id, version, url, sha256):
    return {"id": plugin_id, "version": version, "name": "注册表插件 " + plugin_id, "description": "from the registry",
            "publisher": "Host Tests", "permissions": ["process"], "platforms": ["linux"], "minCoreVersion": "1.0.0",
            "packageUrl": url, "sha256": sha256}


class RegistryHostTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server_dir = tempfile.mkdtemp(prefix="morvek-registry-servers-")
        cls.servers = Servers(cls.server_dir)

    @classmethod
    def tearDownClass(cls):
        cls.servers.stop()
        shutil.rmtree(cls.server_dir, ignore_errors=True)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="morvek-registry-host-")
        self.key = SigningKey(self.dir)
        self.resources = resources_trusting(self.dir, self.key, KEY_ID)
        self.data = os.path.join(self.dir, "data")
        self.installed = os.path.join(self.data, "plugins", "installed")
        self.prefix = self.id().rsplit(".", 1)[-1]

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def host(self, env):
        full = {"SSL_CERT_FILE": self.servers.ca, "no_proxy": "127.0.0.1,127.0.0.2,localhost"}
        full.update(env)
        return Headless(data_dir=self.data, resources=self.resources, env=full)

    def publish_package(self, plugin_id, version, marker="a"):
        """Serves a signed package; returns (path, sha256)."""
        text = make_package(self.key, manifest(plugin_id, version), demo_files(marker), key_id=KEY_ID)
        path = self.servers.serve(f"{self.prefix}-{plugin_id}-{version}-{marker}.morvek-plugin", text)
        return path, hashlib.sha256(text.encode("utf-8")).hexdigest()

    def publish_registry(self, channel, entries, **extra):
        return self.servers.serve(f"{self.prefix}-{channel}.json", signed_registry(self.key, entries, **extra))

    def registry_requests(self, path):
        return sum(1 for fields in self.servers.requests() if fields[2] == path)

    def assert_store_empty(self):
        self.assertEqual(os.listdir(self.installed), [])
        self.assertFalse(os.path.exists(os.path.join(self.data, "plugins", "state.json")))

    def test_https_registry_catalogue_install_and_cache(self):
        package, sha = self.publish_package("demo", "1.0.0")
        stable = self.publish_registry("stable", [entry("demo", "1.0.0", self.servers.https(package), sha.upper())])
        env = {"MORVEK_PLUGIN_REGISTRY_URL": self.servers.https(stable),
               "MORVEK_EXPERIMENTAL_PLUGIN_REGISTRY_URL": self.servers.https("/status/404")}
        with self.host(env) as host:
            catalog = host.ok("get_plugin_catalog", {"options": {"refresh": False}}, timeout=30)
            self.assertTrue(catalog["success"], catalog)
            self.assertEqual(catalog["registryUpdatedAt"], "2026-03-01T08:00:00+00:00")
            self.assertEqual(catalog["experimentalError"], "GitHub 返回 HTTP 404")
            self.assertNotIn("offline", catalog)
            [record] = catalog["plugins"]
            self.assertEqual((record["id"], record["installed"], record["channel"]), ("demo", False, "stable"))

            answer = host.ok("install_plugin", {"pluginId": "demo"}, timeout=60)
            self.assertTrue(answer["success"], answer)
            self.assertEqual(answer["plugin"]["currentVersion"], "1.0.0")
            events = [line["payload"] for line in host.stdout_lines if line.get("event") == "plugin-download-progress"]
            self.assertGreaterEqual(len(events), 2)
            size = os.path.getsize(os.path.join(self.server_dir, "files", os.path.basename(package)))
            self.assertEqual(events[0], {"phase": "downloading", "pluginId": "demo", "receivedBytes": 0,
                                         "totalBytes": size})
            self.assertEqual(events[-1]["receivedBytes"], size)

            # The install refreshed the cache: the next catalogue makes no request and shows it.
            before = self.registry_requests(stable)
            catalog = host.ok("get_plugin_catalog", {}, timeout=30)
            self.assertEqual(self.registry_requests(stable), before)
            [record] = catalog["plugins"]
            self.assertEqual((record["installed"], record["installedVersion"], record["updateAvailable"]),
                             (True, "1.0.0", False))
            host.ok("get_plugin_catalog", {"options": {"refresh": True}}, timeout=30)
            self.assertEqual(self.registry_requests(stable), before + 1)
        agents = {fields[3] for fields in self.servers.requests() if fields[2] in (stable, package)}
        self.assertEqual(agents, {"Morvek-Plugin-Manager"})

    def test_plain_http_on_loopback_needs_the_switch(self):
        package, sha = self.publish_package("demo", "1.0.0")
        stable = self.publish_registry("stable", [entry("demo", "1.0.0", self.servers.http(package), sha)])
        env = {"MORVEK_PLUGIN_REGISTRY_URL": self.servers.http(stable),
               "MORVEK_EXPERIMENTAL_PLUGIN_REGISTRY_URL": self.servers.http("/status/404")}
        with self.host(env) as host:
            catalog = host.ok("get_plugin_catalog", {}, timeout=30)
            self.assertEqual(catalog, {"success": True, "plugins": [], "registryError": "远程内容地址不安全",
                                       "offline": True})
        env["MORVEK_PLUGIN_ALLOW_LOCAL_HTTP"] = ""
        with self.host(env) as host:
            answer = host.ok("install_plugin", {"pluginId": "demo", "channel": None}, timeout=60)
            self.assertTrue(answer["success"], answer)
            catalog = host.ok("get_plugin_catalog", {}, timeout=30)
            self.assertEqual(catalog["plugins"][0]["installed"], True)
            self.assertTrue(catalog["experimentalError"])

    def test_refused_downloads_leave_the_store_unchanged(self):
        package, sha = self.publish_package("demo", "1.0.0")
        plain = self.servers.http(package)
        cases = [
            (entry("wrong", "1.0.0", self.servers.https(package), "0" * 64), "插件下载文件的 SHA-256 与注册表不一致"),
            (entry("missing", "1.0.0", self.servers.https("/status/404"), sha), "插件下载失败 HTTP 404"),
            (entry("away", "1.0.0", self.servers.https("/redirect?to=" + quote(plain, safe="")), sha),
             "插件下载重定向到不安全地址"),
            (entry("long", "1.0.0", self.servers.https("/chain/6/x"), sha), "重定向次数过多"),
            (entry("huge", "1.0.0", self.servers.https("/declare/134217729"), sha), "插件下载超过大小限制"),
            (entry("demo", "1.0.1", self.servers.https(package), sha), "插件包身份与注册表不一致"),
        ]
        stable = self.publish_registry("stable", [case[0] for case in cases])
        with self.host({"MORVEK_PLUGIN_REGISTRY_URL": self.servers.https(stable)}) as host:
            for registry_entry, error in cases:
                answer = host.ok("install_plugin", {"pluginId": registry_entry["id"]}, timeout=60)
                self.assertEqual(answer, {"success": False, "error": error}, registry_entry["id"])
            self.assertEqual(host.ok("install_plugin", {"pluginId": "other"}),
                             {"success": False, "error": "插件注册表中没有 other"})
            self.assertIn("error", host.call("install_plugin", {"pluginId": 3}))
        self.assert_store_empty()

    def test_a_registry_signed_by_another_key_or_edited_is_offline(self):
        stranger = SigningKey(tempfile.mkdtemp(dir=self.dir))
        untrusted = signed_registry(stranger, [], key_id="stranger")
        forged = signed_registry(stranger, [])
        edited = json.loads(signed_registry(self.key, []))
        edited["plugins"].append(entry("demo", "1.0.0", "https://example.com/demo", "a" * 64))
        for text, error in [(untrusted, "签名密钥不受信任：stranger"),
                            (forged, "插件签名校验失败，文件可能已被篡改"),
                            (json.dumps(edited), "插件签名校验失败，文件可能已被篡改"),
                            ("[" * 100000 + "]" * 100000, None)]:
            stable = self.servers.serve(f"{self.prefix}-stable.json", text)
            with self.host({"MORVEK_PLUGIN_REGISTRY_URL": self.servers.https(stable)}) as host:
                catalog = host.ok("get_plugin_catalog", {}, timeout=30)
                self.assertEqual(catalog["offline"], True)
                if error:
                    self.assertEqual(catalog["registryError"], error)
                else:
                    self.assertTrue(catalog["registryError"].startswith("插件注册表不是有效 JSON："), catalog)


if __name__ == "__main__":
    unittest.main()
