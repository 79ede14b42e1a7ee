"""The Markdown reader at real sizes in the application's window (WebKitGTK under Xvfb), where the
host's answers reach the page as the application carries them: a folder of 5,000 entries shaped
like real exports (the listing, then clicks on documents) and a 20 MiB document (its first
screen, End, then the middle of its scroll range, the longest stall of a timer meanwhile). The measures are
those of the headless-Chromium bench (reader_measures.js), run in the window's page. With --shots
it also leaves pictures of the big listing and the big document's end, light and dark. A benchmark reports; it never fails.

Usage: reader_window_bench.py --driver PATH [--node PATH] [--shots FOLDER]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))

from page_driver import PageDriver  # noqa: E402
from x11_session import X11Session  # noqa: E402

TITLE = "墨维克 Morvek"
# A user reads the listing before the first click; the reader prepares the Markdown engine
# meanwhile.
READING_PAUSE_S = 1.5
REACH_LIMIT_MS = 20000


def report(name, value, goal_ms):
    verdict = "meets the goal" if value <= goal_ms else "MISSES the goal"
    print(f"{name}: {value:.1f} ms (goal ≤ {goal_ms} ms) {verdict}")


def report_reach(name, value):
    if value is None:
        print(f"{name}: not drawn within {REACH_LIMIT_MS} ms (goal ≤ 1000 ms) MISSES the goal")
    else:
        report(name, value, 1000)


def make_fixture(node, what, target):
    """The documents of the Chromium bench (reader_fixtures.js), written by the same script."""
    made = subprocess.run([node, os.path.join(HERE, "reader_fixtures.js"), what, target], check=True,
                          capture_output=True, text=True)
    return json.loads(made.stdout)


def both_themes(app, folder, name):
    """Screenshots of the window as it is, in the light and the dark theme, named after `name`."""
    os.makedirs(folder, exist_ok=True)
    for theme in ("light", "dark"):
        if app.value("document.body.dataset.theme || 'light'") != theme:
            app.value("(toggleTheme(), true)")
            app.wait_page(f"(document.body.dataset.theme || 'light') === '{theme}'", 10, f"the {theme} theme")
        app.screenshot(os.path.join(folder, f"{name}-{theme}.png"))
    app.value("(document.body.dataset.theme === 'dark' && toggleTheme(), true)")


def measure(session, driver_path, node, shots):
    fixtures = tempfile.mkdtemp(prefix="reader-bench-", dir=session.tmp)
    tree = os.path.join(fixtures, "tree")
    os.makedirs(tree)
    made = make_fixture(node, "tree", tree)
    entries = made["entries"]
    big = os.path.join(fixtures, "big.md")
    sections = make_fixture(node, "big", big)["sections"]
    user_data = tempfile.mkdtemp(prefix="user-data-", dir=session.tmp)
    app = PageDriver(session, [driver_path], dict(session.env, MORVEK_USER_DATA_DIR=user_data), "driver_report",
                     name="driver")
    app.wait_for_window(TITLE)
    app.wait_page("document.readyState === 'complete' && appPathsStatus === 'ready'", 60, "a ready page")
    app.value("(localStorage.setItem('morvek-onboarding-v1-dismissed', 'true'), closeOnboarding(), true)")
    app.value("(switchTool('markdown-reader'), true)")
    app.wait_page("Boolean(document.querySelector('[data-md-reader-host]'))", 30, "the reader")
    with open(os.path.join(HERE, "reader_measures.js"), encoding="utf-8") as f:
        # The script is one call expression; evaluated as the driver evaluates every question.
        app.value(f"({f.read().strip().rstrip(';')}, true)")

    listing = app.value(f"__readerBench.listing({json.dumps(tree)})", 60)
    report(f"window: reader, {entries} entries shaped like real exports ({listing['rows']} documents drawn): listing",
           listing["ms"], 500)
    time.sleep(READING_PAUSE_S)
    clicks = []
    for target in made["clicks"]:
        clicks.append(app.value(f"__readerBench.click({json.dumps(target)})", 60))
    if shots:
        both_themes(app, shots, "reader-tree")
    ordered = sorted(clicks)
    report(f"window: reader, click on a document to drawn (median, first click {READING_PAUSE_S:.1f} s after the listing)",
           ordered[len(ordered) // 2], 150)
    report("window: reader, click on a document to drawn (slowest)", ordered[-1], 200)
    print("window: the clicks in order: " + " ".join(f"{ms:.0f}" for ms in clicks))

    result = app.value(f"__readerBench.bigDocument({json.dumps(big)}, {sections}, {REACH_LIMIT_MS})", 300)
    report("window: 20 MiB document: first screen", result["firstScreen"], 2000)
    report_reach("window: 20 MiB document: End, to its last heading drawn in view", result["end"])
    report_reach("window: 20 MiB document: then the scroll bar to the middle, to the middle sections drawn in view",
                 result["middle"])
    print(f"window: 20 MiB document: longest stall of a 10 ms timer while it is opened: {result['openingStall']:.1f} ms")
    report("window: 20 MiB document: longest stall of a 10 ms timer, End and middle", result["movingStall"], 200)
    print(f"window: 20 MiB document: sections in view at the end {result['shown']} of {sections}; "
          f"{result['drawn']} pieces drawn")
    if shots:
        app.value("(document.querySelector('[data-md-article]').scrollTop = 1e9, true)")
        time.sleep(1)
        both_themes(app, shots, "reader-big-document-end")
    shutil.rmtree(fixtures, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--node", default=shutil.which("node") or "node")
    parser.add_argument("--shots", help="a folder for screenshots of the tree and the big document's end, light and dark")
    options = parser.parse_args()
    session = X11Session()
    try:
        measure(session, options.driver, options.node, options.shots)
    except Exception as error:  # noqa: BLE001 - a benchmark reports what stopped it
        print(f"the reader window benchmark could not measure: {error!r}")
    finally:
        session.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
