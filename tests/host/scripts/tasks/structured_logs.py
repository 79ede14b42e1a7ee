"""Writes structured log lines: valid, invalid, too long, and a last one without line feed."""
import sys

out = sys.stdout.buffer
out.write(b'@@MORVEK_LOG@@{"event": "start"}\r\n')
out.write(b"@@MORVEK_LOG@@ not json\n")
out.write(b"@@MORVEK_LO\n")
out.write(b'  @@MORVEK_LOG@@{"event": "indented"}\n')
out.write(b"@@MORVEK_LOG@@" + b"x" * (2 * 1024 * 1024))
out.write(b"\n")
out.write(b'@@MORVEK_LOG@@{"event": "after"}\n')
out.write(b'@@MORVEK_LOG@@{"event": "last"}')
out.flush()
