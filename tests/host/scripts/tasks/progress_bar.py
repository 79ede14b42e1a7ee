"""Prints a line, then redraws a progress bar with carriage returns: FRAMES frames, one every
INTERVAL milliseconds, and never a line feed until the bar is full. With --after-first-frame
FILE it draws no further frame until FILE exists (a minute at most): the reader of the first
frame says so by making FILE; without it the bar ends with a complaint instead of "done"."""
import os
import sys
import time

frames = int(sys.argv[1])
interval = int(sys.argv[2]) / 1000
seen = sys.argv[sys.argv.index("--after-first-frame") + 1] if "--after-first-frame" in sys.argv else None
out = sys.stdout
out.write("ready\n")
out.flush()
for i in range(frames + 1):
    done = i * 20 // frames
    out.write(f"\r[{'#' * done}{' ' * (20 - done)}] {i * 100 // frames:3d}%")
    out.flush()
    if i == 0 and seen:
        deadline = time.monotonic() + 60
        while not os.path.exists(seen) and time.monotonic() < deadline:
            time.sleep(0.02)
        if not os.path.exists(seen):
            out.write("\nthe first frame never reached the reader\n")
            out.flush()
            sys.exit(1)
    if i < frames:
        time.sleep(interval)
out.write("\ndone\n")
out.flush()
