"""Drives morvek-headless over its JSON-lines protocol, for host tests."""
import json
import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time

HEADLESS = os.environ.get("MORVEK_HEADLESS", "morvek-headless")
SOURCE_DIR = os.environ.get("MORVEK_TEST_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
# A headless host that trusts the built-in plugins of tests/fixtures/providers/builtin.
FIXTURE_HOST = os.environ.get("MORVEK_HEADLESS_FIXTURES") or os.path.join(
    os.path.dirname(HEADLESS), "morvek-headless-fixtures")
# What AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer write first when a host
# built with them finds a fault. A fault found at exit would change no answer, so a test
# fails on the report itself.
SANITIZER_REPORT = re.compile(r"^==\d+==ERROR: \w+Sanitizer|^\S+:\d+:\d+: runtime error: ", re.MULTILINE)


def sanitizer_report(stderr):
    """The sanitizer report in this standard error of a host, or None."""
    found = SANITIZER_REPORT.search(stderr)
    return stderr[found.start():] if found else None


class Headless:
    """One host process. Lines it writes are sorted into answers, events, requests and effects."""

    def __init__(self, data_dir=None, resources=None, settings=None, env=None, wait_ready=True):
        self._scratch = tempfile.mkdtemp(prefix="morvek-host-")
        self.data_dir = data_dir or os.path.join(self._scratch, "data")
        if resources is None:
            resources = os.path.join(self._scratch, "resources")
            shutil.copytree(os.path.join(SOURCE_DIR, "resources"), resources)
        self.resources = resources
        args = [HEADLESS, "--resources", resources]
        if settings is not None:
            path = os.path.join(self._scratch, "settings.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(settings, f)
            args += ["--settings", path]
        full_env = dict(os.environ)
        full_env["MORVEK_USER_DATA_DIR"] = self.data_dir
        full_env.update(env or {})
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=full_env)
        self.lines = queue.Queue()
        self.stdout_lines = []
        self._next_id = 1
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        # Drained all along, so that a long report at exit never fills the pipe and stalls the host.
        self._stderr_chunks = []
        self._stderr_reader = threading.Thread(target=self._drain_stderr, daemon=True)
        self._stderr_reader.start()
        self.ready = False
        if wait_ready:
            self.wait_for(lambda line: line.get("ready") is True, timeout=20)
            self.ready = True

    def _read(self):
        for raw in self.process.stdout:
            line = json.loads(raw)
            self.stdout_lines.append(line)
            self.lines.put(line)
        self.lines.put(None)

    def _drain_stderr(self):
        while chunk := self.process.stderr.read1(65536):
            self._stderr_chunks.append(chunk)

    def send(self, line):
        self.process.stdin.write((json.dumps(line, ensure_ascii=False) + "\n").encode("utf-8"))
        self.process.stdin.flush()

    def invoke(self, cmd, args=None):
        """Sends one command and returns its id."""
        ident = self._next_id
        self._next_id += 1
        message = {"id": ident, "cmd": cmd}
        if args is not None:
            message["args"] = args
        self.send(message)
        return ident

    def wait_for(self, predicate, timeout=10):
        """Returns the first line (from now on) that satisfies predicate; other lines are kept."""
        deadline = time.monotonic() + timeout
        held = []
        try:
            while True:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError("no matching line from morvek-headless")
                try:
                    line = self.lines.get(timeout=remaining)
                except queue.Empty:
                    continue
                if line is None:
                    raise EOFError("morvek-headless ended: " + self.stderr_text())
                if predicate(line):
                    return line
                held.append(line)
        finally:
            for line in held:
                self.lines.put(line)

    def call(self, cmd, args=None, timeout=10):
        """Invokes and waits for the answer line: {"id", "ok"} or {"id", "error"}."""
        ident = self.invoke(cmd, args)
        return self.wait_for(lambda line: line.get("id") == ident and ("ok" in line or "error" in line), timeout)

    def ok(self, cmd, args=None, timeout=10):
        line = self.call(cmd, args, timeout)
        if "error" in line:
            raise AssertionError(f"{cmd} was rejected: {line['error']}")
        return line["ok"]

    def answer_request(self, kind, result, timeout=10):
        """Waits for a dialog request of this kind and answers it; returns the request."""
        request = self.wait_for(lambda line: line.get("request") == kind, timeout)
        self.send({"rid": request["rid"], "result": result})
        return request

    def close(self, timeout=10):
        if self.process.stdin and not self.process.stdin.closed:
            try:
                self.process.stdin.close()
            except BrokenPipeError:
                pass
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        self._reader.join(timeout=5)
        shutil.rmtree(self._scratch, ignore_errors=True)
        report = sanitizer_report(self.stderr_text())
        if report:
            raise AssertionError("morvek-headless: " + report)
        return code

    def stderr_text(self):
        if self.process.poll() is None:
            return ""
        self._stderr_reader.join(timeout=5)
        return b"".join(self._stderr_chunks).decode("utf-8", "replace")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def run_to_end(data_dir, resources, env=None, timeout=20, input_lines=None):
    """Starts the host with these input lines (text, bytes or JSON values; none: closed input)
    and returns (exit code, stdout lines, stderr text)."""
    full_env = dict(os.environ)
    full_env["MORVEK_USER_DATA_DIR"] = data_dir
    full_env.update(env or {})
    def encoded(line):
        if isinstance(line, bytes):
            return line
        return (line if isinstance(line, str) else json.dumps(line, ensure_ascii=False)).encode("utf-8")

    given = {"stdin": subprocess.DEVNULL} if input_lines is None else {
        "input": b"".join(encoded(line) + b"\n" for line in input_lines)}
    done = subprocess.run([HEADLESS, "--resources", resources], capture_output=True, env=full_env,
                          timeout=timeout, **given)
    lines = [json.loads(raw) for raw in done.stdout.splitlines() if raw.strip()]
    stderr = done.stderr.decode("utf-8", "replace")
    report = sanitizer_report(stderr)
    if report:
        raise AssertionError("morvek-headless: " + report)
    return done.returncode, lines, stderr
