"""The task centre in the real window under Xvfb: a provider of the user's providers folder run
from the page, the menu notices in the page's user log, the task centre with the finished run
in light and dark (screenshots kept in --out), a failed export retried from the task centre by
pointer clicks, and the keyboard kept inside the onboarding.

The application is `morvek-app-driver` (see menu_guard_test.py), which runs scripts in the page.

Usage: task_center_test.py --morvek PATH --driver PATH --out DIR
"""

import argparse
import json
import os
import shutil
import signal
import sys
import unittest

import menu_guard_test as guard
from x11_session import X11Session, become_subreaper, exit_status, interrupted, run_in_order, wait_until

SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
FIXTURE_PROVIDER = os.path.join(SOURCE_DIR, "tests", "page", "fixtures", "resources", "providers", "page-demo")
PROVIDER = "page-demo"
RETRY_FIXTURES = os.path.join(SOURCE_DIR, "tests", "page", "fixtures", "task_actions")
RETRY_PROVIDER = "resume-demo"
OPTIONS = None


class PageDemoApplication(guard.Application):
    """The driver with the page tests' fixture provider in the user's providers folder."""

    def write_provider(self):
        shutil.copytree(FIXTURE_PROVIDER, os.path.join(self.user_data, "providers", PROVIDER))
        folder = os.path.join(self.user_data, "providers", RETRY_PROVIDER)
        os.makedirs(folder)
        shutil.copyfile(os.path.join(RETRY_FIXTURES, "task_fixture.py"), os.path.join(folder, "run.py"))
        with open(os.path.join(RETRY_FIXTURES, "manifests.json"), encoding="utf-8") as f:
            extra = json.load(f)[RETRY_PROVIDER]
        definition = {"schemaVersion": 1, "id": RETRY_PROVIDER, "name": extra["title"], "description": "可重试的导出",
                      "type": "automation", "group": "export", "trustLevel": "local", "status": "stable",
                      "script": "run.py", "fields": [{"name": "output", "type": "directory", "arg": "--output"}],
                      "actions": [{"id": "export", "label": "开始导出", "kind": "export"}], **extra}
        with open(os.path.join(folder, "provider.json"), "w", encoding="utf-8") as f:
            json.dump(definition, f, ensure_ascii=False)

    def recorded_runs(self):
        path = os.path.join(self.user_data, "providers", RETRY_PROVIDER, "argv.jsonl")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]


def user_log_text(app):
    return app.ask("(document.getElementById('log-content') || {}).textContent || ''")["value"]


class TaskCentre(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = PageDemoApplication(OPTIONS.driver, cls.__name__)
        try:
            cls.app.start()
        except BaseException:
            cls.app.end()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.end()

    def screenshot(self, name):
        return self.app.screenshot(os.path.join(OPTIONS.out, name))

    def test_from_the_first_start_to_a_retried_export(self):
        # One user's session: the onboarding of the first start, then the menu, a run and a retry.
        run_in_order(self, self.tab_stays_inside_the_onboarding, self.menu_notices_reach_the_user_log,
                     self.a_run_from_the_page_and_the_task_centre, self.save_dialogs_suggest_their_names,
                     self.a_failed_export_retried_by_clicks)

    def tab_stays_inside_the_onboarding(self):
        app = self.app
        self.assertTrue(wait_until(lambda: app.ask("!document.getElementById('onboarding-backdrop').hidden")["value"], 20))
        app.focus()
        inside = "document.querySelector('.onboarding-dialog').contains(document.activeElement)"
        seen = set()
        for key in ["Tab"] * 5 + ["shift+Tab"] * 4:
            app.key(key, pause=0.2)
            self.assertTrue(app.ask(inside)["value"], f"focus left the dialog after {key}")
            seen.add(app.ask("document.activeElement.id")["value"])
        self.assertEqual(seen, {"onboarding-dismiss-forever", "btn-onboarding-dismiss", "btn-onboarding-tutorial"})
        self.screenshot("onboarding.png")
        app.ask("document.getElementById('btn-onboarding-dismiss').click()")
        self.assertTrue(app.ask("document.getElementById('onboarding-backdrop').hidden")["value"])

    def menu_notices_reach_the_user_log(self):
        app = self.app
        app.ask("setLogCollapsed(false)")
        app.focus()
        app.key("ctrl+shift+s")
        app.notice(guard.NO_TASK)
        self.assertTrue(wait_until(lambda: guard.NO_TASK in user_log_text(app), 10), user_log_text(app))
        app.focus()
        app.key("F10", "Left", "Up", "Up", "Return", pause=0.3)
        app.notice("已复制微信号：" + guard.CONTACT)
        self.assertTrue(wait_until(lambda: "已复制微信号：" + guard.CONTACT in user_log_text(app), 10))

    def a_run_from_the_page_and_the_task_centre(self):
        app = self.app
        out = os.path.join(app.user_data, "export-out")
        run = ("runProviderCommand('provider:page-demo:failures.py', ['--output', " + json.dumps(out) + "], "
               "{ providerId: 'page-demo', title: '导出演示文档', action: '导出' })"
               ".then((result) => { finishProgressForTaskResult(result, '导出演示文档');"
               " logTaskResultCompletion(result, '导出演示文档'); return taskHistory[0].status; })")
        answer = app.ask(run, timeout=60)
        self.assertEqual("partial", answer.get("value"), answer)
        history = os.path.join(app.user_data, "task_history.json")
        self.assertTrue(wait_until(lambda: os.path.exists(history), 10))
        with open(history, encoding="utf-8") as f:
            stored = json.load(f)["tasks"][0]
        self.assertEqual("partial", stored["status"])
        self.assertEqual([], stored["args"])
        self.assertTrue(stored["protectedArgs"])

        app.ask("switchTool('task-center')")
        self.assertTrue(wait_until(lambda: app.ask("document.querySelectorAll('[data-task-id]').length")["value"] == 1, 10))
        self.assertEqual("部分完成", app.ask("document.querySelector('.task-history-status').textContent")["value"])
        self.screenshot("task-centre-light.png")
        app.ask("document.getElementById('btn-theme-toggle').click()")
        self.assertEqual("dark", app.ask("document.body.getAttribute('data-theme')")["value"])
        app.ask("document.querySelector('.task-failure-details').open = true")
        self.screenshot("task-centre-dark.png")
        app.ask("document.getElementById('btn-theme-toggle').click()")

    def save_dialogs_suggest_their_names(self):
        """The page's save_file with a suggested path: the dialog opens in its folder with its
        name filled in, so that Return alone saves under it. The bare name is the one the
        finished run's failure log suggests."""
        app = self.app
        folder = os.path.join(app.user_data, "exports")
        os.makedirs(folder, exist_ok=True)
        log_name = app.value("taskFailureLogFilename(taskHistory[0])")
        self.assertTrue(log_name.startswith("morvek-失败日志-") and log_name.endswith(".log"), log_name)
        filters = [{"name": "日志文件", "extensions": ["log"]}, {"name": "文本文件", "extensions": ["txt"]}]
        cases = [("a path in an existing folder", os.path.join(folder, log_name)),
                 ("the failure log's bare name", log_name)]
        for number, (name, suggested) in enumerate(cases):
            with self.subTest(name):
                title = f"导出失败日志 {number}"
                options = {"title": title, "defaultPath": suggested, "filters": filters}
                # Each dialog's answer has a slot of its own: a late one never counts for the next.
                app.value(f"(window.__saved = window.__saved || {{}}, electronAPI.saveFile("
                          f"{json.dumps(options, ensure_ascii=False)}).then((path) => {{ window.__saved[{number}] = path; }}),"
                          " true)")
                dialogs = wait_until(lambda: guard.SESSION.windows_named(title), 20)
                self.assertTrue(dialogs, f"no dialog titled {title}")
                guard.SESSION.run(["xdotool", "windowactivate", "--sync", str(dialogs[0])], check=False)
                guard.SESSION.run(["xdotool", "key", "--clearmodifiers", "Return"])
                answered = wait_until(lambda: app.value(f"window.__saved[{number}] !== undefined"), 10)
                if not answered:
                    # An empty name field takes Return for nothing: the dialog is still open.
                    guard.SESSION.run(["xdotool", "key", "--clearmodifiers", "Escape"])
                    wait_until(lambda: not guard.SESSION.windows_named(title), 10)
                    self.fail(f"{title}: Return saved nothing, the dialog proposed no name")
                chosen = app.value(f"window.__saved[{number}]")
                if os.path.isabs(suggested):
                    self.assertEqual(suggested, chosen)
                else:
                    self.assertEqual(suggested, os.path.basename(chosen))
                self.assertTrue(wait_until(lambda: not guard.SESSION.windows_named(title), 10))

    def a_failed_export_retried_by_clicks(self):
        app = self.app
        app.ask("document.getElementById('onboarding-backdrop').hidden || "
                 "document.getElementById('btn-onboarding-dismiss').click()")
        out = os.path.join(app.user_data, "retry-out")
        run = ("runProviderCommand('provider:resume-demo:run.py', ['--output', " + json.dumps(out) + "], "
               "{ providerId: 'resume-demo', title: '导出产品手册', action: '导出' })"
               ".then((result) => { finishProgressForTaskResult(result, '导出产品手册');"
               " logTaskResultCompletion(result, '导出产品手册'); return taskHistory[0].status; })")
        self.assertEqual("partial", app.ask(run, timeout=60).get("value"))
        app.ask("switchTool('task-center')")
        button = "[data-task-id] [data-history-action='resume']"
        self.assertTrue(wait_until(lambda: app.ask(f"(document.querySelector(\"{button}\") || {{}}).textContent")["value"]
                                   == "重试失败项（3）", 10))
        app.ask("document.querySelector('.task-failure-details').open = true")
        self.screenshot("task-centre-partial.png")
        app.focus()
        app.click(button)
        self.assertTrue(wait_until(lambda: app.ask("!!document.querySelector('.feedback-dialog')")["value"], 10))
        self.screenshot("task-centre-retry-confirm.png")
        app.click(".feedback-dialog .btn-primary")
        self.assertTrue(wait_until(lambda: len(app.recorded_runs()) == 2, 30), app.recorded_runs())
        first, retry = app.recorded_runs()
        self.assertEqual(["--output", out], first["argv"])
        self.assertEqual(["--output", out, "--retry-failures"], retry["argv"])
        self.assertEqual(first["jobId"], retry["jobId"])
        self.assertTrue(wait_until(lambda: app.ask("!isRunning && taskHistory[0].status")["value"] == "completed", 20))
        self.assertTrue(wait_until(lambda: "历史任务继续执行完成" in user_log_text(app), 10), user_log_text(app))
        self.screenshot("task-centre-retried.png")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--morvek", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--out", required=True)
    OPTIONS, rest = parser.parse_known_args()
    os.makedirs(OPTIONS.out, exist_ok=True)
    guard.OPTIONS = OPTIONS
    signal.signal(signal.SIGTERM, interrupted)
    try:
        become_subreaper()
        guard.SESSION = X11Session()
        result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
    finally:
        guard.end_everything()
    sys.exit(exit_status(result.wasSuccessful()))


if __name__ == "__main__":
    main()
