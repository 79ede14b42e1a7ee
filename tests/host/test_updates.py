"""Application updates through the headless host: the check with its three outcomes, and the
install of a signed archive into a scratch application folder served from a loopback HTTPS
server, with everything that must refuse it and leave the folder as it was."""
import base64
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest

from headless import SOURCE_DIR, Headless

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fixtures"))
from update_release import (MinisignKey, ReleaseServer, Routes, app_entries, b64, entry,  # noqa: E402
                            folder_snapshot, make_app_folder, make_archive, program, release_comment)

RUNNING = "1.5.1"
TASK_RUNNING = "当前有迁移任务正在运行，请先等待任务完成或停止任务后再更新。"
RELEASES = "https://github.com/vostrelin/morvek/releases"
API_PATH = "/api/repos/vostrelin/morvek/releases/latest"

# Waits until its release file appears, so the test decides when the task ends.
WAITING_SCRIPT = r'''import os, sys, time
release = sys.argv[sys.argv.index("--release") + 1]
deadline = time.time() + 60
while not os.path.exists(release) and time.time() < deadline:
    time.sleep(0.05)
print('{"kind": "morvek.result", "schemaVersion": 1, "status": "success"}')
'''


def seen():
    return Routes.seen


def lock_folder(path):
    """Makes `path` unwritable for this process; returns the undo, or None when it cannot."""
    if os.geteuid() != 0:
        os.chmod(path, 0o555)
        return lambda: os.chmod(path, 0o755)
    # The superuser writes into every folder that is not immutable.
    if subprocess.run(["chattr", "+i", path], capture_output=True).returncode != 0:
        return None
    return lambda: subprocess.run(["chattr", "-i", path], check=True)


class UpdateTestBase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="morvek-updates-")
        cls.server = ReleaseServer(cls.dir)
        cls.key = MinisignKey(cls.dir)
        cls.other_key = MinisignKey(cls.dir, "other")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.server.reset()
        self.case = tempfile.mkdtemp(dir=self.dir)
        # The application folder's parent holds nothing else, so its listing shows leftovers.
        self.parent = os.path.join(self.case, "opt")
        self.app = make_app_folder(os.path.join(self.parent, "morvek"), RUNNING)

    def host(self, application_dir=None, env=None, **settings):
        values = self.server.settings(self.key, application_dir)
        values.update(settings)
        return Headless(data_dir=os.path.join(self.case, "data"), settings=values,
                        env={"SSL_CERT_FILE": self.server.ca, **(env or {})})

    def release(self, version="1.6.0", entries=None, comment=None, key=None, legacy=False, mode="length",
                pause=None, pub_date="2026-03-01T08:15:30Z"):
        """Builds, signs and publishes one release; returns the archive's bytes."""
        path = make_archive(os.path.join(self.case, f"morvek-{version}.tar"),
                            app_entries(version) if entries is None else entries)
        signature = (key or self.key).sign(path, comment or release_comment(version), legacy=legacy)
        with open(path, "rb") as f:
            data = f.read()
        self.server.serve("/download/morvek.tar", data, mode=mode, pause=pause)
        self.server.publish(version, signature, pub_date=pub_date)
        return data


class CheckTest(UpdateTestBase):
    def check(self, host):
        return host.ok("check_for_updates", timeout=30)

    def test_a_newer_version_in_the_manifest_is_offered_and_installable(self):
        self.release("1.6.0")
        with self.host(self.app) as host:
            answer = self.check(host)
        self.assertEqual(answer, {"success": True, "data": {
            "currentVersion": RUNNING, "latestVersion": "1.6.0", "latestTag": "v1.6.0", "releaseUrl": RELEASES,
            "releaseName": "Morvek v1.6.0", "publishedAt": "2026-03-01 8:15:30.0 +00:00:00",
            "notes": "修复若干问题", "hasUpdate": True, "canInstall": True}})
        self.assertEqual([path for path, _ in seen()], ["/latest.json"])

    def test_publication_times_are_written_with_offset_seconds(self):
        for pub_date, shown in [("2026-03-01T08:15:30Z", "2026-03-01 8:15:30.0 +00:00:00"),
                                ("2026-12-31T23:05:09.250+08:00", "2026-12-31 23:05:09.25 +08:00:00"),
                                ("2024-02-29t00:00:00.000000001-05:30", "2024-02-29 0:00:00.000000001 -05:30:00"),
                                (None, "")]:
            with self.subTest(pub_date=pub_date):
                self.release("1.6.0", pub_date=pub_date)
                with self.host() as host:
                    self.assertEqual(self.check(host)["data"]["publishedAt"], shown)

    def test_the_build_tree_is_no_application_folder(self):
        # Without the override the executable's own folder counts, which has no version marker.
        self.release("1.6.0")
        with self.host() as host:
            data = self.check(host)["data"]
        self.assertTrue(data["hasUpdate"])
        self.assertFalse(data["canInstall"])

    def test_the_running_version_or_an_older_one_is_no_update(self):
        for version in (RUNNING, "1.4.9"):
            with self.subTest(version=version):
                self.release(version)
                with self.host(self.app) as host:
                    answer = self.check(host)
                self.assertEqual(answer, {"success": True, "data": {
                    "currentVersion": RUNNING, "latestVersion": RUNNING, "latestTag": "v" + RUNNING,
                    "releaseUrl": RELEASES, "releaseName": "Morvek v" + RUNNING, "publishedAt": "", "notes": "",
                    "hasUpdate": False, "canInstall": False}})

    def test_without_a_usable_manifest_the_latest_release_answers(self):
        full = {"tag_name": "vV1.2.0", "html_url": "https://example.test/r", "name": None,
                "published_at": "2026-01-02T03:04:05Z"}
        cases = [
            ("tag with both prefixes, null name", full, {
                "latestVersion": "1.2.0", "latestTag": "vV1.2.0", "releaseUrl": "https://example.test/r",
                "releaseName": None, "publishedAt": "2026-01-02T03:04:05Z", "hasUpdate": False}),
            ("newer tag, name from the tag", {"tag_name": "v1.6.0"}, {
                "latestVersion": "1.6.0", "latestTag": "v1.6.0", "releaseUrl": RELEASES, "releaseName": "v1.6.0",
                "publishedAt": "", "hasUpdate": True}),
            ("no tag", {"name": "x"}, {
                "latestVersion": "0.0.0", "latestTag": "v0.0.0", "releaseUrl": RELEASES, "releaseName": "x",
                "publishedAt": "", "hasUpdate": False}),
            ("not an object", [1, 2], {
                "latestVersion": "0.0.0", "latestTag": "v0.0.0", "releaseUrl": RELEASES, "releaseName": "0.0.0",
                "publishedAt": "", "hasUpdate": False}),
            ("a tag that is no text", {"tag_name": 7}, {
                "latestVersion": "0.0.0", "latestTag": 7, "releaseUrl": RELEASES, "releaseName": 7,
                "publishedAt": "", "hasUpdate": False}),
        ]
        manifests = [("unreachable", None), ("not JSON", "{"), ("no platform entry", {"version": "9.0.0", "platforms": {}})]
        with self.host(self.app) as host:
            for manifest_name, manifest in manifests:
                for name, release, expected in cases:
                    with self.subTest(manifest=manifest_name, release=name):
                        self.server.reset()
                        if manifest is not None:
                            self.server.serve("/latest.json", manifest)
                        self.server.serve(API_PATH, release)
                        data = self.check(host)["data"]
                        self.assertEqual(data, {"currentVersion": RUNNING, "canInstall": False, **expected})
                        self.assertNotIn("notes", data)
                        self.assertEqual(seen()[-1], (API_PATH, "morvek-update-checker"))

    def test_fallback_failures_answer_with_the_fetch_or_parse_text(self):
        with self.host(self.app) as host:
            self.server.serve(API_PATH, b"rate limited", status=403)
            self.assertEqual(self.check(host), {"success": False, "error": "GitHub 返回 HTTP 403"})
            self.server.serve(API_PATH, b"x" * (1024 * 1024 + 1))
            self.assertEqual(self.check(host), {"success": False, "error": "远程内容超过大小限制"})
            self.server.serve(API_PATH, b"<html>")
            answer = self.check(host)
            self.assertFalse(answer["success"])
            self.assertTrue(answer["error"].startswith("解析更新信息失败："), answer)

    def test_an_unusable_key_rejects_both_commands(self):
        with self.host(self.app, updatePubkey="bm90IGEga2V5") as host:
            for command in ("check_for_updates", "install_update"):
                line = host.call(command, timeout=30)
                self.assertTrue(line["error"].startswith("初始化更新器失败："), line)
        self.assertEqual(seen(), [])


class InstallTest(UpdateTestBase):
    def install(self, host, timeout=60):
        """Invokes install_update; returns (answer line or None when it restarted, progress, effects)."""
        ident = host.invoke("install_update")
        progress, effects = [], []
        while True:
            line = host.wait_for(lambda l: l.get("id") == ident or l.get("event") == "update-progress"
                                 or "effect" in l, timeout)
            if line.get("event") == "update-progress":
                progress.append(line["payload"])
            elif "effect" in line:
                effects.append(line)
                if line["effect"] == "restart":
                    return None, progress, effects
            else:
                return line, progress, effects

    def assert_unchanged(self, before):
        self.assertEqual(folder_snapshot(self.parent), before)

    def test_a_signed_update_replaces_the_folder_and_restarts(self):
        for mode in ("length", "chunked"):
            with self.subTest(mode=mode):
                self.setUp()
                data = self.release("1.6.0", mode=mode)
                with self.host(self.app) as host:
                    answer, progress, effects = self.install(host)
                    self.assertIsNone(answer)
                    self.assertEqual(effects, [{"effect": "restart", "value": os.path.join(self.app, "morvek")}])
                    self.assertTrue(progress)
                    self.assertEqual({p["phase"] for p in progress}, {"downloading"})
                    totals = {p["totalBytes"] for p in progress}
                    self.assertEqual(totals, {len(data)} if mode == "length" else {None})
                    downloaded = [p["downloadedBytes"] for p in progress]
                    self.assertEqual(downloaded, sorted(set(downloaded)))
                    self.assertEqual(downloaded[-1], len(data))
                with open(os.path.join(self.app, "VERSION")) as f:
                    self.assertEqual(f.read(), "1.6.0\n")
                with open(os.path.join(self.app, "resources", "data.txt")) as f:
                    self.assertEqual(f.read(), "new")
                self.assertTrue(os.access(os.path.join(self.app, "morvek"), os.X_OK))
                # The replaced folder waits beside it; nothing else is left.
                self.assertEqual(sorted(os.listdir(self.parent)), [".morvek.previous", "morvek"])
                with open(os.path.join(self.parent, ".morvek.previous", "VERSION")) as f:
                    self.assertEqual(f.read(), RUNNING + "\n")

    def test_the_new_version_removes_the_replaced_folder_once_started(self):
        make_app_folder(os.path.join(self.parent, ".morvek.previous"), "1.4.0")
        with self.host(self.app) as host:
            host.ok("get_app_path")
            deadline = time.monotonic() + 10
            while os.path.exists(os.path.join(self.parent, ".morvek.previous")) and time.monotonic() < deadline:
                time.sleep(0.05)
        self.assertEqual(os.listdir(self.parent), ["morvek"])

    def test_refused_updates_change_nothing(self):
        def tamper_comment(signature):
            text = base64.b64decode(signature).decode()
            lines = text.split("\n")
            lines[2] = lines[2].replace("1.6.0", "1.6.1")
            return b64("\n".join(lines).encode())

        evil = app_entries("1.6.0")
        cases = [
            ("signature of other bytes", None, "swap"),
            ("wrong key id", dict(key=self.other_key), None),
            ("tampered trusted comment", None, tamper_comment),
            ("legacy signature", dict(legacy=True), None),
            ("comment of an older version", dict(comment=release_comment("1.4.0")), None),
            ("comment of another platform", dict(comment=release_comment("1.6.0", "linux-aarch64")), None),
            ("marker of an older version", dict(entries=app_entries("1.4.0")), None),
            ("dot-dot entry", dict(entries=evil + [entry("../escaped", b"x")]), None),
            ("nested dot-dot", dict(entries=evil + [entry("resources/../../escaped", b"x")]), None),
            ("absolute entry", dict(entries=evil + [entry("/tmp/morvek-escaped", b"x")]), None),
            ("symbolic link", dict(entries=evil + [entry("resources/link", kind=tarfile.SYMTYPE, link="/etc")]), None),
            ("hard link", dict(entries=evil + [entry("resources/hard", kind=tarfile.LNKTYPE, link="VERSION")]), None),
            ("device", dict(entries=evil + [entry("resources/dev", kind=tarfile.CHRTYPE)]), None),
            ("set-id bit", dict(entries=evil + [entry("resources/suid", b"x", mode=0o4755)]), None),
            ("duplicate name", dict(entries=evil + [entry("resources/data.txt", b"again")]), None),
            ("no executable", dict(entries=app_entries("1.6.0")[1:]), None),
            ("truncated download", dict(mode="truncated"), None),
        ]
        expected_texts = {
            "wrong key id": "密钥 ID", "tampered trusted comment": "可信注释", "legacy signature": "旧的 minisign 格式",
            "comment of an older version": "版本 1.4.0", "comment of another platform": "平台",
            "marker of an older version": "版本标记", "dot-dot entry": "不安全的路径", "nested dot-dot": "不安全的路径",
            "absolute entry": "绝对路径", "symbolic link": "符号链接", "hard link": "硬链接", "device": "设备",
            "set-id bit": "set-id", "duplicate name": "重复", "no executable": "可执行文件",
            "truncated download": "下载更新包失败", "signature of other bytes": "签名校验失败",
        }
        for name, options, change in cases:
            with self.subTest(case=name):
                self.setUp()
                self.release("1.6.0", **(options or {}))
                if change == "swap":
                    # A valid signature of one archive served with another.
                    other = make_archive(os.path.join(self.case, "other.tar"), app_entries("1.6.0", marker="other"))
                    with open(other, "rb") as f:
                        self.server.serve("/download/morvek.tar", f.read())
                elif change is not None:
                    manifest = json.loads(Routes.routes["/latest.json"]["body"])
                    signature = manifest["platforms"]["linux-x86_64"]["signature"]
                    self.server.publish("1.6.0", change(signature))
                before = folder_snapshot(self.parent)
                with self.host(self.app) as host:
                    answer, _, effects = self.install(host)
                self.assertEqual(effects, [])
                self.assertIn("error", answer, answer)
                self.assertTrue(answer["error"].startswith("下载或安装更新失败："), answer)
                self.assertIn(expected_texts[name], answer["error"])
                self.assertFalse(os.path.exists(os.path.join(self.case, "escaped")))
                self.assertFalse(os.path.exists("/tmp/morvek-escaped"))
                self.assert_unchanged(before)

    def test_a_new_version_that_does_not_come_up_leaves_the_running_one_in_place(self):
        with open(os.environ["MORVEK_NEEDS_ABSENT_LIBRARY"], "rb") as f:
            needs_library = f.read()
        cases = [
            ("needs a library the machine lacks", needs_library,
             "退出码 127：", "error while loading shared libraries"),
            ("exits at start", b"#!/bin/sh\necho 'cannot open display' >&2\nexit 1\n",
             "退出码 1：", "cannot open display"),
            # A second launch hands over to the running instance and ends with 0: no proof.
            ("ends with 0 without a word", b"#!/bin/sh\nexit 0\n", "退出码 0", None),
            ("hangs before it is up", b"#!/bin/sh\nwhile :; do sleep 1; done\n", "2 秒内没有报告启动完成", None),
            ("says something else", b"#!/bin/sh\necho morvek-update-probe: down\nsleep 600\n",
             "2 秒内没有报告启动完成", None),
        ]
        for name, executable, reason, said in cases:
            with self.subTest(case=name):
                self.setUp()
                self.release("1.6.0", entries=app_entries("1.6.0", executable=executable))
                before = folder_snapshot(self.parent)
                with self.host(self.app, updateProbeSeconds=2) as host:
                    answer, progress, effects = self.install(host)
                    self.assertTrue(progress)
                    self.assertEqual(effects, [])
                    self.assertTrue(answer["error"].startswith("下载或安装更新失败：新版本 1.6.0 无法启动："), answer)
                    self.assertIn(reason, answer["error"])
                    if said:
                        self.assertIn(said, answer["error"])
                    # The running version goes on, and nothing of the probe is left running.
                    self.assertEqual(host.ok("get_app_path")["appVersion"], RUNNING)
                    self.assertEqual(processes_running_from(os.path.realpath(self.parent)), [])
                self.assert_unchanged(before)

    def test_the_host_ends_at_once_after_an_answer_held_for_the_restart(self):
        self.release("1.6.0")
        host = self.host(self.app)
        answer, _, effects = self.install(host)
        self.assertIsNone(answer)
        # The held call is never answered: the host's end does not wait for it.
        self.assertEqual(host.close(timeout=10), 0)

    def test_a_second_install_while_one_runs_is_refused_and_the_original_kept(self):
        pause = threading.Event()
        self.release("1.6.0", mode="paused", pause=pause)
        try:
            with self.host(self.app) as host:
                first = host.invoke("install_update")
                host.wait_for(lambda l: l.get("event") == "update-progress", 30)
                second = host.call("install_update", timeout=30)
                self.assertEqual(second, {"id": second["id"],
                                          "error": "下载或安装更新失败：已有一个更新正在安装，请等待它完成。"})
                pause.set()
                host.wait_for(lambda l: l.get("effect") == "restart", 60)
                third = host.call("install_update", timeout=30)
                self.assertTrue(third["error"].startswith("下载或安装更新失败："), third)
                self.assertEqual([l for l in host.stdout_lines if l.get("id") == first], [])
        finally:
            pause.set()
        self.assertEqual(sorted(os.listdir(self.parent)), [".morvek.previous", "morvek"])
        with open(os.path.join(self.parent, ".morvek.previous", "VERSION")) as f:
            self.assertEqual(f.read(), RUNNING + "\n")

    def test_installed_modes_follow_the_replaced_folder_and_drop_shared_write_whatever_the_umask(self):
        os.chmod(self.app, 0o751)
        os.chmod(os.path.join(self.app, "resources"), 0o750)
        entries = [entry("morvek", program("echo new"), 0o777),
                   entry("resources/", kind=tarfile.DIRTYPE, mode=0o777),
                   entry("resources/data.txt", b"new", 0o666),
                   entry("resources/added/", kind=tarfile.DIRTYPE, mode=0o777),
                   entry("resources/added/private/", kind=tarfile.DIRTYPE, mode=0o500),
                   entry("resources/added/tool", b"x", 0o775),
                   entry("VERSION", b"1.6.0\n", 0o600)]
        self.release("1.6.0", entries=entries)
        before = os.umask(0o077)
        try:
            host = self.host(self.app)
        finally:
            os.umask(before)
        with host:
            answer, _, _ = self.install(host)
            self.assertIsNone(answer)
        expected = {"": 0o751, "resources": 0o750, "resources/added": 0o755, "resources/added/private": 0o700,
                    "morvek": 0o755, "resources/data.txt": 0o644, "resources/added/tool": 0o755, "VERSION": 0o600}
        for name, mode in expected.items():
            with self.subTest(entry=name):
                self.assertEqual(oct(os.stat(os.path.join(self.app, name)).st_mode & 0o7777), oct(mode))

    def test_a_download_that_receives_nothing_fails_after_the_stall_limit(self):
        pause = threading.Event()
        self.release("1.6.0", mode="paused", pause=pause)
        before = folder_snapshot(self.parent)
        try:
            with self.host(self.app, updateStallSeconds=2) as host:
                started = time.monotonic()
                answer, progress, effects = self.install(host, timeout=25)
                self.assertLess(time.monotonic() - started, 25)
        finally:
            pause.set()
        self.assertEqual(effects, [])
        self.assertTrue(progress)
        self.assertTrue(answer["error"].startswith("下载或安装更新失败：下载更新包失败："), answer)
        self.assert_unchanged(before)

    def test_a_version_put_back_after_a_failed_restart_tells_why(self):
        why = "无法启动新版本 /opt/morvek/morvek：Exec format error"
        with self.host(self.app, env={"MORVEK_UPDATE_FAILURE": why}) as host:
            request = host.answer_request("message", "ok")
        self.assertEqual(request["options"]["title"], "更新失败")
        self.assertEqual(request["options"]["level"], "error")
        self.assertEqual(request["options"]["message"], f"{why}。已恢复原来的版本 {RUNNING}。")
        with self.host(self.app) as host:
            host.ok("get_app_path")
            time.sleep(0.3)
            self.assertEqual([l for l in host.stdout_lines if "request" in l], [])

    def test_no_newer_version_or_an_unreadable_manifest_rejects_before_any_download(self):
        with self.host(self.app) as host:
            self.release(RUNNING)
            self.assertEqual(host.call("install_update", timeout=30)["error"], "当前已经是最新版本。")
            self.server.reset()
            line = host.call("install_update", timeout=30)
            self.assertTrue(line["error"].startswith("检查签名更新失败："), line)
        self.assertNotIn("/download/morvek.tar", [path for path, _ in Routes.seen])

    def test_an_application_folder_that_cannot_be_replaced_is_refused_before_downloading(self):
        self.release("1.6.0")
        no_marker = os.path.join(self.case, "plain")
        shutil.copytree(self.app, no_marker)
        os.remove(os.path.join(no_marker, "VERSION"))
        for name, folder in (("no version marker", no_marker), ("unwritable parent", self.app)):
            with self.subTest(case=name):
                Routes.seen = []
                before = folder_snapshot(self.case)
                undo = None
                if name == "unwritable parent":
                    undo = lock_folder(self.parent)
                    if undo is None:
                        self.skipTest("this file system cannot make a folder unwritable for the superuser")
                try:
                    with self.host(folder) as host:
                        self.assertFalse(host.ok("check_for_updates", timeout=30)["data"]["canInstall"])
                        line = host.call("install_update", timeout=30)
                finally:
                    if undo:
                        undo()
                self.assertTrue(line["error"].startswith("下载或安装更新失败："), line)
                self.assertNotIn("/download/morvek.tar", [path for path, _ in Routes.seen])
                self.assertEqual({k: v for k, v in folder_snapshot(self.case).items() if not k.startswith("data")},
                                 {k: v for k, v in before.items() if not k.startswith("data")})


def processes_running_from(folder):
    """The processes whose command line names something inside `folder`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                words = f.read().decode(errors="replace").split("\0")
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if state != "Z" and any(word.startswith(folder + os.sep) for word in words):
            found.append(pid)
    return found


def ended_pid():
    """A process id that was just in use and whose process has ended."""
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


class LeftoverTest(UpdateTestBase):
    """What writes and updates killed midway left, removed at the next start."""

    def plant(self):
        dead, alive = ended_pid(), os.getpid()
        data = os.path.join(self.case, "data")
        self.gone = [os.path.join(data, f".settings.json.{dead}.1767225600000000001.tmp"),
                     os.path.join(data, "plugins", f".state.json.{dead}.2.tmp"),
                     os.path.join(data, "plugin-data", "feishu", f".feishu_import_config.json.{dead}.3.tmp"),
                     os.path.join(data, "runtime", "stops", f".token.stop.{dead}.4.tmp")]
        self.kept = [os.path.join(data, f".settings.json.{alive}.5.tmp"),
                     # Temporaries of Markdown documents, in the data folder or beside the user's notes.
                     os.path.join(data, f".note.md.{dead}.6.tmp"),
                     os.path.join(self.case, "notes", f".note.md.{dead}.7.tmp"),
                     os.path.join(data, "plugin-data", "feishu", "nested", f".deep.json.{dead}.8.tmp")]
        for path in self.gone + self.kept:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("{}")
        self.update_folders = [os.path.join(self.parent, ".morvek.update-0123456789abcdef"),
                               os.path.join(self.parent, ".morvek.probe-fedcba9876543210")]
        for folder in self.update_folders:
            make_app_folder(folder, "1.6.0")
        # Not this application's, or not a name the updater gives.
        self.foreign = [os.path.join(self.parent, ".other.update-0123456789abcdef"),
                        os.path.join(self.parent, ".morvek.update-mine")]
        for folder in self.foreign:
            os.makedirs(folder)

    def wait_gone(self, paths):
        deadline = time.monotonic() + 15
        while any(os.path.exists(p) for p in paths) and time.monotonic() < deadline:
            time.sleep(0.05)

    def test_dead_writers_temporaries_and_interrupted_update_folders_go_at_start(self):
        self.plant()
        with self.host(self.app) as host:
            host.ok("get_app_path")
            self.wait_gone(self.gone + self.update_folders)
        for path in self.gone + self.update_folders:
            self.assertFalse(os.path.exists(path), path)
        for path in self.kept + self.foreign:
            self.assertTrue(os.path.exists(path), path)

    def test_update_folders_stay_while_an_update_holds_the_lock(self):
        self.plant()
        parent = os.open(self.parent, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(parent, fcntl.LOCK_EX)
            with self.host(self.app) as host:
                host.ok("get_app_path")
                # The data folder is swept after the updater's folders: once it is clean, the
                # updater's were passed over.
                self.wait_gone(self.gone)
                for path in self.gone:
                    self.assertFalse(os.path.exists(path), path)
                for path in self.update_folders:
                    self.assertTrue(os.path.exists(path), path)
        finally:
            os.close(parent)


class InstallWithTasksTest(UpdateTestBase):
    def setUp(self):
        super().setUp()
        provider = os.path.join(self.case, "data", "providers", "waiter")
        os.makedirs(provider)
        with open(os.path.join(provider, "provider.json"), "w", encoding="utf-8") as f:
            json.dump({"schemaVersion": 1, "id": "waiter", "name": "等待", "title": "等待任务", "description": "等待",
                       "type": "automation", "group": "export", "trustLevel": "local", "status": "stable",
                       "capabilities": {}, "script": "main.py", "fields": [],
                       "actions": [{"id": "run", "label": "运行", "kind": "export"}]}, f, ensure_ascii=False)
        with open(os.path.join(provider, "main.py"), "w") as f:
            f.write(WAITING_SCRIPT)
        self.release_file = os.path.join(self.case, "release-task")

    def start_task(self, host):
        answer = host.ok("get_provider_manifests", timeout=30)
        script = next(p["script"] for p in answer["providers"] if p["id"] == "waiter")
        ident = host.invoke("run_python_command", {"command": script, "args": ["--release", self.release_file],
                                                   "options": {"task_id": "t-1"}})
        host.wait_for(lambda l: l.get("event") == "python-process-state" and l["payload"].get("running"), 30)
        return ident

    def finish_task(self, host, ident):
        with open(self.release_file, "w"):
            pass
        return host.wait_for(lambda l: l.get("id") == ident, 30)

    def test_no_run_starts_between_the_exchange_and_the_restart(self):
        self.release("1.6.0")
        with self.host(self.app) as host:
            answer = host.ok("get_provider_manifests", timeout=30)
            script = next(p["script"] for p in answer["providers"] if p["id"] == "waiter")
            ident = host.invoke("install_update")
            host.wait_for(lambda l: l.get("effect") == "restart", 60)
            run = host.ok("run_python_command", {"command": script, "args": ["--release", self.release_file]})
            self.assertEqual((run["success"], run["error"]), (False, "已有任务正在运行，请先停止当前任务或等待完成。"))
            # The install's own call stays open: the process it asked for would be gone.
            time.sleep(0.5)
            self.assertEqual([line for line in host.stdout_lines if line.get("id") == ident], [])

    def test_a_running_task_is_answered_and_nothing_is_fetched(self):
        self.release("1.6.0")
        before = folder_snapshot(self.parent)
        with self.host(self.app) as host:
            ident = self.start_task(host)
            self.assertEqual(host.ok("install_update", timeout=30), {"success": False, "error": TASK_RUNNING})
            self.finish_task(host, ident)
        self.assertEqual(Routes.seen, [])
        self.assertEqual(folder_snapshot(self.parent), before)

    def test_a_task_started_during_the_download_wins_and_the_download_is_discarded(self):
        pause = threading.Event()
        self.release("1.6.0", mode="paused", pause=pause)
        before = folder_snapshot(self.parent)
        with self.host(self.app) as host:
            install = host.invoke("install_update")
            host.wait_for(lambda l: l.get("event") == "update-progress", 30)
            task = self.start_task(host)
            pause.set()
            answer = host.wait_for(lambda l: l.get("id") == install, 30)
            self.assertEqual(answer["ok"], {"success": False, "error": TASK_RUNNING})
            self.assertTrue(self.finish_task(host, task)["ok"]["success"])
        self.assertEqual(folder_snapshot(self.parent), before)


if __name__ == "__main__":
    unittest.main()
