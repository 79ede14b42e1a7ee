"""Starts grandchildren that sleep, reports their ids, and never looks at its stop marker."""
import json
import subprocess
import sys
import time

children = [subprocess.Popen([sys.executable, "-c", "import time; time.sleep(600)"]) for _ in range(2)]
print("pids " + json.dumps([child.pid for child in children]), flush=True)
while True:
    time.sleep(1)
