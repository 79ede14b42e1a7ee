"""The headless host's standard input with big lines: twenty lines of 1 MiB, and one line of
64 MiB, each sent at once to a fresh host; the time from the first byte sent to the last answer
read, the processor time the host spent meanwhile (the figure that holds on a busy machine,
where the time on the clock is mostly waiting for a processor), and the host's peak resident
memory beside its size before the input and beside the line.
The lines name a command the host does not have, so that what is measured is the reading and
parsing of the line, not a command's work. It reports; it never fails.

Usage: headless_input_bench.py --headless PATH --resources DIR [--rounds N]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import threading
import time

MIB = 1024 * 1024


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    """User and system time of the process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def command_line(ident, size):
    """One command line of exactly `size` bytes with its line feed; its text is mixed
    ASCII and Chinese, as a document sent to the host is."""
    head = json.dumps({"id": ident, "cmd": "bench_no_such_command", "args": {"content": ""}}, ensure_ascii=False)
    head = head[:-3]  # up to the opening quote of the content
    tail = '"}}\n'
    room = size - len(head.encode()) - len(tail)
    unit = "墨维克 Morvek 文档 document\\n".encode()
    text = (unit * (room // len(unit) + 1))[:room]
    # Never cut inside a character or an escape.
    while text and (text[-1] & 0xC0 == 0x80 or text[-1] >= 0xC0 or text.endswith(b"\\")):
        text = text[:-1]
    text += b" " * (room - len(text))
    return head.encode() + text + tail.encode()


def one_round(options, lines):
    scratch = tempfile.mkdtemp(prefix="morvek-input-bench-")
    try:
        host = subprocess.Popen([options.headless, "--resources", options.resources], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                env=dict(os.environ, MORVEK_USER_DATA_DIR=os.path.join(scratch, "data")))
        if json.loads(host.stdout.readline()) != {"ready": True}:
            raise RuntimeError("the host did not start")
        before = status_kib(host.pid, "VmHWM")
        data = b"".join(lines)
        cpu_before = cpu_seconds(host.pid)
        started = time.monotonic()
        writer = threading.Thread(target=lambda: (host.stdin.write(data), host.stdin.flush()))
        writer.start()
        for _ in lines:
            answer = json.loads(host.stdout.readline())
            if "id" not in answer:
                raise RuntimeError(f"not an answer: {answer}")
        elapsed = time.monotonic() - started
        cpu = cpu_seconds(host.pid) - cpu_before
        writer.join()
        peak = status_kib(host.pid, "VmHWM")
        host.stdin.close()
        host.wait(timeout=30)
        return elapsed, cpu, before / 1024, peak / 1024
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--headless", required=True)
    parser.add_argument("--resources", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()
    scenarios = [("twenty 1 MiB lines", [command_line(i, MIB) for i in range(1, 21)], MIB, 0.3),
                 ("one 64 MiB line", [command_line(1, 64 * MIB)], 64 * MIB, 1.0)]
    for name, lines, line_bytes, goal in scenarios:
        rounds = [one_round(options, lines) for _ in range(options.rounds)]
        elapsed = statistics.median(r[0] for r in rounds)
        cpu = statistics.median(r[1] for r in rounds)
        before = statistics.median(r[2] for r in rounds)
        peak = statistics.median(r[3] for r in rounds)
        line_mib = line_bytes / MIB
        print(f"{name}: {elapsed:.3f} s on the clock, {cpu:.3f} s of processor time (goal {goal} s), peak {peak:.0f} MiB, "
              f"{before:.0f} MiB before the input: {(peak - before) / line_mib:.2f} x the line beyond it, "
              f"{peak / line_mib:.2f} x the line in all (goal at most 3 x for the long line)")


if __name__ == "__main__":
    main()
