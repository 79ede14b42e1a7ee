"""Prints a given number of short lines as fast as it can."""
import sys

count = int(sys.argv[1])
out = sys.stdout
for i in range(count):
    out.write(f"line {i} of the throughput run\n")
