"""The Markdown reader, its live view and the notice centre in the real window under Xvfb.

The application is `morvek-app-driver` (the real `morvek` with a way to run scripts in its
page). The reader opens a folder of Chinese Markdown with code, a table, math, a diagram and
local pictures, in the light and the dark theme; the live view follows a real export run, started
from a fixture provider's page, whose script writes its documents one by one (fixtures/
live_export.py), to the finished state when the run ends; the notice centre, with no network,
shows its built-in content.
Screenshots of each go to the output folder for a person to look at.

Usage: reader_window_test.py --driver PATH --out DIR
"""

import argparse
import json
import os
import shutil
import signal
import sys
import tempfile
import unittest

from page_driver import PageDriver
from x11_session import (Screen, X11Session, become_subreaper, end_descendants, exit_status, interrupted,
                         living_descendants, process_gone, run_in_order, wait_until)

TITLE = "墨维克 Morvek"
HERE = os.path.dirname(os.path.abspath(__file__))
# A user provider on the hand-made Feishu export page, whose export offers the live view.
LIVE_PROVIDER = "feishu-export"
LIVE_DEFINITION = {
    "schemaVersion": 1, "id": LIVE_PROVIDER, "name": "飞书", "title": "飞书 Wiki 导出", "platform": "feishu",
    "description": "把飞书知识库导出为 Markdown", "type": "automation", "group": "export", "trustLevel": "community",
    "status": "stable", "capabilities": {"export": True, "tree": True}, "script": "live_export.py",
    "toc": {"itemsPath": "nodes", "selectionArg": "--doc-id"},
    "fields": [{"name": "output", "label": "输出目录", "type": "directory", "arg": "--output"}],
    "actions": [{"id": "export", "label": "开始导出", "kind": "export"}],
}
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


def end_everything():
    global SESSION
    if SESSION:
        SESSION.close()
        SESSION = None
    end_descendants()


def setUpModule():
    global SESSION
    become_subreaper()
    SESSION = X11Session()


def tearDownModule():
    end_everything()


class ReaderWindow(unittest.TestCase):
    """One application, for one scenario: the reader, then its live view, then the notices."""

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
        cls.live_provider = os.path.join(cls.user_data, "providers", LIVE_PROVIDER)
        os.makedirs(cls.live_provider)
        with open(os.path.join(cls.live_provider, "provider.json"), "w", encoding="utf-8") as f:
            json.dump(LIVE_DEFINITION, f, ensure_ascii=False)
        shutil.copy(os.path.join(HERE, "fixtures", "live_export.py"), cls.live_provider)
        cls.app = PageDriver(SESSION, [OPTIONS.driver], dict(SESSION.env, MORVEK_USER_DATA_DIR=cls.user_data),
                             "driver_report", name="driver")
        cls.window = cls.app.wait_for_window(TITLE)
        cls.app.wait_page("document.readyState === 'complete' && appPathsStatus === 'ready'", 60, "a ready page")
        cls.app.value("(localStorage.setItem('morvek-onboarding-v1-dismissed', 'true'), closeOnboarding(), true)")

    @classmethod
    def tearDownClass(cls):
        end_everything()

    def value(self, expression, timeout=20):
        return self.app.value(expression, timeout)

    def wait_for(self, expression, timeout=30, what="condition"):
        self.app.wait_page(f"({expression}) === true", timeout, what)

    def capture(self, name):
        """A picture of the window once it has stopped changing. Endless animations (the live
        dot's pulse while an export runs) are held at their first frame, or no two pictures
        would ever agree."""
        self.value("(document.getAnimations().filter((a) => a.effect && a.effect.getTiming().iterations === Infinity)"
                   ".forEach((a) => { a.pause(); a.currentTime = 0; }), true)")
        # The pointer over the header's title, so that no hover or tooltip shows.
        SESSION.run(["xdotool", "mousemove", "--window", str(self.window), "120", "46"])
        path = os.path.join(OPTIONS.out, name)
        if not Screen(SESSION, self.window).settled(path):
            raise AssertionError(f"{name}: the window never showed a steady page")
        return path

    def test_the_reader_its_live_view_and_the_notices(self):
        run_in_order(self, self.reader_light_and_dark, self.live_view_during_a_fixture_export,
                     self.notice_centre_offline)

    def reader_light_and_dark(self):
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

    def click(self, selector):
        self.app.click(selector)

    def tree_names(self):
        return self.value("Array.from(document.querySelectorAll('.md-tree-name')).map((n) => n.textContent)")

    def live_view_during_a_fixture_export(self):
        provider = f"'{LIVE_PROVIDER}'"
        output = os.path.join(self.folder, "导出中")
        before = set(living_descendants())
        self.value(f"switchTool({provider})")
        self.wait_for(f"currentTool === {provider} && !!document.getElementById('{LIVE_PROVIDER}-export')",
                      what="the fixture provider's page")
        self.value(f"(document.getElementById('{LIVE_PROVIDER}-url').value = 'https://docs.test/wiki/space', "
                   f"document.getElementById('{LIVE_PROVIDER}-output').value = {json.dumps(output)}, true)")
        self.click(f"#{LIVE_PROVIDER}-export")
        self.wait_for("!!document.querySelector('.feedback-dialog')", what="the confirmation")
        self.click(".feedback-dialog .btn-danger")

        # The script holds after its first document: the run is live, and its button leads to it.
        run_file = os.path.join(self.live_provider, "run.json")
        self.wait_for("isRunning === true && !document.getElementById('btn-open-live-markdown').hidden",
                      what="the running export offering its live view")
        self.assertTrue(wait_until(lambda: os.path.exists(run_file), 30), "the script never started")
        with open(run_file, encoding="utf-8") as f:
            run = json.load(f)
        self.assertEqual(run["argv"][run["argv"].index("--output") + 1], output)
        self.click("#btn-open-live-markdown")
        self.wait_for("currentTool === 'markdown-reader' && !!document.querySelector('.md-live-banner') && "
                      "(document.querySelector('[data-md-article] h1') || {}).textContent === '产品概览'",
                      what="the live view with the first document")
        self.wait_for("document.querySelector('.md-live-text').textContent === '已处理 1/3'", what="progress 1/3")
        self.assertEqual(self.value("document.querySelector('.md-live-state').textContent"), "正在导出")
        self.assertEqual(self.tree_names(), ["飞书知识库", "产品概览.md"])

        # The rest follow while the script is still running, held before its result.
        with open(os.path.join(self.live_provider, "gate-1"), "w"):
            pass
        self.wait_for("document.querySelectorAll('.md-tree-document').length === 3 && "
                      "document.querySelector('.md-live-text').textContent === '已处理 3/3'",
                      what="every document followed")
        self.assertEqual(self.tree_names(), ["飞书知识库", "安装指南.md", "产品概览.md", "常见问题.md"])
        self.assertTrue(self.value("isRunning"))
        self.assertFalse(process_gone(run["pid"]))
        self.capture("live-view.png")
        self.value("toggleTheme()")
        self.wait_for("document.body.dataset.theme === 'dark'", what="dark theme")
        self.capture("live-view-dark.png")
        self.value("toggleTheme()")
        self.wait_for("document.body.dataset.theme !== 'dark'", what="light theme")
        # The tree stays a reading control under the running lock, and the view stays live.
        guide = os.path.join(output, "飞书知识库", "安装指南.md")
        self.click(f'[data-md-open-file="{guide}"]')
        self.wait_for("(document.querySelector('[data-md-article] h1') || {}).textContent === '安装指南' && "
                      "!!document.querySelector('.md-live-banner.is-running') && isRunning === true",
                      what="another document opened while the export runs")

        # The result ends the run: the banner says so, the page is unlocked, the script is gone.
        with open(os.path.join(self.live_provider, "gate-3"), "w"):
            pass
        self.wait_for("isRunning === false && document.querySelector('.md-live-state').textContent === '导出已完成'",
                      what="the finished export")
        self.assertEqual(self.value("document.querySelector('.md-live-text').textContent"), "导出任务已结束")
        self.assertEqual(self.value("document.getElementById('progress-section').dataset.outcome"), "completed")
        self.assertTrue(self.value("document.getElementById('btn-open-live-markdown').hidden"))
        self.assertTrue(wait_until(lambda: process_gone(run["pid"]), 20), "the script outlived its run")
        self.assertTrue(wait_until(lambda: set(living_descendants()) <= before, 20),
                        f"left running: {sorted(set(living_descendants()) - before)}")

    def notice_centre_offline(self):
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
    sys.exit(exit_status(result.wasSuccessful()))


if __name__ == "__main__":
    main()
