"""Writes a given number of MiB of three-byte characters without a line feed, after an
optional first line (any argument but --scan-toc), and exits."""
import sys

mib = int(sys.argv[1])
first = [a for a in sys.argv[2:] if a != "--scan-toc"]
out = sys.stdout.buffer
if first:
    out.write(first[0].encode() + b"\n")
block = "进度".encode() * (1024 * 1024 // 6)
left = mib * 1024 * 1024
while left > 0:
    piece = block[:left - left % 3] if left < len(block) else block
    if not piece:
        break
    out.write(piece)
    left -= len(piece)
out.flush()
