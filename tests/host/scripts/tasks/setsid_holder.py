"""Leaves behind a grandchild in a session of its own that holds the output pipes open."""
import json
import os
import subprocess
import sys

holder = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(600)"], start_new_session=True)
with open(os.environ["HOLDER_PID_FILE"], "w", encoding="utf-8") as out:
    out.write(str(holder.pid))
print(json.dumps({"kind": "morvek.result", "schemaVersion": 1, "holder": holder.pid}))
