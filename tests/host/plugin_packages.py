"""Signed plugin packages for the host tests: an Ed25519 key made for one run, packages signed
with it, a resource folder whose trust store holds it, and installing a package file through
the host's open dialog."""
import base64
import hashlib
import json
import os
import shutil
import subprocess

from headless import SOURCE_DIR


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
