"""Starts a background process that keeps running, and ends at once."""
import json
import subprocess
import sys

child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(600)"])
print(json.dumps({"kind": "morvek.result", "schemaVersion": 1, "background": child.pid}))
