"""The Markdown reader at real sizes in the application's window (WebKitGTK under Xvfb), where the
host's answers reach the page as the application carries them: a folder of 5,000 entries (the
listing, then clicks on documents) and a 20 MiB document (its first screen). The measures are
those of the headless-Chromium bench (reader_measures.js), run in the window's page. With --shot
it also leaves a picture of the big listing. A benchmark reports; it never fails.

Usage: reader_window_bench.py --driver PATH [--shot FILE]
"""

import argparse
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))

from page_driver import PageDriver  # noqa: E402
from x11_session import X11Session  # noqa: E402

TITLE = "墨维克 Morvek"
FOLDERS = 40
DOCUMENTS_PER_FOLDER = 124  # 40 folders + 4,960 documents = 5,000 entries
BIG_DOCUMENT_BYTES = 20 * 1024 * 1024
CLICKS = 12
# A user reads the listing before the first click; the reader prepares the Markdown engine
# meanwhile.
READING_PAUSE_S = 1.5


def report(name, value, goal_ms):
    verdict = "meets the goal" if value <= goal_ms else "MISSES the goal"
    print(f"{name}: {value:.1f} ms (goal ≤ {goal_ms} ms) {verdict}")


def make_tree_folder(root):
    body = "正文段落，这里是导出的知识库文档。" * 20 + "\n\n"
    for folder in range(FOLDERS):
        directory = os.path.join(root, f"目录-{folder:02d}")
        os.makedirs(directory)
        for doc in range(DOCUMENTS_PER_FOLDER):
            with open(os.path.join(directory, f"文档-{doc:03d}.md"), "w", encoding="utf-8") as f:
                f.write(f"# 文档 {folder}-{doc}\n\n{body}## 小节\n\n- 一\n- 二\n\n```js\nconst a = {doc};\n```\n")


def make_big_document(path):
    """An export-like document: headings, paragraphs, lists, tables and code blocks."""
    size = 0
    with open(path, "w", encoding="utf-8") as f:
        f.write("# 二十兆的文档\n\n")
        index = 0
        while size < BIG_DOCUMENT_BYTES:
            piece = (f"## 第 {index} 节\n\n" + "这是一段较长的正文，包含**强调**、`代码`和[链接](https://example.com)。" * 6 +
                     f"\n\n- 列表一 {index}\n- 列表二\n  - 子项\n\n| 列 | 值 |\n| --- | --- |\n| a | {index} |\n"
                     f"| b | {index + 1} |\n\n```js\nfunction f{index}(x) {{\n  return x * {index};\n}}\n```\n\n")
            f.write(piece)
            size += len(piece.encode())
            index += 1


def measure(session, driver_path, shot):
    fixtures = tempfile.mkdtemp(prefix="reader-bench-", dir=session.tmp)
    tree = os.path.join(fixtures, "tree")
    os.makedirs(tree)
    make_tree_folder(tree)
    big = os.path.join(fixtures, "big.md")
    make_big_document(big)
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
    report(f"window: reader, {FOLDERS * (DOCUMENTS_PER_FOLDER + 1)} entries ({listing['rows']} documents drawn): listing",
           listing["ms"], 500)
    time.sleep(READING_PAUSE_S)
    clicks = []
    for index in range(CLICKS):
        target = os.path.join(tree, f"目录-{(index * 7) % FOLDERS:02d}", f"文档-{(index * 31) % DOCUMENTS_PER_FOLDER:03d}.md")
        clicks.append(app.value(f"__readerBench.click({json.dumps(target)})", 60))
    if shot:
        app.screenshot(shot)
    ordered = sorted(clicks)
    report(f"window: reader, click on a document to drawn (median, first click {READING_PAUSE_S:.1f} s after the listing)",
           ordered[len(ordered) // 2], 100)
    report("window: reader, click on a document to drawn (slowest)", ordered[-1], 100)
    print("window: the clicks in order: " + " ".join(f"{ms:.0f}" for ms in clicks))

    result = app.value(f"__readerBench.bigDocument({json.dumps(big)})", 300)
    report("window: 20 MiB document: first screen", result["firstScreen"], 2000)
    print(f"window: 20 MiB document: {result['steps']} steps drawn over thirty screens of scrolling")
    shutil.rmtree(fixtures, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--shot")
    options = parser.parse_args()
    session = X11Session()
    try:
        measure(session, options.driver, options.shot)
    except Exception as error:  # noqa: BLE001 - a benchmark reports what stopped it
        print(f"the reader window benchmark could not measure: {error!r}")
    finally:
        session.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
