"""Writes a given number of MiB to standard output and as much to standard error."""
import sys

mib = int(sys.argv[1])
block = (b"." * 1023 + b"\n") * 1024
for _ in range(mib):
    sys.stdout.buffer.write(block)
    sys.stderr.buffer.write(block)
sys.stdout.buffer.flush()
sys.stderr.buffer.flush()
