"""Prints a line, then redraws a progress bar with carriage returns: FRAMES frames, one every
INTERVAL milliseconds, and never a line feed until the bar is full."""
import sys
import time

frames = int(sys.argv[1])
interval = int(sys.argv[2]) / 1000
out = sys.stdout
out.write("ready\n")
out.flush()
for i in range(frames + 1):
    done = i * 20 // frames
    out.write(f"\r[{'#' * done}{' ' * (20 - done)}] {i * 100 // frames:3d}%")
    out.flush()
    if i < frames:
        time.sleep(interval)
out.write("\ndone\n")
out.flush()
