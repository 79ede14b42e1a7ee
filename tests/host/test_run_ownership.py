"""A run owns every process it starts, also when its host is killed: the script, a grandchild
in a session of its own, a daemon that forked twice, a child in a group of its own, and the
keeper between the host and the script all end with the host.

This process becomes the subreaper of whatever its children leave, so that nothing escapes to
PID 1 (which does not reap here); "gone" is judged by /proc state, never by kill(pid, 0)."""
import ctypes
import json
import os
import shutil
import signal
import tempfile
import time
import unittest

from headless import SOURCE_DIR, Headless
from host_files import provider_definition, write

ESCAPEES = os.path.join(SOURCE_DIR, "tests", "host", "scripts", "tasks", "escapees.py")


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def process_gone(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return True
    return text[text.rfind(")") + 2] in "ZX"


def wait_until(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


def children_of(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children", encoding="utf-8") as f:
            found += [int(child) for child in f.read().split()]
    return found


def command_name(pid):
    with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
        return f.read().strip()


def reap_orphans():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


class HostKilled(unittest.TestCase):
    def setUp(self):
        become_subreaper()
        self.dir = tempfile.mkdtemp(prefix="morvek-ownership-")
        self.data = os.path.join(self.dir, "data")
        self.pids_file = os.path.join(self.dir, "pids.json")
        folder = os.path.join(self.data, "providers", "escapees")
        write(os.path.join(folder, "provider.json"),
              json.dumps(provider_definition("escapees", "main.py"), ensure_ascii=False))
        shutil.copy(ESCAPEES, os.path.join(folder, "main.py"))
        self.left = []

    def tearDown(self):
        for pid in self.left:
            if not process_gone(pid):
                os.kill(pid, signal.SIGKILL)
        wait_until(lambda: all(process_gone(pid) for pid in self.left), 5)
        reap_orphans()
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_every_process_of_the_run_ends_with_a_killed_host(self):
        host = Headless(data_dir=self.data, env={"PIDS_FILE": self.pids_file})
        try:
            ident = host.invoke("run_python_command", {"command": "provider:escapees:main.py",
                                                       "args": ["ignore-stop"], "options": {"taskId": "t-1"}})
            self.assertTrue(wait_until(lambda: os.path.exists(self.pids_file), 30),
                            f"the run did not start: {ident}")
            with open(self.pids_file, encoding="utf-8") as f:
                pids = json.load(f)
            keepers = [pid for pid in children_of(host.process.pid) if command_name(pid) == "morvek-keeper"]
            self.assertEqual(len(keepers), 1, "one keeper between the host and the script")
            pids["keeper"] = keepers[0]
            self.left = list(pids.values())
            self.assertFalse([name for name, pid in pids.items() if process_gone(pid)])

            host.process.kill()
            host.process.wait(timeout=10)
            self.assertTrue(wait_until(lambda: all(process_gone(pid) for pid in pids.values()), 5),
                            {name: not process_gone(pid) for name, pid in pids.items()})
        finally:
            host.close()


if __name__ == "__main__":
    unittest.main()
