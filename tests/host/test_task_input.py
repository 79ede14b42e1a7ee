"""Input for a running script through the headless host: input that the script never reads
holds no command thread, so state and stop still answer at once, and every input call is
answered in the end."""
import json
import os
import shutil
import tempfile
import unittest

from headless import SOURCE_DIR, Headless
from host_files import provider_definition, write

# Never reads its input; ends with a result once its stop marker appears.
COOPERATIVE_STOP = os.path.join(SOURCE_DIR, "tests", "host", "scripts", "tasks", "cooperative_stop.py")
NOT_READING = "任务脚本没有读取输入，等待写入的输入已达上限，本次输入未发送。"


class UnreadInput(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="morvek-task-input-")
        self.data = os.path.join(self.dir, "data")
        folder = os.path.join(self.data, "providers", "no-reader")
        write(os.path.join(folder, "provider.json"),
              json.dumps(provider_definition("no-reader", "main.py"), ensure_ascii=False))
        shutil.copy(COOPERATIVE_STOP, os.path.join(folder, "main.py"))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def answer(self, host, ident, timeout):
        return host.wait_for(lambda l: l.get("id") == ident and ("ok" in l or "error" in l), timeout)

    def test_twenty_unread_inputs_leave_stop_and_state_answering(self):
        with Headless(data_dir=self.data) as host:
            run = host.invoke("run_python_command", {"command": "provider:no-reader:main.py", "args": []})
            host.wait_for(lambda l: l.get("event") == "python-log" and "working" in str(l.get("payload")),
                          timeout=30)
            megabyte = "输" * (1024 * 1024 // 3)
            inputs = [host.invoke("send_python_input", {"text": megabyte}) for _ in range(20)]

            # More than the command pool has threads: none of them may be waiting on the pipe.
            state = host.ok("get_python_process_state", timeout=10)
            self.assertTrue(state["running"], state)
            stop = host.ok("stop_python_process", timeout=10)
            self.assertEqual(stop, {"success": True, "stopping": True, "cooperative": True})

            result = self.answer(host, run, 30)["ok"]
            self.assertEqual(result["error"], "任务已由用户停止。")
            self.assertEqual(result["code"], 130)
            self.assertEqual(result["data"]["stopped"], True)

            answers = [self.answer(host, ident, 10)["ok"] for ident in inputs]
            self.assertTrue(all(a["success"] is False and a["stopping"] is False for a in answers), answers)
            refused = [a for a in answers if a["error"] == NOT_READING]
            # The bound holds a few calls waiting; the rest are refused at once.
            self.assertGreater(len(refused), 0)
            self.assertLess(len(refused), 20)
            # Nothing waits any more: a new input finds no task.
            self.assertEqual(host.ok("send_python_input", {"text": "x"})["error"], "没有正在等待输入的任务")


if __name__ == "__main__":
    unittest.main()
