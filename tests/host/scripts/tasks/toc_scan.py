"""A table-of-contents scan: two plain lines, then the result as a pretty-printed object."""
import json
import sys

print("scanning")
print("[1/1] found 2 documents")
print(json.dumps({"kind": "morvek.result", "schemaVersion": 1, "items": [{"title": "a"}, {"title": "b"}]}, indent=2))
if "--trailing-line" in sys.argv:
    print("done")
