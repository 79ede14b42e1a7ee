"""The task centre's "加载更多任务" in the application's window (WebKitGTK under Xvfb), with the 80
records the history keeps, each shaped like a real export's (failed documents and images, an
error, 500 log entries, the report the end of its run worked out). Each round opens the list at
its first 20 records and loads the rest, 20 at a time; each load is timed in the page from the
click to the frame after it, with the click's own script beside it, and the scroll that follows
to the button is watched frame by frame until the button is in view: its longest frame and the
time until it ends. With --shots it also leaves pictures of the task centre after the loads,
light and dark. A benchmark reports; it never fails.

Usage: task_history_window_bench.py --driver PATH [--shots DIR]
"""

import argparse
import json
import os
import sys
import tempfile
import time
from datetime import datetime, timedelta, timezone

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))

from page_driver import PageDriver  # noqa: E402
from x11_session import X11Session  # noqa: E402

TITLE = "墨维克 Morvek"
RECORDS = 80
ROUNDS = 5
GOAL_MS = 50
READING_PAUSE_S = 0.8

# One load: the frame after the click, painted; then every frame until the button is in the
# scrolled pane and the pane has stopped, each timed from the one before. The page's own clock
# throughout.
LOAD_MORE = """new Promise((resolve) => {
  const more = document.querySelector('#task-history-list [data-history-action="load-more"]');
  const pane = document.getElementById('main-content');
  const start = performance.now();
  more.click();
  const script = performance.now() - start;
  requestAnimationFrame(() => setTimeout(() => {
    const frame = performance.now() - start;
    const shown = document.querySelectorAll('#task-history-list .task-history-item').length;
    const button = document.querySelector('#task-history-list [data-history-action="load-more"]');
    let last = performance.now(), longest = 0, top = pane.scrollTop, still = 0;
    const inView = () => {
      if (!button) return true;
      const box = button.getBoundingClientRect(), view = pane.getBoundingClientRect();
      return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
    };
    const step = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      still = pane.scrollTop === top ? still + 1 : 0;
      top = pane.scrollTop;
      if ((inView() && still >= 3) || now - start > 5000) {
        resolve({ script, frame, shown, scrollFrame: longest, scrolled: now - start, inView: inView() });
      } else {
        requestAnimationFrame(step);
      }
    };
    requestAnimationFrame(step);
  }, 0));
})"""


# What the end of a run adds to its record: the normalised report and its counts.
FINISHED_REPORTS = """(taskHistory.forEach((record) => {
  record.report = MorvekTaskReport.normalizeTaskReport(record.resultData || {}, { errorText: record.error,
    errorInfo: record.errorInfo, provider: record.providerId, mode: record.action });
  record.stats = { ...record.report.stats, failureItems: record.report.failures || [] };
}), true)"""


def record(index, started):
    """The record of an export as a real run leaves it: every fourth partial with failures,
    every seventh failed, the rest completed."""
    failed = index % 7 == 3
    partial = not failed and index % 4 == 1
    status = "failed" if failed else ("partial" if partial else "completed")
    output = f"/home/user/导出/知识库-{index:02d}"
    result = {"total": 240, "exported": 240, "output": output, "reportFile": f"{output}/export-report.json",
              "stats": {"success": 240, "imageSuccess": 380, "attachmentSuccess": 12}}
    error = ""
    error_info = None
    if partial:
        result.update({
            "exported": 212, "failureCount": 28,
            "stats": {"success": 212, "failed": 28, "imageSuccess": 350, "imageFailed": 30, "resourceFailed": 30},
            "failures": [{"document": f"第 {n} 篇：产品说明与常见问题", "url": f"https://docs.example.com/kb/{index}/{n}",
                          "error": "HTTP 404: 页面不存在或已被删除"} for n in range(28)],
            "imageFailures": [{"document": f"第 {n} 篇", "url": f"https://img.example.com/{index}/{n}.png",
                               "error": "图片下载失败：连接超时"} for n in range(30)],
        })
    if failed:
        result = {"total": 240, "exported": 0, "output": output}
        error = "导出失败：登录已过期，请重新登录后再试。(HTTP 401 Unauthorized)"
        error_info = {"kind": "morvek.error", "schemaVersion": 1, "code": "AUTH_EXPIRED", "category": "auth",
                      "userMessage": "登录已过期，请重新登录后再试。", "recovery": "在平台页面重新登录，然后重试这个任务。",
                      "retryable": True, "technicalMessage": error, "provider": "page-demo", "operation": "导出"}
    elapsed = 60000 + index * 7919
    logs = [{"time": started.isoformat(), "type": "info", "message": f"正在导出第 {n} 篇文档"} for n in range(500)]
    return {
        "id": f"task-{index:03d}", "runId": f"task-{index:03d}", "jobId": f"task-{index:03d}", "parentRunId": "",
        "providerId": "page-demo", "providerTitle": "页面演示导出", "title": f"导出知识库 {index:02d}：产品文档与帮助中心",
        "action": "导出", "script": "provider:page-demo:structured.py", "originView": "page-demo", "status": status,
        "args": [], "startedAt": started.isoformat(), "finishedAt": (started + timedelta(milliseconds=elapsed)).isoformat(),
        "elapsedMs": elapsed, "resultData": result, "error": error, "errorInfo": error_info, "report": None,
        "stats": {}, "progress": {"current": 240, "total": 240, "detail": ""}, "logs": logs,
    }


def write_history(user_data):
    now = datetime(2026, 12, 1, 9, 0, tzinfo=timezone.utc)
    tasks = [record(index, now - timedelta(hours=index)) for index in range(RECORDS)]
    with open(os.path.join(user_data, "task_history.json"), "w", encoding="utf-8") as f:
        json.dump({"version": 1, "updatedAt": now.isoformat(), "tasks": tasks}, f, ensure_ascii=False, indent=2)


def report(name, values, goal):
    ordered = sorted(values)
    worst = ordered[-1]
    verdict = "" if goal is None else f" (goal ≤ {goal} ms) {'meets the goal' if worst <= goal else 'MISSES the goal'}"
    print(f"{name}: median {ordered[len(ordered) // 2]:.1f} ms, worst {worst:.1f} ms{verdict}")


def measure(session, driver_path, shots):
    user_data = tempfile.mkdtemp(prefix="user-data-", dir=session.tmp)
    write_history(user_data)
    app = PageDriver(session, [driver_path], dict(session.env, MORVEK_USER_DATA_DIR=user_data), "driver_report",
                     name="driver")
    app.wait_for_window(TITLE)
    app.wait_page("document.readyState === 'complete' && appPathsStatus === 'ready'", 60, "a ready page")
    app.value("(localStorage.setItem('morvek-onboarding-v1-dismissed', 'true'), closeOnboarding(), true)")
    app.value("(switchTool('task-center'), true)")
    app.wait_page(f"taskHistory.length === {RECORDS} && document.querySelectorAll('#task-history-list .task-history-item')"
                  ".length === 20", 60, "the task centre with its first 20 records")
    # The report and counts of each record as the end of its run leaves them in memory.
    app.value(FINISHED_REPORTS, 60)
    loads = {shown: [] for shown in (40, 60, 80)}
    scripts, scroll_frames, scrolls = [], [], []
    for _ in range(ROUNDS):
        app.value("(resetTaskHistoryVisibleLimit(), renderTaskHistory(),"
                  " document.getElementById('main-content').scrollTo({ top: 0, behavior: 'instant' }), true)")
        app.wait_page("document.querySelectorAll('#task-history-list .task-history-item').length === 20", 30,
                      "the list back at 20 records")
        for shown in (40, 60, 80):
            result = app.value(LOAD_MORE, 30)
            if result["shown"] != shown:
                raise AssertionError(f"{result['shown']} records shown after a load, not {shown}")
            if not result["inView"]:
                raise AssertionError(f"the button was not scrolled into view after the load to {shown}")
            loads[shown].append(result["frame"])
            scripts.append(result["script"])
            scroll_frames.append(result["scrollFrame"])
            scrolls.append(result["scrolled"])
            # A user reads what came in before loading more.
            time.sleep(READING_PAUSE_S)
    for shown, frames in loads.items():
        report(f"window: 加载更多任务 to {shown} of {RECORDS} records, click to drawn frame", frames, GOAL_MS)
    report("window: 加载更多任务, the click's own script", scripts, None)
    report("window: 加载更多任务, the longest frame of the scroll to the button after it", scroll_frames, None)
    report("window: 加载更多任务, click until the button is in view and the pane still", scrolls, None)
    if shots:
        os.makedirs(shots, exist_ok=True)
        app.screenshot(os.path.join(shots, "task-centre-load-more-light.png"))
        app.value("(document.getElementById('btn-theme-toggle').click(), true)")
        app.wait_page("document.body.getAttribute('data-theme') === 'dark'")
        app.screenshot(os.path.join(shots, "task-centre-load-more-dark.png"))
        app.value("(document.getElementById('btn-theme-toggle').click(), true)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--shots")
    options = parser.parse_args()
    session = X11Session()
    try:
        measure(session, options.driver, options.shots)
    except Exception as error:  # noqa: BLE001 - a benchmark reports what stopped it
        print(f"the task history window benchmark could not measure: {error!r}")
    finally:
        session.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
