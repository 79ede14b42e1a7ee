"""Kills the headless host at random points of installs, replacements, rollbacks and
uninstalls, many times over. After every kill the next start must succeed, the state file
must be absent or valid, every recorded version must be exactly a package that was signed,
and no leftover folder of an interrupted operation may remain."""
import hashlib
import json
import os
import random
import shutil
import tempfile
import time
import unittest

from headless import Headless
from plugin_packages import SigningKey, demo_files, install_file, make_package, manifest, resources_trusting

ROUNDS = int(os.environ.get("MORVEK_CRASH_ROUNDS", "40"))
LEFTOVER_PREFIXES = (".staging-", ".replace-", ".uninstall-")


class CrashTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="morvek-plugin-crash-")
        self.key = SigningKey(self.dir)
        self.resources = resources_trusting(self.dir, self.key)
        self.data = os.path.join(self.dir, "data")
        self.installed = os.path.join(self.data, "plugins", "installed")
        self.state_file = os.path.join(self.data, "plugins", "state.json")
        # Enough files that an install takes a while, so kills land inside it.
        self.packages = {}  # (id, version, variant) -> package path
        self.signed = {}    # integrity -> files of that package
        for plugin_id in ("crash-a", "crash-b"):
            for version in ("1.0.0", "1.1.0", "2.0.0"):
                for variant in ("x", "y"):
                    files = demo_files(f"{plugin_id}-{version}-{variant}", extra=150)
                    text = make_package(self.key, manifest(plugin_id, version), files)
                    integrity = json.loads(text)["integrity"]["value"]
                    self.signed[integrity] = (plugin_id, version, files)
                    path = os.path.join(self.dir, f"{plugin_id}-{version}-{variant}.morvek-plugin")
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(text)
                    self.packages[(plugin_id, version, variant)] = path

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def check_store(self, host, context):
        for root, dirs, _ in os.walk(self.installed):
            for name in dirs:
                self.assertFalse(name.startswith(LEFTOVER_PREFIXES), f"{context}: leftover {os.path.join(root, name)}")
        if not os.path.exists(self.state_file):
            return {}
        with open(self.state_file, encoding="utf-8") as f:
            state = json.load(f)
        self.assertEqual(state["schemaVersion"], 1, context)
        self.assertIsInstance(state["plugins"], dict, context)
        for plugin_id, entry in state["plugins"].items():
            for version in [entry["currentVersion"]] + entry["previousVersions"]:
                self.check_version(plugin_id, version, f"{context}: {plugin_id}@{version}")
            if entry["enabled"]:
                # The host's own verification of the whole current version.
                ui = host.ok("get_plugin_ui", {"pluginId": plugin_id, "entry": "ui/index.html"})
                self.assertTrue(ui["success"], f"{context}: {plugin_id}: {ui}")
        return state["plugins"]

    def count_leftovers(self):
        count = 0
        for _, dirs, _ in os.walk(self.installed):
            count += sum(name.startswith(LEFTOVER_PREFIXES) for name in dirs)
        return count

    def check_version(self, plugin_id, version, context):
        folder = os.path.join(self.installed, plugin_id, version)
        with open(os.path.join(folder, ".morvek-install.json"), encoding="utf-8") as f:
            record = json.load(f)
        self.assertIn(record["integrity"], self.signed, context)
        signed_id, signed_version, files = self.signed[record["integrity"]]
        self.assertEqual((signed_id, signed_version), (plugin_id, version), context)
        self.assertEqual(record["filePaths"], sorted(files), context)
        on_disk = set()
        for root, _, names in os.walk(folder):
            for name in names:
                on_disk.add(os.path.relpath(os.path.join(root, name), folder))
        self.assertEqual(on_disk, set(files) | {"plugin.json", ".morvek-install.json"}, context)
        for path, data in files.items():
            with open(os.path.join(folder, path), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).digest(), hashlib.sha256(data).digest(), f"{context}: {path}")

    def start_operation(self, host, rng, plugins):
        """Sends one store change and returns once it is under way."""
        choice = rng.random()
        installed = list(plugins)
        if installed and choice < 0.2:
            host.invoke("uninstall_plugin", {"pluginId": rng.choice(installed), "clearData": True})
        elif installed and choice < 0.3:
            host.invoke("rollback_plugin", {"pluginId": rng.choice(installed)})
        else:
            key = rng.choice(sorted(self.packages))
            host.invoke("install_plugin_file")
            host.answer_request("open-file", self.packages[key])

    def test_kills_at_random_points_never_break_the_store(self):
        seed = int(os.environ.get("MORVEK_CRASH_SEED", str(int(time.time()))))
        rng = random.Random(seed)
        # How long one install takes here, so that the kills spread over it.
        with Headless(data_dir=self.data, resources=self.resources) as host:
            started = time.monotonic()
            _, line = install_file(host, self.packages[("crash-a", "1.0.0", "x")])
            install_seconds = time.monotonic() - started
            self.assertTrue(line["ok"]["success"], line)
        window = max(install_seconds * 1.5, 0.02)
        interrupted = 0

        for round_number in range(ROUNDS):
            context = f"seed {seed}, round {round_number}"
            host = Headless(data_dir=self.data, resources=self.resources)
            try:
                plugins = self.check_store(host, context)
                self.start_operation(host, rng, plugins)
                time.sleep(rng.uniform(0, window))
            finally:
                host.process.kill()
                host.close()
            interrupted += self.count_leftovers() > 0
        print(f"\n{ROUNDS} kills (seed {seed}), {interrupted} left an operation to repair", flush=True)
        with Headless(data_dir=self.data, resources=self.resources) as host:
            self.check_store(host, f"seed {seed}, after the last round")


if __name__ == "__main__":
    unittest.main()
