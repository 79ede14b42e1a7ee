"""Writes a given number of MiB of lines, optionally followed by a task result, and exits."""
import json
import sys

mib = int(sys.argv[1])
prefix = sys.argv[2] if len(sys.argv) > 2 else "x"
code = int(sys.argv[3]) if len(sys.argv) > 3 else 0
line = (prefix + "." * 1023)[:1023].encode() + b"\n"
out = sys.stdout.buffer
block = line * 1024
for _ in range(mib):
    out.write(block)
if code == 0:
    out.write(json.dumps({"kind": "morvek.result", "schemaVersion": 1, "end": True}).encode() + b"\n")
out.flush()
sys.exit(code)
