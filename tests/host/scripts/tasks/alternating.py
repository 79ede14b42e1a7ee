"""Writes lines to standard output and standard error in turn, each text apart from its line feed."""
import sys
import time

for i in range(20):
    for stream, name in ((sys.stdout, "out"), (sys.stderr, "err")):
        stream.write(f"{name}-{i}")
        stream.flush()
        time.sleep(0.005)
    for stream in (sys.stdout, sys.stderr):
        stream.write("\n")
        stream.flush()
