"""Writes the standard output and error given in its environment, then exits with the code."""
import os
import sys

sys.stdout.buffer.write(os.environ.get("EMIT_STDOUT", "").encode("utf-8"))
sys.stdout.buffer.flush()
sys.stderr.buffer.write(os.environ.get("EMIT_STDERR", "").encode("utf-8"))
sys.stderr.buffer.flush()
sys.exit(int(os.environ.get("EMIT_EXIT", "0")))
