"""Reports what the script sees: its environment, working folder and arguments."""
import json
import os
import sys

print("looking around")
print(json.dumps({
    "kind": "morvek.result",
    "schemaVersion": 1,
    "env": dict(os.environ),
    "cwd": os.getcwd(),
    "argv": sys.argv[1:],
}))
