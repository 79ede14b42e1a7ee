"""The Markdown reader, its live view and the notice centre in the real window under Xvfb.

The application is `morvek-app-driver` (the real `morvek` with a way to run scripts in its
page). The reader opens a folder of Chinese Markdown with code, a table, math, a diagram and
local pictures, in the light and the dark theme; the live view follows a folder that a writer
fills while it is shown; the notice centre, with no network, shows its built-in content.
Screenshots of each go to the output folder for a person to look at.

Usage: reader_window_test.py --driver PATH --out DIR
"""

import argparse
import ctypes
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from json_lines import Lines
from x11_session import X11Session, descendants, process_gone, wait_until

TITLE = "墨维克 Morvek"
OPTIONS = None
SESSION = None

DOCUMENT = """# 墨维克使用手册

这份文档是**导出结果**的示例，包含代码、表格、公式、图表和本地图片。

## 代码

```python
def 问候(名字):
    return f"你好，{名字}！"
```

## 表格

| 平台 | 文档数 | 状态 |
|---|---:|---|
| 飞书 | 128 | 已完成 |
| 语雀 | 42 | 进行中 |

## 公式

$$
\\int_0^1 x^2 \\, dx = \\frac{1}{3}
$$

## 图表

```mermaid
graph LR
  导出 --> 整理 --> 阅读
```

## 图片

![示意图](images/示意图.png)

![远程图片](https://example.com/remote.png)
"""


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(36, 1, 0, 0, 0)


def living_descendants():
    return [pid for pid in descendants(os.getpid()) if not process_gone(pid)]


def end_everything():
    global SESSION
    if SESSION:
        SESSION.close()
        SESSION = None
    for pid in living_descendants():
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    wait_until(lambda: not living_descendants(), 10)
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def interrupted(signum, frame):
    raise KeyboardInterrupt(f"signal {signum}")


def setUpModule():
    global SESSION
    become_subreaper()
    SESSION = X11Session()


def tearDownModule():
    end_everything()


class ReaderWindow(unittest.TestCase):
    """One application for the tests, which run in the order of their names."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="reader-", dir=SESSION.tmp)
        cls.documents = os.path.join(cls.folder, "知识库")
        os.makedirs(os.path.join(cls.documents, "images"))
        os.makedirs(os.path.join(cls.documents, "第二章"))
        with open(os.path.join(cls.documents, "使用手册.md"), "w", encoding="utf-8") as f:
            f.write(DOCUMENT)
        with open(os.path.join(cls.documents, "第二章", "附录.md"), "w", encoding="utf-8") as f:
            f.write("# 附录\n\n补充说明。\n")
        SESSION.run(["convert", "-size", "360x160", "gradient:#9fe870-#163300",
                     os.path.join(cls.documents, "images", "示意图.png")], timeout=30)
        cls.user_data = tempfile.mkdtemp(prefix="user-data-", dir=SESSION.tmp)
        env = dict(SESSION.env, MORVEK_USER_DATA_DIR=cls.user_data)
        cls.reports = Lines()
        cls.process = subprocess.Popen([OPTIONS.driver], env=env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                       start_new_session=True)
        SESSION.processes.append(("driver", cls.process))
        threading.Thread(target=cls._read_reports, daemon=True).start()
        cls.asked = 0
        windows = wait_until(lambda: SESSION.windows_named(TITLE), 60)
        if not windows:
            raise AssertionError("the window main never appeared")
        cls.window = windows[0]
        if not wait_until(lambda: cls.value("document.readyState === 'complete' && appPathsStatus === 'ready'", 2) is True,
                          60, interval=0.5):
            raise AssertionError("the page never became ready")
        cls.value("(localStorage.setItem('morvek-onboarding-v1-dismissed', 'true'), closeOnboarding(), true)")

    @classmethod
    def tearDownClass(cls):
        end_everything()

    @classmethod
    def _read_reports(cls):
        for raw in cls.process.stdout:
            try:
                cls.reports.incoming.put(json.loads(raw))
            except ValueError:
                pass

    @classmethod
    def value(cls, expression, timeout=20):
        """The value of `expression` (or of the promise it gives) in the page; None when no
        answer comes in time."""
        cls.asked += 1
        key = f"q-{cls.asked}"
        report = "(m) => __MORVEK__.core.invoke('driver_report', m)"
        script = (f"Promise.resolve().then(() => ({expression})).then("
                  f"(value) => ({report})({{key: {json.dumps(key)}, value}}),"
                  f"(error) => ({report})({{key: {json.dumps(key)}, error: String(error)}}));")
        cls.process.stdin.write((json.dumps({"eval": script}, ensure_ascii=False) + "\n").encode())
        cls.process.stdin.flush()
        try:
            line = cls.reports.expect(lambda l: l.get("report", {}).get("key") == key, timeout, "page report")
        except AssertionError:
            return None
        if "error" in line["report"]:
            raise AssertionError(line["report"]["error"])
        return line["report"].get("value")

    def wait_for(self, expression, timeout=30, what="condition"):
        if not wait_until(lambda: self.value(expression, 3) is True, timeout, interval=0.3):
            raise AssertionError(f"timed out waiting for {what}: {expression}")

    def capture(self, name):
        """A picture of the window once it has stopped changing."""
        path = os.path.join(OPTIONS.out, name)
        previous = path + ".previous.png"

        def shot(target):
            x, y, width, height = SESSION.window_geometry(self.window)
            whole = target + ".screen.png"
            SESSION.screenshot(whole)
            SESSION.run(["convert", whole, "-crop", f"{width}x{height}+{x}+{y}", "+repage", target], timeout=30)
            os.remove(whole)

        def steady():
            if os.path.exists(path):
                os.replace(path, previous)
            shot(path)
            return os.path.exists(previous) and SESSION.pixels_differing(path, previous) == 0

        wait_until(steady, 20, interval=0.5)
        if os.path.exists(previous):
            os.remove(previous)
        return path

    def test_1_reader_light_and_dark(self):
        self.value("switchTool('markdown-reader')")
        self.assertTrue(self.value(f"MorvekMarkdownDock.loadFolder({json.dumps(self.documents)})", 30))
        self.wait_for("!!document.querySelector('[data-md-article] .katex') && "
                      "!!document.querySelector('[data-md-article] svg') && "
                      "!!document.querySelector('[data-md-article] img[src^=\"data:image/png\"]')",
                      what="code, math, diagram and picture rendered")
        self.assertEqual(self.value("document.querySelector('[data-md-article] h1').textContent"), "墨维克使用手册")
        self.assertEqual(self.value("document.querySelector('.markdown-reader-image-fallback').textContent"),
                         "远程图片暂未加载")
        # The tree orders names as a Chinese reader expects them, by their reading (di, fu, i, shi).
        self.assertEqual(self.value("Array.from(document.querySelectorAll('.md-tree-name')).map((n) => n.textContent)"),
                         ["第二章", "附录.md", "images", "使用手册.md"])
        self.capture("reader-light.png")
        self.value("toggleTheme()")
        self.wait_for("document.body.dataset.theme === 'dark' && !!document.querySelector('[data-md-article] .katex') && "
                      "!!document.querySelector('[data-md-article] img[src^=\"data:image/png\"]')",
                      what="dark theme drawn")
        self.capture("reader-dark.png")
        self.value("toggleTheme()")

    def test_2_live_view_while_a_folder_is_written(self):
        output = os.path.join(self.folder, "导出中")
        self.value(f"MorvekMarkdownDock.prepareLiveExport({{outputPath: {json.dumps(output)}, "
                   "title: '飞书知识库', originTool: 'task-center'})")
        self.value("(document.getElementById('progress-section').hidden = false, true)")
        self.value("document.getElementById('btn-open-live-markdown').click()")
        self.wait_for("!!document.querySelector('.md-live-banner')", what="live banner")

        def write():
            os.makedirs(os.path.join(output, "产品文档"))
            for index in range(1, 4):
                with open(os.path.join(output, "产品文档", f"第{index}篇.md"), "w", encoding="utf-8") as f:
                    f.write(f"# 第{index}篇\n\n导出中的正文，第 {index} 篇。\n")
                time.sleep(0.4)

        writer = threading.Thread(target=write)
        writer.start()
        writer.join()
        self.value("MorvekMarkdownDock.updateLiveStatus(3, 10, '')")
        self.wait_for("MorvekMarkdownDock.state.reader.tree.length === 4 && "
                      "!!document.querySelector('[data-md-article] h1')", what="documents followed")
        self.assertEqual(self.value("document.querySelector('.md-live-text').textContent"), "已处理 3/10")
        self.capture("live-view.png")
        self.value("MorvekMarkdownDock.stopLiveExport()")
        self.assertEqual(self.value("document.querySelector('.md-live-state').textContent"), "导出已完成")

    def test_3_notice_centre_offline(self):
        self.value("switchTool('notice-center')")
        self.wait_for("noticeCenterState.status === 'fallback' && !!document.querySelector('.notice-body h1')",
                      timeout=40, what="built-in notices")
        self.assertEqual(self.value("document.querySelector('.notice-source-state').textContent"), "暂用内置内容")
        self.capture("notice-offline.png")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--out", required=True)
    OPTIONS, rest = parser.parse_known_args()
    os.makedirs(OPTIONS.out, exist_ok=True)
    signal.signal(signal.SIGTERM, interrupted)
    try:
        result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
    finally:
        end_everything()
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
