"""The page in the real web view (WebKitGTK) under Xvfb.

The real `morvek`: the first-run onboarding and its dismissal by keyboard, the home page in
the light and the dark theme (switched by a click on the header's theme button) at the
default and at the smallest window size, and both choices kept for the next start. The
screenshots are written to the output folder for a person to look at.

The probe host (the real shell and page store, scripts run in the page): a Markdown preview
with code, math and a diagram under the page's policies, its Markdown converted by the engine's
worker, the editor's icons, the cleaning of styles from outside Markdown, the code copy button
and the image overlay worked by real pointer clicks, and the refusal of inline scripts and
handlers.

Usage: page_webkit_test.py --morvek PATH --probe PATH --out DIR
"""

import argparse
import json
import os
import signal
import sys
import tempfile
import time
import unittest

from page_driver import PageDriver
from x11_session import (Screen, X11Session, become_subreaper, descendants, end_descendants, exit_status,
                         interrupted, living_descendants, process_gone, run_in_order, wait_until)

TITLE = "墨维克 Morvek"
DEFAULT_SIZE = (1180, 780)
MIN_SIZE = (980, 640)
# Drawn by the page's script into the home view: present only when the page started.
HOME_TEXT = "选择一个平台，开始导出、导入或继续最近任务。"
ONBOARDING_TITLE = "第一次使用墨维克？"
TO_DARK_LABEL = "夜间模式"
TO_LIGHT_LABEL = "日间模式"
BRAND = "#9fe870"

# The page sits below the window's menu bar, whose height the page cannot report inside
# `morvek`. Clicks into the header aim at its vertical middle (52 px high, the buttons 36 px),
# which this estimate hits for any menu bar between 10 and 46 px high.
MENU_BAR_ESTIMATE = 28
HEADER_MIDDLE = 26
HEADER_SIDE_PADDING = 16

OPTIONS = None
SESSIONS = []


def open_session():
    session = X11Session()
    SESSIONS.append(session)
    return session


def close_session(session):
    """Ends the session once, then everything still living below this process (the sessions
    run one after the other, so that is what the session left behind)."""
    if session in SESSIONS:
        SESSIONS.remove(session)
        session.close()
    end_descendants()


# ---- pictures ----------------------------------------------------------------------------

def luma(rgb):
    red, green, blue = rgb
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue


def point_at(session, x, y, click=False):
    """Moves the pointer to screen coordinates and clicks there if asked. Not with xdotool's
    --sync, which waits for ever when the pointer is already there."""
    session.run(["xdotool", "mousemove", str(round(x)), str(round(y)), *(["click", "1"] if click else [])])
    time.sleep(0.2)


# ---- the real application ----------------------------------------------------------------

class HomePageInMorvek(unittest.TestCase):
    """One user data folder through two starts of `morvek`, as one scenario whose steps each go
    on from where the one before left the window."""

    @classmethod
    def setUpClass(cls):
        cls.session = open_session()
        cls.addClassCleanup(close_session, cls.session)
        cls.user_data = tempfile.mkdtemp(prefix="user-data-", dir=cls.session.tmp)
        cls.env = dict(cls.session.env, MORVEK_USER_DATA_DIR=cls.user_data)
        cls.app, cls.window = cls.start_app("morvek.log")

    @classmethod
    def start_app(cls, log_name):
        app = cls.session.start_app("morvek", [OPTIONS.morvek], cls.env, log_name)
        windows = wait_until(lambda: cls.session.windows_named(TITLE), 60)
        return app, (windows[0] if windows else None)

    @classmethod
    def tearDownClass(cls):
        for name in ("morvek.log", "morvek-again.log"):
            path = os.path.join(cls.session.tmp, name)
            if os.path.exists(path):
                with open(path, "rb") as text:
                    sys.stderr.write(f"--- {name} ---\n" + text.read().decode(errors="replace"))

    def setUp(self):
        self.assertIsNotNone(self.window, "the window main never appeared")
        self.screen = Screen(self.session, self.window)

    # -- what a user does --

    def key(self, *keys):
        self.session.run(["xdotool", "windowactivate", "--sync", str(self.window)], check=False)
        for key in keys:
            self.session.run(["xdotool", "key", "--clearmodifiers", key])
            time.sleep(0.15)

    def click_page(self, x, y):
        """A click at page coordinates (x, y), below the menu bar."""
        left, top, _, _ = self.session.window_geometry(self.window)
        point_at(self.session, left + x, top + MENU_BAR_ESTIMATE + y, click=True)

    def click_theme_button(self):
        # The last of the header's actions, right-aligned inside the header's padding; it is
        # at least 70 px wide with either of its labels.
        width = self.session.window_geometry(self.window)[2]
        self.click_page(width - HEADER_SIDE_PADDING - 24, HEADER_MIDDLE)
        self.pointer_aside()

    def pointer_aside(self):
        # Over the header's title, so that no hover shows in the screenshots. (Moved out of the
        # view onto the menu bar, the pointer would leave the last control hovered.)
        left, top, _, _ = self.session.window_geometry(self.window)
        point_at(self.session, left + 120, top + MENU_BAR_ESTIMATE + 18)

    def clear_selection(self):
        # A click on the header's title, which does nothing else.
        self.click_page(120, HEADER_MIDDLE - 8)
        self.pointer_aside()

    def page_text(self):
        return self.session.copied_text(self.window)

    def resize(self, size):
        self.session.run(["xdotool", "windowsize", "--sync", str(self.window), *map(str, size)], check=False)
        self.assertTrue(wait_until(lambda: tuple(self.session.window_geometry(self.window)[2:]) == size, 10))

    # -- what the picture shows --

    def shot(self, name):
        path = os.path.join(OPTIONS.out, name)
        self.assertTrue(self.screen.settled(path), f"{name}: the window never showed a steady page")
        return path

    def main_area_background(self, path):
        # Inside the main area's left padding, clear of every card, halfway down.
        height = self.session.window_geometry(self.window)[3]
        return self.screen.pixel(path, 208 + 14, MENU_BAR_ESTIMATE + (height - MENU_BAR_ESTIMATE) // 2)

    def assert_theme(self, path, theme):
        background = self.main_area_background(path)
        if theme == "dark":
            self.assertLess(luma(background), 50, f"{path}: main area {background}")
        else:
            self.assertGreater(luma(background), 200, f"{path}: main area {background}")

    def route_panel_pixels(self, path):
        # The route panel's final node is a brand-coloured block at the hero's right; nothing
        # else in the right third of the hero's band has that colour.
        width, height = self.session.window_geometry(self.window)[2:]
        return self.screen.count_colour(path, BRAND, (width * 2 // 3, MENU_BAR_ESTIMATE + 150,
                                                      width // 3, 300))

    def assert_home(self, path, theme, route_panel):
        self.assertEqual(tuple(self.session.window_geometry(self.window)[2:]),
                         tuple(int(v) for v in self.session.run(
                             ["identify", "-format", "%w %h", path]).split()))
        self.assert_theme(path, theme)
        route = self.route_panel_pixels(path)
        if route_panel:
            self.assertGreater(route, 2000, f"{path}: no route panel")
        else:
            self.assertLess(route, 200, f"{path}: a route panel at this width")

    # -- the steps --

    def test_two_starts_of_one_user(self):
        run_in_order(self, self.first_start_shows_the_onboarding, self.onboarding_dismissed_for_good_by_keyboard,
                     self.light_home_at_1180, self.dark_home_at_1180, self.dark_home_at_980, self.light_home_at_980,
                     self.theme_and_dismissal_kept_for_the_next_start)

    def first_start_shows_the_onboarding(self):
        width, height = self.session.window_geometry(self.window)[2:]
        self.assertEqual(DEFAULT_SIZE, (width, height))
        # The dialog's white surface in the middle, the page dimmed around it. The page draws
        # in steps as the host answers and, on a loaded machine, can rest between two of them
        # longer than a picture takes to settle; the dialog comes last.
        middle_y = MENU_BAR_ESTIMATE + (height - MENU_BAR_ESTIMATE) // 2
        dialog = (width // 2 - 210, middle_y)
        path = os.path.join(OPTIONS.out, "webkit-home-1180-onboarding.png")
        wait_until(lambda: self.screen.settled(path) and self.screen.pixel(path, *dialog) == (255, 255, 255), 60)
        self.assertEqual((255, 255, 255), self.screen.pixel(path, *dialog))
        self.assertLess(luma(self.screen.pixel(path, width // 2 - 300, middle_y)), 215)
        text = self.page_text()
        self.assertIn(ONBOARDING_TITLE, text)
        self.assertIn(HOME_TEXT, text)

    def onboarding_dismissed_for_good_by_keyboard(self):
        # The dialog focused "查看快速教程"; back to "先自己看看", back to "不再提示", tick it,
        # forward to "先自己看看" and press it.
        self.key("shift+Tab", "shift+Tab", "space", "Tab", "Return")
        text = self.page_text()
        self.clear_selection()
        self.assertNotIn(ONBOARDING_TITLE, text)
        self.assertIn(HOME_TEXT, text)
        self.assertIn(TO_DARK_LABEL, text)

    def light_home_at_1180(self):
        path = self.shot("webkit-home-1180-light.png")
        self.assert_home(path, "light", route_panel=True)

    def dark_home_at_1180(self):
        self.click_theme_button()
        path = self.shot("webkit-home-1180-dark.png")
        self.assert_home(path, "dark", route_panel=True)

    def dark_home_at_980(self):
        self.resize(MIN_SIZE)
        path = self.shot("webkit-home-980-dark.png")
        self.assert_home(path, "dark", route_panel=False)

    def light_home_at_980(self):
        self.click_theme_button()
        path = self.shot("webkit-home-980-light.png")
        self.assert_home(path, "light", route_panel=False)
        text = self.page_text()
        self.clear_selection()
        self.assertIn(TO_DARK_LABEL, text)
        self.assertNotIn(TO_LIGHT_LABEL, text)

    def theme_and_dismissal_kept_for_the_next_start(self):
        cls = type(self)
        self.click_theme_button()
        self.assertTrue(wait_until(lambda: self.page_text().count(TO_LIGHT_LABEL) == 1, 5))
        tree = [cls.app.pid] + descendants(cls.app.pid)
        cls.app.send_signal(signal.SIGTERM)
        self.assertEqual(0, cls.app.wait(timeout=30))
        self.assertTrue(wait_until(lambda: all(process_gone(pid) for pid in tree), 15),
                        [pid for pid in tree if not process_gone(pid)])

        cls.app, cls.window = cls.start_app("morvek-again.log")
        self.assertIsNotNone(cls.window)
        self.screen = Screen(self.session, cls.window)
        self.window = cls.window
        path = os.path.join(OPTIONS.out, "webkit-home-restart.png")
        self.assertTrue(self.screen.settled(path))
        self.assertEqual(DEFAULT_SIZE, tuple(self.session.window_geometry(self.window)[2:]))
        text = wait_until(lambda: (lambda t: t if HOME_TEXT in t else "")(self.page_text()), 30)
        self.assertIn(TO_LIGHT_LABEL, text)
        self.assertNotIn(ONBOARDING_TITLE, text)
        self.clear_selection()
        self.assertTrue(self.screen.settled(path))
        self.assert_home(path, "dark", route_panel=True)


# ---- the page through the probe host -----------------------------------------------------

class Probe(PageDriver):
    """The probe host: orders on its stdin, its reports line by line from its stdout."""

    def __init__(self, session, env):
        self.log_path = os.path.join(session.tmp, "probe.log")
        with open(self.log_path, "wb") as log:
            PageDriver.__init__(self, session, [OPTIONS.probe], env, "probe_report", stderr=log, name="probe")

    def unparsed(self, raw):
        self.reports.incoming.put({"unparsed": raw.decode(errors="replace")})


# Installed once the page has started (its start-up is watched by the browser tests): the
# record of policy violations, page errors and console errors, a fresh host element in the
# content area, an element's box, and waiting for a condition.
PAGE_HELPERS = r"""(() => {
window.__probe = {
  violations: [],
  errors: [],
  until(test, ms) {
    return new Promise((resolve) => {
      const end = Date.now() + ms;
      const tick = () => {
        const value = test();
        if (value || Date.now() > end) resolve(value);
        else setTimeout(tick, 50);
      };
      tick();
    });
  },
  fresh(id) {
    const old = document.getElementById(id);
    if (old) old.remove();
    const element = document.createElement('div');
    element.id = id;
    document.getElementById('content-area').appendChild(element);
    return element;
  },
  box(selector) {
    const element = document.querySelector(selector);
    if (!element) return null;
    const rect = element.getBoundingClientRect();
    return [rect.left + rect.width / 2, rect.top + rect.height / 2, rect.width, rect.height];
  },
};
document.addEventListener('securitypolicyviolation', (event) => {
  window.__probe.violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI,
    source: event.sourceFile, line: event.lineNumber });
});
window.addEventListener('error', (event) => window.__probe.errors.push(String(event.message)));
window.addEventListener('unhandledrejection', (event) => window.__probe.errors.push(`unhandled: ${event.reason}`));
const consoleError = console.error.bind(console);
console.error = (...args) => { window.__probe.errors.push(`console.error: ${args.join(' ')}`); consoleError(...args); };
document.getElementById('btn-onboarding-dismiss').click();
setToolHeading('Markdown 预览', '代码、公式与图表');
document.getElementById('content-area').innerHTML = '';
return true;
})()
"""

PREVIEW_MARKDOWN = r"""## 预览：代码、公式与图表

```js
const 答案 = 42;
console.log(答案);
```

行内公式 $E = mc^2$，块公式：

$$
\int_0^1 x^2\,dx = \frac{1}{3}
$$

```mermaid
graph LR
  甲[来源平台] --> 乙[执行任务] --> 丙[本地 Markdown]
```
"""

# A picture of 2 x 2 pixels.
PNG = ("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGP8z8Dwn4GBgYGJAQoA"
       "AC0DAQAzQyPQAAAAAElFTkSuQmCC")


class MarkdownInWebView(unittest.TestCase):
    """One probe host for the steps of one scenario."""

    @classmethod
    def setUpClass(cls):
        cls.session = open_session()
        cls.addClassCleanup(close_session, cls.session)
        user_data = tempfile.mkdtemp(prefix="user-data-", dir=cls.session.tmp)
        cls.probe = Probe(cls.session, dict(cls.session.env, MORVEK_USER_DATA_DIR=user_data))
        cls.probe.reports.expect(lambda line: line.get("run") == "ready", 60)
        cls.window = cls.probe.wait_for_window(TITLE)
        cls.probe.wait_page("document.readyState === 'complete'", 60, "the probe's page")
        cls.probe.value(PAGE_HELPERS)

    @classmethod
    def tearDownClass(cls):
        if os.path.exists(cls.probe.log_path):
            with open(cls.probe.log_path, "rb") as text:
                sys.stderr.write("--- probe.log ---\n" + text.read().decode(errors="replace"))

    def page(self, expression, timeout=30):
        return self.probe.value(expression, timeout)

    def observed(self):
        return self.page("({violations: window.__probe.violations, errors: window.__probe.errors})")

    def assert_clean(self):
        self.assertEqual({"violations": [], "errors": []}, self.observed())

    def click(self, selector, near_corner=False):
        """A real pointer click through X, the shell and the view."""
        self.probe.click(selector, near_corner=near_corner)

    def test_the_preview_the_editor_and_the_policy(self):
        # The preview of the first step stays in the page for the copy button's step.
        run_in_order(self, self.preview_with_code_math_and_diagram, self.editor_with_its_icons,
                     self.styles_of_outside_markdown_are_removed, self.emoji_draw_in_colour,
                     self.code_copy_button, self.image_overlay_closes,
                     self.onboarding_checkbox_reads_unticked_until_ticked, self.inline_scripts_and_handlers_stay_refused,
                     before_each=lambda: self.page("(window.__probe.violations.length = 0, "
                                                   "window.__probe.errors.length = 0, true)"))

    def preview_with_code_math_and_diagram(self):
        summary = self.page(r"""(async () => {
          const element = window.__probe.fresh('probe-preview');
          await MorvekVditor.renderPreview(element, %s);
          // Highlighting, math and diagrams each load their engine on first use; wait for all three.
          await window.__probe.until(() => element.querySelector('pre code.hljs .hljs-keyword') &&
            element.querySelector('.katex') && element.querySelector('svg[id^="mermaid"] .node'), 20000);
          await document.fonts.ready;
          const strut = element.querySelector('.katex .strut');
          const diagram = element.querySelector('svg[id^="mermaid"]');
          const node = diagram && diagram.querySelector('.node rect, .node polygon, .node path');
          return {
            code: Array.from(element.querySelectorAll('pre code.hljs')).map((code) => code.textContent),
            highlighted: element.querySelectorAll('pre code .hljs-keyword').length,
            katex: element.querySelectorAll('.katex').length,
            katexDisplay: element.querySelectorAll('.katex-display').length,
            strutHeight: strut ? strut.style.height : null,
            katexFont: getComputedStyle(element.querySelector('.katex')).fontFamily,
            mathFontLoaded: document.fonts.check('16px KaTeX_Main'),
            diagramNodes: diagram ? Array.from(diagram.querySelectorAll('.node')).map((item) => item.textContent.trim()) : [],
            diagramStyled: Boolean(diagram && diagram.querySelector('style') && diagram.querySelector('style').sheet),
            nodeFill: node ? getComputedStyle(node).fill : null,
            busy: element.getAttribute('aria-busy'),
            engineInPage: typeof window.Lute !== 'undefined',
          };
        })()""" % json.dumps(PREVIEW_MARKDOWN))
        self.assertEqual("false", summary["busy"])
        self.assertFalse(summary["engineInPage"], "the Markdown engine ran in the page, not in its worker")
        self.assertEqual(1, len(summary["code"]), summary)
        self.assertIn("const 答案 = 42;", summary["code"][0])
        self.assertGreater(summary["highlighted"], 0, "no code highlighting")
        self.assertEqual(2, summary["katex"], summary)
        self.assertEqual(1, summary["katexDisplay"], summary)
        self.assertTrue(summary["strutHeight"], "the math layout's style attributes were refused")
        self.assertIn("KaTeX_Main", summary["katexFont"])
        self.assertTrue(summary["mathFontLoaded"], "the math font did not load")
        self.assertEqual(["来源平台", "执行任务", "本地 Markdown"], summary["diagramNodes"])
        self.assertTrue(summary["diagramStyled"], "the diagram's style element was refused")
        self.assertNotIn(summary["nodeFill"], (None, "rgb(0, 0, 0)"), "the diagram's nodes are unstyled")
        self.page("(document.getElementById('main-content').scrollTop = 0, true)")
        path = os.path.join(OPTIONS.out, "webkit-markdown-preview.png")
        self.assertTrue(Screen(self.session, self.window).settled(path))
        self.assert_clean()

    def editor_with_its_icons(self):
        icons = self.page(r"""(async () => {
          const element = window.__probe.fresh('probe-editor');
          await new Promise((resolve) => MorvekVditor.mountEditor(element, '# 编辑器\n\n**粗体**与 $a^2$\n', { after: resolve }));
          await window.__probe.until(() => document.getElementById('vditor-icon-bold'), 5000);
          const uses = Array.from(element.querySelectorAll('.vditor-toolbar svg use'));
          const script = document.getElementById('vditorIconScript');
          return {
            scripts: document.querySelectorAll('script#vditorIconScript').length,
            scriptSource: script && script.getAttribute('src'),
            symbols: uses.map((use) => use.getAttribute('xlink:href')).filter((href) => !document.querySelector(href)),
            drawn: uses.length,
            boldWidth: element.querySelector('.vditor-toolbar [data-type="bold"] svg').getBoundingClientRect().width,
          };
        })()""")
        self.assertEqual(1, icons["scripts"])
        self.assertEqual("./vendor/vditor/dist/js/icons/ant.js", icons["scriptSource"])
        self.assertGreater(icons["drawn"], 10)
        self.assertEqual([], icons["symbols"], "toolbar icons without a symbol")
        self.assertGreater(icons["boldWidth"], 0)
        self.page("(document.getElementById('probe-editor').scrollIntoView(), true)")
        path = os.path.join(OPTIONS.out, "webkit-markdown-editor.png")
        self.assertTrue(Screen(self.session, self.window).settled(path))
        self.assert_clean()

    def styles_of_outside_markdown_are_removed(self):
        outside = ('<span style="color:red">红</span>\n\n<div style="position:fixed;inset:0;background:#000">覆盖整个窗口</div>\n\n'
                   '<style>body { display: none; }</style>\n\n正文 $x^2$\n')
        cleaned = self.page(r"""(async () => {
          const element = window.__probe.fresh('probe-outside');
          await MorvekVditor.renderPreview(element, %s);
          await window.__probe.until(() => element.querySelector('.katex'), 10000);
          const markdownStyled = Array.from(element.querySelectorAll('[style]')).filter((node) => !node.closest('.katex'));
          return {
            text: element.textContent,
            styled: markdownStyled.length,
            styleElements: element.querySelectorAll('style').length,
            mathStyled: element.querySelectorAll('.katex [style]').length > 0,
            bodyDisplay: getComputedStyle(document.body).display,
            red: Array.from(element.querySelectorAll('span')).some((span) => getComputedStyle(span).color === 'rgb(255, 0, 0)'),
          };
        })()""" % json.dumps(outside))
        self.assertIn("覆盖整个窗口", cleaned["text"])
        self.assertEqual(0, cleaned["styled"])
        self.assertEqual(0, cleaned["styleElements"])
        self.assertFalse(cleaned["red"])
        self.assertNotEqual("none", cleaned["bodyDisplay"])
        # The math rendered after the cleaning keeps the style attributes it needs.
        self.assertTrue(cleaned["mathStyled"])
        self.page("(document.getElementById('probe-outside').remove(), true)")
        self.assert_clean()

    def emoji_draw_in_colour(self):
        """Emoji of real documents (notices, exported pages) draw as the colour glyphs of the
        system's emoji font, not as empty boxes: each one, drawn in the preview's own font
        stack, leaves coloured pixels."""
        drawn = self.page(r"""(async () => {
          const element = window.__probe.fresh('probe-emoji');
          await MorvekVditor.renderPreview(element, '## 📢 公告\n\n收到，谢谢 🙌\n');
          await window.__probe.until(() => element.querySelector('p'), 10000);
          const font = getComputedStyle(element.querySelector('p')).fontFamily;
          const canvas = document.createElement('canvas');
          canvas.width = 72;
          canvas.height = 72;
          const context = canvas.getContext('2d');
          const coloured = {};
          for (const emoji of ['📢', '🙌']) {
            context.clearRect(0, 0, 72, 72);
            context.fillStyle = '#000';
            context.font = `48px ${font}`;
            context.textBaseline = 'top';
            context.fillText(emoji, 8, 8);
            const data = context.getImageData(0, 0, 72, 72).data;
            let count = 0;
            for (let at = 0; at < data.length; at += 4) {
              const [red, green, blue, alpha] = data.slice(at, at + 4);
              if (alpha > 128 && Math.max(red, green, blue) - Math.min(red, green, blue) > 60) count += 1;
            }
            coloured[emoji] = count;
          }
          return { font, coloured };
        })()""")
        for emoji, count in drawn["coloured"].items():
            self.assertGreater(count, 100, f"{emoji} drew no colour glyph in {drawn['font']}: {drawn}")
        self.page("(document.getElementById('probe-emoji').scrollIntoView(), true)")
        path = os.path.join(OPTIONS.out, "webkit-emoji.png")
        self.assertTrue(Screen(self.session, self.window).settled(path))
        self.page("(document.getElementById('probe-emoji').remove(), true)")
        self.assert_clean()

    def code_copy_button(self):
        self.page(r"""(async () => {
          document.getElementById('probe-preview').scrollIntoView();
          return Boolean(await window.__probe.until(() => document.querySelector('#probe-preview .vditor-copy span'), 5000));
        })()""")
        handlers = self.page("Array.from(document.querySelectorAll('#probe-preview .vditor-copy, "
                                         "#probe-preview .vditor-copy *')).flatMap((node) => "
                                         "Array.from(node.attributes).map((a) => a.name)).filter((n) => n.startsWith('on'))")
        self.assertEqual([], handlers)
        self.session.set_clipboard("(nothing copied)")
        # The button shows while the pointer is over its code block.
        self.click("#probe-preview pre")
        self.click("#probe-preview .vditor-copy span")
        # A real click reaches the page a moment after xdotool returns: wait for it, never read at once.
        self.assertEqual("已复制", self.page("""(() => {
          const label = () => document.querySelector('#probe-preview .vditor-copy span').getAttribute('aria-label');
          return window.__probe.until(() => label() === '已复制', 5000).then(label);
        })()"""))
        copied = wait_until(lambda: (lambda text: text if text != "(nothing copied)" else "")(
            self.session.read_clipboard()), 5)
        self.assertEqual("const 答案 = 42;\nconsole.log(答案);", copied.strip())
        self.assert_clean()

    def image_overlay_closes(self):
        self.page(r"""(async () => {
          const element = window.__probe.fresh('probe-editor');
          await new Promise((resolve) => MorvekVditor.mountEditor(element, '# 图片\n\n![示例](%s)\n', { after: resolve }));
          element.scrollIntoView();
          return Boolean(await window.__probe.until(() => element.querySelector('.vditor-ir img'), 5000));
        })()""" % PNG)
        for close in (".vditor-img__btn:not([data-deg])", ".vditor-img__img"):
            with self.subTest(close):
                opened = self.page(r"""(async () => {
                  document.querySelector('#probe-editor .vditor-ir img').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
                  return Boolean(await window.__probe.until(() => document.querySelector('.vditor-img'), 5000))
                    && document.body.style.overflow;
                })()""")
                self.assertEqual("hidden", opened)
                self.click(".vditor-img__btn[data-deg]")
                self.assertEqual(["90", 1], self.page("window.__probe.until(() => document.querySelector("
                                                                 "'.vditor-img__btn[data-deg=\"90\"]'), 5000).then(() => "
                                                                 "[document.querySelector('.vditor-img__btn[data-deg]')"
                                                                 ".getAttribute('data-deg'), document.querySelectorAll('.vditor-img').length])"))
                # The image area closes the overlay too, also around the picture itself.
                self.click(close, near_corner=close == ".vditor-img__img")
                self.assertTrue(self.page("window.__probe.until(() => !document.querySelector('.vditor-img'), 3000)"))
                self.assertEqual("", self.page("document.body.style.overflow"))
        self.assert_clean()

    def onboarding_checkbox_reads_unticked_until_ticked(self):
        # The page's own option box, as WebKitGTK paints it: empty and light until ticked,
        # then in the brand colour.
        self.page("(document.getElementById('onboarding-backdrop').hidden = false, "
                          "document.getElementById('onboarding-dismiss-forever').checked = false, true)")
        screen = Screen(self.session, self.window)
        path = os.path.join(self.session.tmp, "checkbox.png")
        try:
            for ticked in (False, True):
                with self.subTest(ticked=ticked):
                    self.assertTrue(screen.settled(path))
                    box = self.page("window.__probe.box('#onboarding-dismiss-forever')")
                    inner_height = self.page("window.innerHeight")
                    height = self.session.window_geometry(self.window)[3]
                    # Near the box's top left corner, inside its border and clear of the tick.
                    x = round(box[0] - box[2] / 2 + 4)
                    y = round(height - inner_height + box[1] - box[3] / 2 + 4)
                    colour = screen.pixel(path, x, y)
                    if ticked:
                        self.assertLess(max(abs(a - b) for a, b in zip(colour, (159, 232, 112))), 40, colour)
                    else:
                        self.assertGreater(luma(colour), 200, f"an unticked box painted {colour}")
                        self.click("#onboarding-dismiss-forever")
                        self.assertTrue(self.page("window.__probe.until(() => document.getElementById('onboarding-dismiss-forever').checked, 5000)"
                                                       ".then(Boolean)"))
        finally:
            self.page("(document.getElementById('onboarding-backdrop').hidden = true)")
        self.assert_clean()

    def inline_scripts_and_handlers_stay_refused(self):
        refused = self.page(r"""(async () => {
          const script = document.createElement('script');
          script.textContent = 'window.__inlineRan = true;';
          document.head.appendChild(script);
          const holder = window.__probe.fresh('probe-inline');
          holder.innerHTML = '<img src="data:," onerror="window.__handlerRan = true">';
          await window.__probe.until(() => new Set(window.__probe.violations.map((item) => item.directive)).size >= 2, 3000);
          return { script: window.__inlineRan === true, handler: window.__handlerRan === true };
        })()""")
        self.assertEqual({"script": False, "handler": False}, refused)
        observed = self.observed()
        self.assertEqual([], observed["errors"])
        directives = {item["directive"] for item in observed["violations"]}
        self.assertEqual({"script-src-elem", "script-src-attr"}, directives, observed["violations"])
        self.assertTrue(all(item["blocked"] == "inline" for item in observed["violations"]))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--morvek", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--out", required=True)
    OPTIONS, rest = parser.parse_known_args()
    os.makedirs(OPTIONS.out, exist_ok=True)
    os.environ["NO_AT_BRIDGE"] = "1"
    become_subreaper()
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)
    result = None
    try:
        program = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False)
        result = program.result
    finally:
        for session in list(SESSIONS):
            close_session(session)
        close_session(None)
        left = living_descendants()
        if left:
            sys.stderr.write(f"processes left behind: {left}\n")
    sys.exit(exit_status(result is not None and result.wasSuccessful() and not left))


if __name__ == "__main__":
    main()
