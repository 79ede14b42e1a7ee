"""Prints lines carrying the time each was printed, on request through its input."""
import sys
import time

for line in sys.stdin:
    if line.strip() == "quit":
        break
    print(f"tick {time.time_ns()}", flush=True)
