"""Memory of the real window after a visit of every screen, and again after the reader opened
twenty documents shaped like real exports and the user went home, beside a bare WebKitGTK window showing
an empty page (bench-bare-webkit-window), all under the same Xvfb in the same run: each process
of either tree (the UI process, the web and network processes and their sandbox helpers) with its
resident and proportional size, the totals, and the difference beside the goal (50 MiB). The goal
is measured against the bare window as WebKit sets it up; a second bare window that draws as the
application's view does (without GL where there is no GPU) shows what the page itself holds. With
--shots it also leaves screenshots of the home page, of a Markdown document in the reader and of
the notice centre, light and dark, for a person to compare. A benchmark reports; it never fails.

Usage: window_memory.py --driver PATH --bare PATH [--node PATH] [--idle SECONDS] [--shots DIR]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))

from json_lines import Lines  # noqa: E402
from x11_session import Screen, X11Session, descendants, end_process_tree, process_gone, wait_until  # noqa: E402

TITLE = "墨维克 Morvek"
DOCUMENT = """# 墨维克使用手册

这份文档是**导出结果**的示例，包含代码、表格和公式。

```python
def 问候(名字):
    return f"你好，{名字}！"
```

| 平台 | 文档数 | 状态 |
|---|---:|---|
| 飞书 | 128 | 已完成 |
| 语雀 | 42 | 进行中 |

$$
\\int_0^1 x^2 \\, dx = \\frac{1}{3}
$$
"""


def kib_fields(pid, names):
    """The named fields of /proc/<pid>/smaps_rollup in KiB, or None when the process is gone."""
    found = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                key, _, rest = line.partition(":")
                if key in names:
                    found[key] = int(rest.split()[0])
    except OSError:
        return None
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return "?"


GOAL_MIB = 50
BARE_TITLE = "WebKitGTK 空白窗口"


def tree_memory(process):
    """(name, pid, resident KiB, proportional KiB) of the process and of every process below it."""
    rows = []
    for pid in [process.pid] + descendants(process.pid):
        if process_gone(pid):
            continue
        fields = kib_fields(pid, ("Rss", "Pss"))
        if fields:
            rows.append((process_name(pid), pid, fields.get("Rss", 0), fields.get("Pss", 0)))
    return rows


def print_rows(heading, rows):
    print(heading)
    for name, pid, rss, pss in rows:
        print(f"  {name:<22} pid {pid:<8} resident {rss / 1024:7.1f} MiB   proportional {pss / 1024:7.1f} MiB")
    print(f"  {'all':<22} {'':<12} resident {sum(r[2] for r in rows) / 1024:7.1f} MiB   "
          f"proportional {sum(r[3] for r in rows) / 1024:7.1f} MiB")
    return sum(r[2] for r in rows) / 1024


def measure_bare(session, path, idle, as_the_application=False):
    """The bare window once its empty page has loaded and `idle` seconds have passed."""
    data = tempfile.mkdtemp(prefix="bare-data-", dir=session.tmp)
    name = "bare-app-drawing.log" if as_the_application else "bare.log"
    log = os.path.join(session.tmp, name)
    args = [path, data] + (["--draw-as-the-application"] if as_the_application else [])
    process = session.start_app("bare window", args, session.env, name)

    def loaded():
        try:
            with open(log, encoding="utf-8", errors="replace") as text:
                return "loaded" in text.read()
        except OSError:
            return False
    if not wait_until(lambda: session.windows_named(BARE_TITLE), 60) or not wait_until(loaded, 60):
        print("the bare window never showed its page")
        return None
    time.sleep(idle)
    drawing = "drawing as the application's view does" if as_the_application else "drawing as WebKit chooses"
    total = print_rows(f"bare WebKitGTK 4.1 window with an empty page, {drawing} ({idle:.0f} s after it loaded):",
                       tree_memory(process))
    end_process_tree(process)
    # The next window must not find this one's.
    wait_until(lambda: not session.windows_named(BARE_TITLE), 10)
    return total


class Driver:
    """The application with a way to run scripts in its page (tests/app/app_driver.cpp)."""

    def __init__(self, session, path, env):
        self.reports = Lines()
        self.asked = 0
        self.process = subprocess.Popen([path], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        session.processes.append(("driver", self.process))
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            try:
                self.reports.incoming.put(json.loads(raw))
            except ValueError:
                pass

    def value(self, expression, timeout=20):
        self.asked += 1
        key = f"q-{self.asked}"
        report = "(m) => __MORVEK__.core.invoke('driver_report', m)"
        script = (f"Promise.resolve().then(() => ({expression})).then("
                  f"(value) => ({report})({{key: {json.dumps(key)}, value}}),"
                  f"(error) => ({report})({{key: {json.dumps(key)}, error: String(error)}}));")
        self.process.stdin.write((json.dumps({"eval": script}, ensure_ascii=False) + "\n").encode())
        self.process.stdin.flush()
        try:
            line = self.reports.expect(lambda l: l.get("report", {}).get("key") == key, timeout, "page report")
        except AssertionError:
            return None
        return line["report"].get("value")

    def wait_for(self, expression, timeout=30):
        return wait_until(lambda: self.value(expression, 3) is True, timeout, interval=0.3)


def take_shots(session, driver_path, out):
    folder = tempfile.mkdtemp(prefix="documents-", dir=session.tmp)
    with open(os.path.join(folder, "使用手册.md"), "w", encoding="utf-8") as document:
        document.write(DOCUMENT)
    user_data = tempfile.mkdtemp(prefix="user-data-", dir=session.tmp)
    driver = Driver(session, driver_path, dict(session.env, MORVEK_USER_DATA_DIR=user_data))
    windows = wait_until(lambda: session.windows_named(TITLE), 60)
    if not windows or not driver.wait_for("document.readyState === 'complete' && appPathsStatus === 'ready'", 60):
        print("the driver's page never became ready; no screenshots")
        return
    driver.value("(localStorage.setItem('morvek-onboarding-v1-dismissed', 'true'), closeOnboarding(), true)")
    screen = Screen(session, windows[0])
    os.makedirs(out, exist_ok=True)
    for theme in ("light", "dark"):
        if driver.value("document.body.dataset.theme || 'light'") != theme:
            driver.value("toggleTheme()")
            driver.wait_for(f"(document.body.dataset.theme || 'light') === '{theme}'")
        driver.value("switchTool('home')")
        screen.settled(os.path.join(out, f"home-{theme}.png"))
        driver.value("switchTool('markdown-reader')")
        driver.value(f"MorvekMarkdownDock.loadFolder({json.dumps(folder)})", 30)
        driver.wait_for("!!document.querySelector('[data-md-article] .katex')")
        screen.settled(os.path.join(out, f"markdown-{theme}.png"))
        driver.value("switchTool('notice-center')")
        driver.wait_for("noticeCenterState.status !== 'loading' && !document.querySelector('.notice-center [aria-busy=\"true\"]')", 40)
        screen.settled(os.path.join(out, f"notice-{theme}.png"))
    print(f"screenshots in {out}")


# Every screen of the sidebar, a Markdown document open in the reader and a provider page with
# its guide, ending on the home page as a user leaves the window.
SCREENS = ("platform-center", "task-center", "notice-center", "plugin-center", "settings")


def visit_every_screen(session, driver, folder):
    driver.value("switchTool('markdown-reader')")
    driver.value(f"MorvekMarkdownDock.loadFolder({json.dumps(folder)})", 30)
    if not driver.wait_for("!!document.querySelector('[data-md-article] .katex')", 60):
        print("(the reader never drew the document's formula; measuring anyway)")
    for screen in SCREENS:
        driver.value(f"switchTool({json.dumps(screen)})")
        time.sleep(3)
    driver.wait_for("typeof noticeCenterState === 'undefined' || noticeCenterState.status !== 'loading'", 40)
    first_provider = driver.value("Object.keys(TOOLS).find((id) => !TOOLS[id].hidden) || ''")
    if first_provider:
        driver.value(f"switchTool({json.dumps(first_provider)})")
        time.sleep(3)
    driver.value("switchTool('home')")


def measure_app(session, driver_path, node, idle):
    folder = tempfile.mkdtemp(prefix="documents-", dir=session.tmp)
    with open(os.path.join(folder, "使用手册.md"), "w", encoding="utf-8") as document:
        document.write(DOCUMENT)
    user_data = tempfile.mkdtemp(prefix="user-data-", dir=session.tmp)
    driver = Driver(session, driver_path, dict(session.env, MORVEK_USER_DATA_DIR=user_data))
    windows = wait_until(lambda: session.windows_named(TITLE), 60)
    if not windows or not driver.wait_for("document.readyState === 'complete' && appPathsStatus === 'ready'", 60):
        print("the application's page never became ready")
        return None, None
    driver.value("(localStorage.setItem('morvek-onboarding-v1-dismissed', 'true'), closeOnboarding(), true)")
    visit_every_screen(session, driver, folder)
    screen = Screen(session, windows[0])
    if not screen.settled(os.path.join(session.tmp, "memory-home.png"), 60):
        print("(the home page did not settle within 60 s; measuring anyway)")
    time.sleep(idle)
    visited = print_rows(f"the application after a visit of every screen, back on the home page ({idle:.0f} s later):",
                         tree_memory(driver.process))
    if not read_documents(session, driver, node):
        return visited, None
    if not screen.settled(os.path.join(session.tmp, "memory-home-after-reading.png"), 60):
        print("(the home page did not settle within 60 s; measuring anyway)")
    time.sleep(idle)
    read = print_rows(f"the same after the reader opened {READ_DOCUMENTS} documents shaped like real exports, "
                      f"back on the home page ({idle:.0f} s later):", tree_memory(driver.process))
    return visited, read


READ_DOCUMENTS = 20


def read_documents(session, driver, node):
    """The reader opens documents shaped like real exports (reader_fixtures.js), each with its
    picture, one after another, each drawn with its picture before the next; then the user goes
    home."""
    folder = tempfile.mkdtemp(prefix="export-", dir=session.tmp)
    made = subprocess.run([node, os.path.join(os.path.dirname(os.path.abspath(__file__)), "reader_fixtures.js"),
                           "few", folder, str(READ_DOCUMENTS)], check=True, capture_output=True, text=True)
    documents = json.loads(made.stdout)["documents"]
    driver.value("switchTool('markdown-reader')")
    driver.value(f"MorvekMarkdownDock.loadFolder({json.dumps(os.path.join(folder, '文档'))})", 30)
    drawn = ("(() => { const r = MorvekMarkdownDock.state.reader; "
             "return r.status === 'ready' && r.path === {path} && "
             "!!document.querySelector('[data-md-article] .morvek-vditor-preview[aria-busy=\"false\"]') && "
             "!!document.querySelector('[data-md-article] img.markdown-reader-image[src^=\"data:\"]'); })()")
    for document in documents:
        driver.value(f"(MorvekMarkdownDock.loadFile({json.dumps(document)}), true)")
        if not driver.wait_for(drawn.replace("{path}", json.dumps(document)), 60):
            print(f"(the reader never drew {document} with its picture; no figure after reading)")
            return False
    driver.value("switchTool('home')")
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--idle", type=float, default=10)
    parser.add_argument("--node", default=shutil.which("node") or "node")
    parser.add_argument("--shots")
    options = parser.parse_args()
    # Both windows under one X server, one after the other, so that neither measures beside the other.
    session = X11Session()
    try:
        bare = measure_bare(session, options.bare, options.idle)
        bare_drawing_as_app = measure_bare(session, options.bare, options.idle, as_the_application=True)
        app, after_reading = measure_app(session, options.driver, options.node, options.idle)
        if bare is not None and app is not None:
            difference = app - bare
            print(f"application {app:.1f} MiB - bare window {bare:.1f} MiB = {difference:+.1f} MiB; "
                  f"goal ≤ +{GOAL_MIB} MiB: {'met' if difference <= GOAL_MIB else 'NOT met'}")
        if bare is not None and after_reading is not None:
            difference = after_reading - bare
            print(f"application after reading {READ_DOCUMENTS} documents, at home {after_reading:.1f} MiB - bare window "
                  f"{bare:.1f} MiB = {difference:+.1f} MiB; goal ≤ +{GOAL_MIB} MiB: "
                  f"{'met' if difference <= GOAL_MIB else 'NOT met'} (reading left {after_reading - app:+.1f} MiB)")
        if bare_drawing_as_app is not None and app is not None:
            print(f"application {app:.1f} MiB - bare window drawing as the application "
                  f"{bare_drawing_as_app:.1f} MiB = {app - bare_drawing_as_app:+.1f} MiB (what the page holds)")
        if options.shots:
            # One application at a time: the single-instance guard would hand the second over.
            session.close()
            session = X11Session()
            take_shots(session, options.driver, options.shots)
    except Exception as error:  # noqa: BLE001 - a benchmark reports what stopped it
        print(f"the window-memory benchmark could not measure: {error!r}")
    finally:
        session.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
