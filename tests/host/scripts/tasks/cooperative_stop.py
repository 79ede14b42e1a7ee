"""Works until its stop marker appears, then reports the marker's content and ends normally."""
import json
import os
import time

stop_file = os.environ["MORVEK_STOP_FILE"]
print("marker present at start:", os.path.exists(stop_file), flush=True)
print("working", flush=True)
while not os.path.exists(stop_file):
    time.sleep(0.02)
with open(stop_file, encoding="utf-8") as marker:
    content = marker.read()
print(json.dumps({"kind": "morvek.result", "schemaVersion": 1, "marker": content}))
