"""Lines of JSON a test process writes, taken in order by the app tests."""
import queue
import time


class Lines:
    """Lines of one stream, taken in order: `expect` returns the first one after the last
    taken that satisfies its predicate."""

    def __init__(self):
        self.lines = []
        self.seen = 0
        self.incoming = queue.Queue()

    def expect(self, predicate, timeout=20, what="report"):
        deadline = time.monotonic() + timeout
        while True:
            while self.seen < len(self.lines):
                line = self.lines[self.seen]
                self.seen += 1
                if predicate(line):
                    return line
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"no matching {what}; recent: {self.lines[-8:]}")
            try:
                self.lines.append(self.incoming.get(timeout=remaining))
            except queue.Empty:
                pass

    def none_within(self, predicate, seconds, what="report"):
        try:
            line = self.expect(predicate, seconds, what)
        except AssertionError:
            return True
        raise AssertionError(f"unexpected {what} {line}")

    def received(self):
        """How many lines have come so far, whether taken or not: a mark for `since`."""
        self._drain()
        return len(self.lines)

    def since(self, mark, predicate=lambda line: True):
        """The lines after `mark` that satisfy `predicate`, taken or not."""
        self._drain()
        return [line for line in self.lines[mark:] if predicate(line)]

    def _drain(self):
        while True:
            try:
                self.lines.append(self.incoming.get_nowait())
            except queue.Empty:
                return

    def skip_all(self):
        self._drain()
        self.seen = len(self.lines)
