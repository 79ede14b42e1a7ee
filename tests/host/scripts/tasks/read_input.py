"""Echoes each line of its input until "quit" or the end of input, then reports the lines."""
import json
import sys

lines = []
quit_seen = False
print("waiting for input", flush=True)
for line in sys.stdin:
    line = line.rstrip("\n")
    if line == "quit":
        quit_seen = True
        break
    lines.append(line)
    print("got " + json.dumps(line), flush=True)
print(json.dumps({"kind": "morvek.result", "schemaVersion": 1, "lines": lines, "quit": quit_seen}))
