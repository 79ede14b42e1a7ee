"""A host under test whose page the test drives: scripts evaluated in the page on order, the
answers read back, real pointer clicks at the page's elements and pictures of the window.

The host takes {"eval": script} lines on its standard input and writes JSON lines on its
standard output; the page answers through the host command `report_command`, whose arguments
the host writes as {"report": …}. `morvek-app-driver` (driver_report) and
`morvek-shell-probe` (probe_report) both speak it.
"""

import json
import os
import subprocess
import threading
import time

from json_lines import Lines
from x11_session import Screen, wait_until


class PageDriver:
    def __init__(self, session, argv, env, report_command, stderr=subprocess.DEVNULL, name="page host"):
        self.session = session
        self.report_command = report_command
        self.reports = Lines()
        self.asked = 0
        self.window = None
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=stderr, start_new_session=True)
        session.processes.append((name, self.process))
        self.reader = threading.Thread(target=self._read_reports, daemon=True)
        self.reader.start()

    def _read_reports(self):
        for raw in self.process.stdout:
            try:
                self.reports.incoming.put(json.loads(raw))
            except ValueError:
                self.unparsed(raw)

    def unparsed(self, raw):
        """A line of standard output that is no JSON."""

    def send(self, order):
        self.process.stdin.write((json.dumps(order, ensure_ascii=False) + "\n").encode())
        self.process.stdin.flush()

    # ---- the page ------------------------------------------------------------------------

    def ask(self, expression, timeout=20):
        """Evaluates `expression` (a value or a promise) in the page; answers what the page
        reports: {"value": …} or {"error": …}. No answer in time fails."""
        # Each question has a key of its own, so that a late answer to an earlier one that
        # timed out is never taken for this one's.
        self.asked += 1
        key = f"q-{self.asked}"
        report = f"(m) => __MORVEK__.core.invoke({json.dumps(self.report_command)}, m)"
        self.send({"eval": f"Promise.resolve().then(() => ({expression})).then("
                           f"(value) => ({report})({{key: {json.dumps(key)}, value}}),"
                           f"(error) => ({report})({{key: {json.dumps(key)}, error: String(error)}}));"})
        return self.reports.expect(lambda l: l.get("report", {}).get("key") == key, timeout, "page report")["report"]

    def try_ask(self, expression, timeout):
        """As `ask`, but None when no answer comes (the page is loading, say)."""
        try:
            return self.ask(expression, timeout)
        except AssertionError:
            return None

    def value(self, expression, timeout=20):
        """The value of `expression` in the page; its error fails."""
        answer = self.ask(expression, timeout)
        if "error" in answer:
            raise AssertionError(f"{expression}: {answer['error']}")
        return answer.get("value")

    def wait_page(self, expression, timeout=30, what="page state"):
        """Until `expression` holds in the page."""
        def holds():
            answer = self.try_ask(expression, 3)
            return bool(answer) and bool(answer.get("value"))
        if not wait_until(holds, timeout, interval=0.3):
            raise AssertionError(f"{what} never came: {expression}")

    # ---- the window ----------------------------------------------------------------------

    def wait_for_window(self, title, timeout=60):
        windows = wait_until(lambda: self.session.windows_named(title) or self.process.poll() is not None, timeout)
        if not windows or windows is True:
            raise AssertionError(f"the window {title!r} never appeared (exit code {self.process.poll()})")
        self.window = windows[0]
        return self.window

    def focus(self, timeout=20):
        """Until the window is the active one: keys sent before that (Alt+F4 for the window
        manager) reach another window or none. On a busy machine a first request can be
        passed over, so it is made again until it holds."""
        def active():
            if self.session.active_window() == self.window:
                return True
            self.session.run(["xdotool", "windowactivate", "--sync", str(self.window)], check=False)
            return self.session.active_window() == self.window
        if not wait_until(active, timeout, interval=0.5):
            raise AssertionError(f"the window {self.window} did not become active")

    def key(self, *keys, pause=0.0):
        for key in keys:
            self.session.run(["xdotool", "key", "--clearmodifiers", key])
            if pause:
                time.sleep(pause)

    def click(self, selector, nth=0, near_corner=False, timeout=60):
        """A real pointer click at the middle of the element (or 8 px inside its top left
        corner), scrolled into view first, once the element can take it. The click reaches the
        page a moment later: wait for what it changes."""
        # A user waits until the control is there, enabled and uncovered (a notice or a dialog
        # that is still closing takes the click), and has stopped moving (answers arriving can
        # still move it about): the same point twice running.
        inset = "8, 8" if near_corner else "r.width / 2, r.height / 2"
        where = (f"(() => {{ const el = document.querySelectorAll({json.dumps(selector)})[{nth}];"
                 " if (!el) return {why: 'no such element'}; if (el.disabled) return {why: 'disabled'};"
                 " el.scrollIntoView({block: 'center', behavior: 'instant'});"
                 f" const r = el.getBoundingClientRect(); const [dx, dy] = [{inset}];"
                 " const x = Math.round(r.x + dx), y = Math.round(r.y + dy); const top = document.elementFromPoint(x, y);"
                 " if (!el.contains(top)) return {why: 'covered by ' + (top ? top.tagName.toLowerCase() +"
                 " (top.id ? '#' + top.id : '') + (top.className && typeof top.className === 'string' ?"
                 " '.' + top.className.trim().split(/\\s+/).join('.') : '') : 'nothing')};"
                 " return {x, y, inner: window.innerHeight}; })()")
        seen = {}

        def steady():
            answer = self.try_ask(where, 5) or {}
            point = answer.get("value") or {"why": answer.get("error", "no answer")}
            still = "x" in point and point == seen.get("point")
            seen["point"] = point
            return still
        if not wait_until(steady, timeout, 0.3):
            raise AssertionError(f"{selector} never became clickable: {seen.get('point', {}).get('why', 'it kept moving')}")
        point = seen["point"]
        self.focus()
        # The page sits below the menu bar: the window's height less the page's.
        menu_bar = self.session.window_geometry(self.window)[3] - point["inner"]
        self.session.run(["xdotool", "mousemove", "--window", str(self.window), str(point["x"]),
                          str(point["y"] + menu_bar), "click", "1"])
        time.sleep(0.4)

    def click_until(self, selector, expression, what, timeout=30, tries=3):
        """Clicks until `expression` holds: for a click whose effect is the same however often
        it comes (opening a view, closing a notice), which a busy window can drop."""
        def holds():
            answer = self.try_ask(expression, 5)
            return bool(answer) and bool(answer.get("value"))
        for _ in range(tries):
            if holds():
                return
            self.click(selector)
            if wait_until(holds, timeout / tries, 0.3):
                return
        raise AssertionError(f"{what} never came after {tries} clicks on {selector}: {expression}")

    def screenshot(self, path):
        """The window once it shows a painted page that no longer changes, the pointer over
        the header's title so that no hover or tooltip shows."""
        self.session.run(["xdotool", "mousemove", "--window", str(self.window), "120", "46"])
        if not Screen(self.session, self.window).settled(path):
            raise AssertionError(f"{os.path.basename(path)}: the window never showed a steady page")
        return path
