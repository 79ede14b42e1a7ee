"""Writes a three-byte character in two reads, with a pause longer than a partial line waits."""
import sys
import time

out = sys.stdout.buffer
out.write(b"a\xe4\xb8")
out.flush()
time.sleep(0.3)
out.write(b"\xad\n")
out.write(b"bad \xff byte\n")
out.flush()
