"""A run that prints 50,000 and then 200,000 lines as fast as its script can, in the application's
window (WebKitGTK under Xvfb), the task's screen showing the detailed log: the longest stall of a
10 ms timer of the page while the lines arrive, how long a real press sent from here (XTest, at
the log's title) waits until the page's handler runs, and whether every line reached the detailed
log in order while the log kept its newest 10,000 in order. With --shots it also leaves pictures
of the task's screen in the middle of a flood, light and dark. A benchmark reports; it never fails.

Usage: log_flood_window_bench.py --driver PATH [--shots DIR] [--lines N ...]
"""

import argparse
import ctypes
import json
import os
import shutil
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))

from page_driver import PageDriver  # noqa: E402
from x11_session import Screen, X11Session, wait_until  # noqa: E402

TITLE = "墨维克 Morvek"
PROVIDER = "page-demo"
FIXTURE_PROVIDER = os.path.join(HERE, "..", "page", "fixtures", "resources", "providers", PROVIDER)
SIZES = (50_000, 200_000)
# A press and its release take the window some 85 ms to reach the page's handler while it has
# nothing else to do on a loaded machine; pressed every 100 ms, the presses queue behind each
# other in WebKit and the wait grows with the run whatever the page does. A third of a second
# apart, each press waits only for what the page holds.
PRESS_EVERY_S = 0.3
GOAL_STALL_MS = 100
GOAL_PRESS_MS = 100
KEPT_ENTRIES = 10_000

# Put into the page before each run: a 10 ms timer noting the longest gap between its calls, the
# moment the page's handler sees each press on the log's title, and the number of every line as
# the detailed log receives it (the log keeps only its newest 10,000 entries, so the order of all
# of them is checked on the way in).
PROBES = """(() => {
  if (window.__flood) clearInterval(window.__flood.timer);
  const flood = { numbers: [], presses: [], longestGap: 0, last: performance.now() };
  flood.timer = setInterval(() => {
    const now = performance.now();
    flood.longestGap = Math.max(flood.longestGap, now - flood.last);
    flood.last = now;
  }, 10);
  window.__flood = flood;
  if (!window.__floodInstalled) {
    window.__floodInstalled = true;
    document.addEventListener('mousedown', (event) => {
      if (event.target && event.target.id === 'log-title') window.__flood.presses.push(Date.now());
    }, true);
    const pageDetail = window.appendDetailedLog;
    window.appendDetailedLog = (source, type, message, meta) => {
      const match = typeof message === 'string' ? /\\bburst (\\d+)\\b/.exec(message) : null;
      if (match) window.__flood.numbers.push(Number(match[1]));
      return pageDetail(source, type, message, meta);
    };
  }
  return true;
})()"""

RESULTS = """(() => {
  const flood = window.__flood;
  clearInterval(flood.timer);
  const held = taskLogState.detail.map((entry) => /\\bburst (\\d+)\\b/.exec(entry.message)).filter(Boolean)
    .map((match) => Number(match[1]));
  const numbers = flood.numbers;
  return {
    longestGap: flood.longestGap,
    presses: flood.presses,
    received: numbers.length,
    inOrder: numbers.every((value, index) => value === index + 1),
    held: taskLogState.detail.length,
    heldFirst: held[0] || 0,
    heldLast: held[held.length - 1] || 0,
    heldInOrder: held.every((value, index) => index === 0 || value === held[index - 1] + 1),
    rows: document.querySelectorAll('#log-content .log-entry').length,
  };
})()"""


class Presses:
    """Real presses and releases at one point of the screen, sent through XTest as a user's
    would come, each noted with the moment it was sent."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for name in ("XFlush", "XCloseDisplay"):
            getattr(self.x11, name).argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open the display {display}")
        self.sent = []

    def press(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.sent.append(time.time() * 1000)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.x11.XFlush(self.display)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XFlush(self.display)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def figure(name, value, goal=None, unit="ms"):
    verdict = "" if goal is None else (" meets the goal" if value <= goal else " MISSES the goal")
    shown = f"{value:.1f}" if isinstance(value, float) else str(value)
    print(f"window: {name}: {shown} {unit}" + ("" if goal is None else f" (goal ≤ {goal} {unit})") + verdict)


def title_point(session, app):
    """The log title's middle on the screen."""
    point = app.value("(() => { const title = document.getElementById('log-title');"
                      " title.scrollIntoView({block: 'center', behavior: 'instant'}); const r = title.getBoundingClientRect();"
                      " return {x: Math.round(r.x + Math.min(r.width / 2, 40)), y: Math.round(r.y + r.height / 2),"
                      " inner: window.innerHeight}; })()")
    x, y, _, height = session.window_geometry(app.window)
    return x + point["x"], y + height - point["inner"] + point["y"]


def flood(session, app, lines, shots, theme):
    app.value("(setLogCollapsed(false), switchTool('page-demo'), true)")
    app.value(PROBES)
    run = ("(window.__floodOutcome = null, runProviderCommand('provider:page-demo:burst.py', "
           f"['--lines', '{lines}', '--bursts', '100'], "
           "{ providerId: 'page-demo', title: '日志洪流导出', action: '导出' })"
           ".then((r) => ({ success: Boolean(r && r.success) }), (e) => ({ error: String(e && e.message) }))"
           ".then((settled) => { window.__floodOutcome = settled; }), true)")
    started = time.monotonic()
    app.value(run)
    app.wait_page("!document.getElementById('progress-section').hidden", 30, "the progress of the run")
    x, y = title_point(session, app)
    presses = Presses(session.display)
    done = threading.Event()

    def press_throughout():
        while not done.is_set():
            presses.press(x, y)
            done.wait(PRESS_EVERY_S)

    presser = threading.Thread(target=press_throughout, daemon=True)
    presser.start()
    shot = None
    try:
        if shots:
            time.sleep(0.8)
            shot = os.path.join(shots, f"log-flood-{lines}-{theme}.png")
            session.run(["import", "-window", "root", shot])
        wait_until(lambda: (app.try_ask("window.__floodOutcome", 10) or {}).get("value"), 600, 0.5)
    finally:
        done.set()
        presser.join()
        presses.close()
    run_s = time.monotonic() - started
    # Presses still on their way are waited for (a late one would count for the next run); and
    # the last lines draw in the next frame.
    wait_until(lambda: (app.try_ask("window.__flood.presses.length", 10) or {}).get("value", 0) >= len(presses.sent),
               30, 0.5)
    time.sleep(0.5)
    outcome = app.value("window.__floodOutcome")
    seen = app.value(RESULTS, 60)
    waits = [seen_at - sent_at for sent_at, seen_at in zip(presses.sent, seen["presses"])]
    print(f"window: log flood of {lines:,} lines as fast as the script prints ({theme}): run, start to answer "
          f"{run_s:.1f} s")
    figure(f"{lines:,} lines: longest stall of a 10 ms timer", seen["longestGap"], GOAL_STALL_MS)
    figure(f"{lines:,} lines: slowest press from here to the page's handler "
           f"({len(seen['presses'])} of {len(presses.sent)} presses seen)", max(waits, default=0.0), GOAL_PRESS_MS)
    if waits:
        ordered = sorted(waits)
        figure(f"{lines:,} lines: median press from here to the page's handler", ordered[len(ordered) // 2])
    complete = seen["received"] == lines and seen["inOrder"]
    kept = (seen["held"] == min(lines, KEPT_ENTRIES) and seen["heldLast"] == lines
            and seen["heldFirst"] <= lines - min(lines, KEPT_ENTRIES) + 10 and seen["heldInOrder"])
    print(f"window: {lines:,} lines: every entry reached the detailed log in order: {'yes' if complete else 'NO'} "
          f"({seen['received']:,} received); the log keeps its newest {min(lines, KEPT_ENTRIES):,} in order: "
          f"{'yes' if kept else 'NO'} ({seen['held']:,} kept, lines {seen['heldFirst']}–{seen['heldLast']}); "
          f"rows in the panel: {seen['rows']}")
    if outcome and outcome.get("error"):
        print(f"window: the run failed: {outcome['error']}")
    if shot:
        print(f"window: screenshot {shot}")


def measure(session, driver_path, shots, sizes):
    user_data = tempfile.mkdtemp(prefix="user-data-", dir=session.tmp)
    shutil.copytree(FIXTURE_PROVIDER, os.path.join(user_data, "providers", PROVIDER))
    app = PageDriver(session, [driver_path], dict(session.env, MORVEK_USER_DATA_DIR=user_data), "driver_report",
                     name="driver")
    app.wait_for_window(TITLE)
    app.wait_page("document.readyState === 'complete' && appPathsStatus === 'ready'", 60, "a ready page")
    app.value("(localStorage.setItem('morvek-onboarding-v1-dismissed', 'true'),"
              " localStorage.setItem('morvek-log-view', 'detail'), closeOnboarding(), true)")
    app.wait_page(f"Boolean(typeof TOOLS === 'object' && TOOLS[{json.dumps(PROVIDER)}])", 60, "the fixture provider")
    app.value("(taskLogState.view = 'detail', renderLogPanel(), true)")
    themes = ["light", "dark"] if shots else ["light"]
    for theme in themes:
        if theme == "dark":
            app.value("(document.body.getAttribute('data-theme') === 'dark' || toggleTheme(), true)")
        for lines in sizes:
            app.value("(clearLog(), true)")
            flood(session, app, lines, shots if lines == sizes[0] else None, theme)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--shots")
    parser.add_argument("--lines", type=int, nargs="*", default=list(SIZES))
    options = parser.parse_args()
    session = X11Session()
    try:
        measure(session, options.driver, options.shots, options.lines)
    except Exception as error:  # noqa: BLE001 - a benchmark reports what stopped it
        print(f"the log flood window benchmark could not measure: {error!r}")
    finally:
        session.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
