"""The provider catalogue through the headless host: providers of a signed plugin installed
through the host, of a built-in plugin and of the user's providers folder, with the errors of
the ones left out, and guide images from a provider folder and from a local HTTPS server that
answers for the repository's hosts.

The built-in test plugin is trusted only by morvek-headless-fixtures, a headless host built for
the tests that checks built-in plugins against the digest table of tests/fixtures/providers/builtin;
morvek-headless itself has the build's (empty) table and refuses it."""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import headless
from headless import FIXTURE_HOST, SOURCE_DIR, Headless
from host_files import write
from plugin_packages import SigningKey, install_file, make_package, resources_trusting

FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures", "providers")
COMMIT = "0123456789abcdef0123456789abcdef01234567"
IMAGES = f"/vostrelin/morvek/{COMMIT}/plugins/feishu/providers/feishu-import/images/"
PNG = b"\x89PNG\r\n\x1a\n" + b"guide image" * 20


def definition(provider_id, **extra):
    value = {
        "schemaVersion": 1, "id": provider_id, "name": "测试平台", "title": "测试导出",
        "description": "导出测试文档", "type": "automation", "group": "export", "trustLevel": "local",
        "status": "stable", "capabilities": {}, "script": "main.py",
        "actions": [{"id": "export", "label": "开始导出", "kind": "export"}],
    }
    value.update(extra)
    return value


def write_provider(folder, value):
    write(os.path.join(folder, "provider.json"), json.dumps(value, ensure_ascii=False))
    write(os.path.join(folder, "main.py"), "print('provider')\n")


class Catalogue(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(FIXTURE_HOST):
            self.fail(f"{FIXTURE_HOST} is missing: build the target morvek-headless-fixtures")
        self.dir = tempfile.mkdtemp(prefix="morvek-provider-host-")
        self.key = SigningKey(self.dir)
        self.resources = resources_trusting(self.dir, self.key)
        shutil.copytree(os.path.join(FIXTURES, "builtin"), os.path.join(self.resources, "plugins"))
        self.data = os.path.join(self.dir, "data")
        self.user_providers = os.path.join(self.data, "providers")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def host(self, binary=FIXTURE_HOST, settings=None, env=None):
        saved = headless.HEADLESS
        headless.HEADLESS = binary
        try:
            return Headless(data_dir=self.data, resources=self.resources, settings=settings, env=env)
        finally:
            headless.HEADLESS = saved

    def install_store_plugin(self, host):
        plugin = {
            "schemaVersion": 1, "id": "store-demo", "version": "1.0.0", "name": "商店测试插件",
            "description": "installed by the provider host tests", "publisher": "Host Tests",
            "entrypoints": {"providers": ["providers/store-export/provider.json"]},
            "permissions": ["process"], "platforms": ["linux"],
        }
        files = {
            "providers/store-export/provider.json": json.dumps(definition("store-export"), ensure_ascii=False).encode(),
            "providers/store-export/main.py": b"print('store-export')\n",
        }
        package = os.path.join(self.dir, "store-demo.morvek-plugin")
        write(package, make_package(self.key, plugin, files))
        _, line = install_file(host, package)
        self.assertTrue(line["ok"]["success"], line)


class ManifestsTest(Catalogue):
    def test_providers_of_every_origin_with_the_errors_of_the_others(self):
        write_provider(os.path.join(self.user_providers, "user-export"), definition("user-export"))
        write_provider(os.path.join(self.user_providers, "bad-type"), definition("bad-type", type="script"))
        write(os.path.join(self.user_providers, "_draft", "provider.json"), "{")
        with self.host() as host:
            self.install_store_plugin(host)
            answer = host.ok("get_provider_manifests", timeout=30)

        self.assertTrue(answer["success"])
        by_id = {provider["id"]: provider for provider in answer["providers"]}
        self.assertEqual([p["id"] for p in answer["providers"]], ["store-export", "builtin-export", "user-export"])

        store = by_id["store-export"]
        self.assertEqual((store["sourceKind"], store["pluginId"], store["pluginVersion"], store["pluginVerified"]),
                         ("plugin", "store-demo", "1.0.0", True))
        self.assertEqual(store["script"], "plugin:store-demo:providers/store-export/main.py")

        builtin = by_id["builtin-export"]
        self.assertEqual((builtin["sourceKind"], builtin["pluginId"], builtin["pluginPermissions"]),
                         ("bundled-plugin", "builtin-demo", ["process"]))
        self.assertEqual(builtin["script"], "bundled-plugin:builtin-demo:providers/builtin-export/main.py")
        self.assertEqual(builtin["actions"][0]["script"], builtin["script"])
        self.assertEqual((builtin["urlParam"], builtin["outputParam"], builtin["noUrl"]), ("--url", "--output", False))
        self.assertTrue(builtin["guideMarkdown"].startswith("# 内置测试导出"))

        user = by_id["user-export"]
        self.assertEqual((user["sourceKind"], user["script"], user["pluginVerified"]),
                         ("user", "provider:user-export:main.py", False))

        plugin_dir = os.path.realpath(os.path.join(self.resources, "plugins", "builtin-demo"))
        broken = os.path.join(plugin_dir, "providers", "broken-guide", "provider.json")
        bad = os.path.join(self.user_providers, "bad-type", "provider.json")
        self.assertEqual(answer["errors"], [f"{broken}：guide 文件不存在或路径越界：guide.md", f"{bad}：type 不支持：script"])

    def test_the_plain_host_refuses_the_builtin_test_plugin(self):
        with self.host(binary=headless.HEADLESS) as host:
            answer = host.ok("get_provider_manifests", timeout=30)
        plugin_json = os.path.join(self.resources, "plugins", "builtin-demo", "plugin.json")
        self.assertEqual(answer, {"success": True, "providers": [], "errors": [
            f"内置插件校验失败：{plugin_json}：内置插件不在构建完整性清单中：builtin-demo"]})


class GuideServer:
    """tests/fixtures/providers/guide_image_server.py in a folder of its own."""

    def __init__(self, folder):
        self.folder = folder
        self.process = subprocess.Popen([sys.executable, os.path.join(FIXTURES, "guide_image_server.py"), folder])
        ready = os.path.join(folder, "port.json")
        deadline = time.monotonic() + 20
        while not os.path.exists(ready):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the guide image server did not start")
            time.sleep(0.05)
        with open(ready) as f:
            self.port = json.load(f)["https"]

    def routes(self, routes):
        with open(os.path.join(self.folder, "routes.json.tmp"), "w") as f:
            json.dump(routes, f)
        os.replace(os.path.join(self.folder, "routes.json.tmp"), os.path.join(self.folder, "routes.json"))

    def close(self):
        self.process.terminate()
        self.process.wait()


class GuideImageTest(Catalogue):
    def setUp(self):
        super().setUp()
        self.server = GuideServer(tempfile.mkdtemp(dir=self.dir))
        self.addCleanup(self.server.close)

    def test_local_and_remote_images(self):
        demo = os.path.join(self.user_providers, "user-export")
        write_provider(demo, definition("user-export"))
        write(os.path.join(demo, "images", "1.png"), PNG)

        url = f"https://raw.githubusercontent.com{IMAGES}"
        tampered = PNG[:-1] + b"x"
        assets = {url + "1.png": {"mime": "image/png", "bytes": len(PNG), "sha256": hashlib.sha256(PNG).hexdigest()},
                  url + "2.png": {"mime": "image/png", "bytes": len(PNG), "sha256": hashlib.sha256(PNG).hexdigest()}}
        feishu = os.path.join(self.user_providers, "feishu-import")
        guide = definition("feishu-import", type="guide", group="guide", guide="guide.md", guideAssets=assets)
        del guide["script"], guide["actions"]
        write_provider(feishu, guide)
        write(os.path.join(feishu, "guide.md"), f"![]({url}1.png)")
        self.server.routes({IMAGES + "1.png": {"type": "image/png", "body": base64.b64encode(PNG).decode()},
                            IMAGES + "2.png": {"type": "image/png", "body": base64.b64encode(tampered).decode()}})

        settings = {"guideImageCommit": COMMIT,
                    "connectTo": [f"raw.githubusercontent.com:443:127.0.0.1:{self.server.port}",
                                  f"github.com:443:127.0.0.1:{self.server.port}"]}
        env = {"SSL_CERT_FILE": os.path.join(self.server.folder, "ca.pem"), "no_proxy": "*"}
        with self.host(settings=settings, env=env) as host:
            # The page has not asked for the manifests: the host loads them for the image.
            local = host.ok("read_provider_guide_image", {"providerId": "user-export", "relativePath": "images/1.png"})
            self.assertEqual(local, {"success": True, "dataUrl": "data:image/png;base64," + base64.b64encode(PNG).decode()})
            outside = host.ok("read_provider_guide_image", {"providerId": "user-export", "relativePath": "../x.png"})
            self.assertEqual(outside, {"success": False, "error": "教程图片路径不能超出 Provider 目录", "fallbackUrl": None})

            remote = host.ok("read_provider_guide_image", {"providerId": "feishu-import", "relativePath": url + "1.png"},
                             timeout=30)
            self.assertEqual(remote, {"success": True, "dataUrl": "data:image/png;base64," + base64.b64encode(PNG).decode()})
            wrong = host.ok("read_provider_guide_image", {"providerId": "feishu-import", "relativePath": url + "2.png"},
                            timeout=30)
            self.assertEqual(wrong, {"success": False, "error": "教程图片 SHA-256 校验失败", "fallbackUrl": url + "2.png"})
            undeclared = host.ok("read_provider_guide_image",
                                 {"providerId": "feishu-import", "relativePath": url + "3.png"})
            self.assertEqual(undeclared, {"success": False, "error": "教程远程图片缺少完整性声明", "fallbackUrl": url + "3.png"})

        with open(os.path.join(self.server.folder, "requests.log")) as log:
            lines = log.read().splitlines()
        self.assertEqual(lines, [f"raw.githubusercontent.com {IMAGES}1.png Morvek-Guide-Images",
                                 f"raw.githubusercontent.com {IMAGES}2.png Morvek-Guide-Images"])


if __name__ == "__main__":
    unittest.main()
