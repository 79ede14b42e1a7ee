"""Starts three processes that leave the script's process group: a grandchild in a session of
its own, a daemon that forked twice (its parent is gone) and a child in a group of its own.
Writes their ids, one object, to PIDS_FILE, then, by its first argument:
  end          ends at once with a task result;
  stop         ends with a task result once its stop marker appears;
  ignore-stop  never ends on its own."""
import json
import os
import subprocess
import sys
import time

SLEEP = [sys.executable, "-c", "import time\nwhile True: time.sleep(1)"]

session = subprocess.Popen(SLEEP, start_new_session=True)
group = subprocess.Popen(SLEEP, process_group=0)

read_end, write_end = os.pipe()
middle = os.fork()
if middle == 0:
    daemon = os.fork()
    if daemon == 0:
        os.setsid()
        os.execv(SLEEP[0], SLEEP)
    os.write(write_end, str(daemon).encode())
    os._exit(0)
os.close(write_end)
daemon = int(os.read(read_end, 64).decode())
os.waitpid(middle, 0)

pids = {"script": os.getpid(), "session": session.pid, "group": group.pid, "daemon": daemon}
with open(os.environ["PIDS_FILE"] + ".part", "w", encoding="utf-8") as out:
    json.dump(pids, out)
os.rename(os.environ["PIDS_FILE"] + ".part", os.environ["PIDS_FILE"])
print("started", flush=True)

mode = sys.argv[1] if len(sys.argv) > 1 else "end"
if mode == "stop":
    while not os.path.exists(os.environ["MORVEK_STOP_FILE"]):
        time.sleep(0.02)
elif mode == "ignore-stop":
    while True:
        time.sleep(1)
print(json.dumps({"kind": "morvek.result", "schemaVersion": 1, "pids": pids}))
