// Running a provider from the page against the real host and real Python: the running lock,
// progress from the script's lines, stop, a page reload during a run, the status orb, and
// secrets that must not stay anywhere. The progress heartbeat and the orb's dragging run
// against a scripted host with a fake clock.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const fx = require('./fixtures');
const standIns = require('./stand_ins');

const available = Boolean(h.HEADLESS_BIN) && fs.existsSync(h.HEADLESS_BIN);
const needsHost = { skip: !available && 'MORVEK_HEADLESS_BIN not built' };
const DEMO = 'page-demo';

let server;
let browser;

before(async () => {
  server = await h.startPageServer();
  browser = await h.launchBrowser();
});

after(async () => {
  await browser.close();
  await server.close();
});

// ---- Pages --------------------------------------------------------------------------------

// The fixture provider in the page's provider registry from the moment the registry installs
// itself, as the provider catalogue would list it (also against a scripted host).
function demoProvider() {
  const manifests = [{
    id: 'page-demo', title: '页面演示导出', description: '页面测试用的导出平台', script: 'provider:page-demo:structured.py',
    capabilities: { export: true }, platform: 'page-demo',
  }];
  Object.defineProperty(window, 'MorvekProviders', {
    configurable: true,
    set(registry) {
      const withFixture = Object.freeze({
        ...registry,
        replaceExternal: (list) => registry.replaceExternal([...manifests,
          ...(Array.isArray(list) ? list.filter((item) => item && item.id !== 'page-demo') : [])]),
      });
      Object.defineProperty(window, 'MorvekProviders', { value: withFixture, configurable: true, writable: true });
      registry.registerMany(manifests);
    },
  });
}

async function openAppPage(host, options = {}) {
  const session = await h.openPage(browser, server, {
    host,
    clock: options.clock,
    viewport: options.viewport,
    colorScheme: options.colorScheme,
    storage: { ...standIns.dismissedOnboarding(), ...(options.storage || {}) },
    initScripts: [standIns.recorder, demoProvider, ...(options.initScripts || [])],
  });
  if (options.waitReady !== false) {
    await h.waitFor(() => session.page.evaluate(() => appPathsStatus === 'ready'), { message: 'ready', timeout: 20000 });
  }
  return session;
}

function startRun(page, script, args = [], context = {}, options = {}) {
  return page.evaluate(([s, a, c, o]) => {
    window.__run = runProviderCommand(`provider:page-demo:${s}`, a, { providerId: 'page-demo', title: '演示导出', action: '导出', ...c }, o)
      .then((result) => ({ result }), (error) => ({ error: String(error && error.message) }));
    return true;
  }, [script, args, context, options]);
}

// Every text the progress section shows, as it changes (polling would miss quick runs).
function watchProgress(page) {
  return page.evaluate(() => {
    window.__progress = [];
    const section = document.getElementById('progress-section');
    const note = () => window.__progress.push(`${document.getElementById('progress-percent').textContent} ` +
      `${document.getElementById('progress-detail').textContent}`);
    new MutationObserver(note).observe(section, { subtree: true, childList: true, characterData: true });
  });
}

function seenProgress(page) {
  return page.evaluate(() => window.__progress);
}

function runOutcome(page) {
  return page.evaluate(() => window.__run);
}

function hostState(page) {
  return page.evaluate(() => electronAPI.getPythonProcessState());
}

function readHistory(host) {
  const file = path.join(host.dataDir, 'task_history.json');
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
}

function progressTexts(page) {
  return page.evaluate(() => ({
    hidden: document.getElementById('progress-section').hidden,
    title: document.getElementById('progress-title').textContent,
    percent: document.getElementById('progress-percent').textContent,
    detail: document.getElementById('progress-detail').textContent,
    stop: document.getElementById('btn-global-stop').disabled,
  }));
}

async function withHost(body, options = {}) {
  const resources = fx.makeResources();
  const host = new h.HeadlessHost({ resources, dataDir: options.dataDir });
  let session;
  try {
    session = await openAppPage(host, options);
    await body(session, host);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
    fx.removeDir(resources);
  }
}

// ---- Against the real host ----------------------------------------------------------------

test('a run holds the lock: a second start throws and leaves the run alone; stop ends it "stopped"', needsHost, async () => {
  await withHost(async ({ page }, host) => {
    await startRun(page, 'polite_stop.py');
    await h.waitFor(async () => (await hostState(page)).running, { message: 'running' });
    const second = await page.evaluate(() => runProviderCommand('provider:page-demo:structured.py', [], { providerId: 'page-demo' })
      .then(() => 'ran', (error) => error.message));
    assert.equal(second, '当前已有任务运行中，请等待结束或先停止当前任务。');
    const running = await page.evaluate(() => ({ running: isRunning, status: activeHistoryTask && activeHistoryTask.status, count: taskHistory.length }));
    assert.deepEqual(running, { running: true, status: 'running', count: 1 }, 'the first run goes on, no second record');
    assert.equal((await hostState(page)).running, true);
    assert.equal((await progressTexts(page)).stop, false, 'the global stop is usable');

    await page.evaluate(() => document.getElementById('btn-global-stop').click());
    await h.waitFor(() => page.evaluate(() => taskHistory[0].status === 'stopping' || taskHistory[0].status === 'stopped'),
      { message: 'stopping' });
    const outcome = await h.waitFor(() => runOutcome(page), { message: 'answer', timeout: 20000 });
    assert.equal(outcome.result.code, 130);
    assert.equal(await page.evaluate((result) => finishProgressForTaskResult(result, '演示导出'), outcome.result), 'stopped');
    const stored = readHistory(host).tasks[0];
    assert.equal(stored.status, 'stopped');
    assert.equal(stored.stopRequested, true);
    assert.deepEqual(stored.args, []);
    assert.equal((await progressTexts(page)).percent, '已停止');
    assert.equal(await page.evaluate(() => isRunning), false, 'the lock is free again');
  });
});

// A run the page adopted after a reload ends one of two ways: stopped from the page, or by
// itself, whose answer went to the page that is gone.
const ADOPTED_ENDS = [
  { name: 'stopped from the page', status: 'stopped', error: '', percent: '已停止', detail: '后台任务已停止' },
  { name: 'ending by itself', status: 'interrupted', error: '任务在界面重载期间结束，最终结果未能回传；可以根据输出或检查点继续。',
    percent: '需操作', detail: '后台任务已结束，请检查输出或在任务中心继续' },
];

test('a page reload during a run shows "任务仍在后台运行" with a working stop; the record ends "stopped" or "interrupted"', needsHost, async (t) => {
  for (const end of ADOPTED_ENDS) {
    await t.test(end.name, () => withHost(async ({ page }, host) => {
      const finish = path.join(host.dataDir, 'finish-now');
      await startRun(page, 'quiet.py', ['--seconds', '120', '--until', finish]);
      await h.waitFor(async () => (await hostState(page)).running, { message: 'running' });
      const taskId = await page.evaluate(() => activeHistoryTask.id);
      await h.waitFor(() => readHistory(host), { message: 'first save' });

      await page.reload();
      await h.waitFor(() => page.evaluate(() => appPathsStatus === 'ready'), { message: 'ready again', timeout: 20000 });
      const progress = await progressTexts(page);
      assert.deepEqual([progress.hidden, progress.title, progress.stop], [false, '任务仍在后台运行', false]);
      assert.equal(progress.detail.startsWith('界面曾重新加载，已恢复导航锁和全局停止按钮。'), true, progress.detail);
      assert.deepEqual(await page.evaluate(() => [isRunning, activeHistoryTask && activeHistoryTask.id]), [true, taskId],
        'the lock is back and the record is the active one');
      const warned = await page.evaluate(() => window.__trace.some((entry) => entry.kind === 'log' &&
        entry.message === '检测到主进程中仍在运行的任务，已恢复运行状态。' && entry.type === 'warn'));
      assert.equal(warned, true);

      if (end.status === 'stopped') await page.evaluate(() => document.getElementById('btn-global-stop').click());
      else fs.writeFileSync(finish, '');
      await h.waitFor(async () => !(await hostState(page)).running, { message: 'ended', timeout: 20000 });
      await h.waitFor(() => page.evaluate(() => !isRunning), { message: 'lock released' });
      const record = readHistory(host).tasks.find((task) => task.id === taskId);
      assert.deepEqual([record.status, record.error], [end.status, end.error]);
      const shown = await progressTexts(page);
      assert.deepEqual([shown.percent, shown.detail], [end.percent, end.detail]);
    }));
  }
});

test('an untracked run makes no record and sends empty task ids; a checkpoint run gets its task id', needsHost, async () => {
  await withHost(async ({ page }) => {
    await startRun(page, 'structured.py', ['--total', '1', '--pause', '0'], { track: false });
    const untracked = await h.waitFor(() => runOutcome(page), { message: 'answer', timeout: 20000 });
    assert.equal(untracked.result.success, true);
    assert.equal(await page.evaluate(() => taskHistory.length), 0);
    const started = await page.evaluate(() => window.__trace.find((entry) => entry.kind === 'detail' && /^启动任务/.test(entry.message)));
    assert.ok(started, 'the start is in the detailed log');

    await startRun(page, 'structured.py', ['--total', '1', '--pause', '0', '--checkpoint-file', 'cp.json'], { jobId: 'job-7' });
    const tracked = await h.waitFor(() => runOutcome(page), { message: 'answer', timeout: 20000 });
    assert.equal(tracked.result.success, true);
    const args = await page.evaluate(() => taskHistory[0].args);
    assert.deepEqual(args.slice(-2), ['--checkpoint-task-id', 'job-7']);
  });
});

test('the 81st run drops the oldest record', needsHost, async () => {
  const dataDir = fx.scratchDir('morvek-page-data-');
  const tasks = Array.from({ length: 80 }, (_, index) => ({
    id: `old-${index}`, runId: `old-${index}`, jobId: `old-${index}`, providerId: DEMO, providerTitle: '页面演示导出',
    title: `旧任务 ${index}`, action: '导出', status: 'completed', args: [], originView: DEMO,
    startedAt: new Date(Date.UTC(2026, 0, 1) - index * 60000).toISOString(), finishedAt: '', elapsedMs: 1,
    resultData: null, error: '', errorInfo: null, progress: { current: 0, total: 0, detail: '' }, logs: [],
  }));
  fx.writeFile(path.join(dataDir, 'task_history.json'), JSON.stringify({ version: 1, updatedAt: '', tasks }));
  try {
    await withHost(async ({ page }, host) => {
      await startRun(page, 'structured.py', ['--total', '1', '--pause', '0']);
      const outcome = await h.waitFor(() => runOutcome(page), { message: 'answer', timeout: 20000 });
      assert.equal(outcome.result.success, true);
      const stored = readHistory(host).tasks;
      assert.equal(stored.length, 80);
      assert.equal(stored[0].status, 'completed');
      assert.equal(stored[1].id, 'old-0');
      assert.equal(stored.some((task) => task.id === 'old-79'), false, 'the oldest is gone');
    }, { dataDir });
  } finally {
    fx.removeDir(dataDir);
    fx.removeDir(`${dataDir}.desktop`);
  }
});

// ---- Progress heartbeat and orb against a scripted host -----------------------------------

async function standInPage(options = {}) {
  const host = new h.StandInHost(options.handlers || {});
  return openAppPage(host, options);
}

const HEARTBEAT_CASES = [
  { title: '导出文档', detail: '正在导出', at: 3, text: '正在导出（已用时 3 秒）' },
  { title: '导出文档', detail: '正在导出', at: 10, text: '正在导出（已用时 10 秒，任务仍在进行）' },
  { title: '导出文档', detail: '正在导出', at: 25, text: '正在导出（已用时 25 秒，任务仍在进行，请稍候）' },
  { title: '导出文档', detail: '正在导出', at: 60, text: '正在导出（已用时 1 分，任务仍在进行，请稍候）', elapsed: '已用时 1 分' },
  { title: '导出文档', detail: '正在导出', at: 125, text: '正在导出（已用时 2 分 5 秒，任务仍在进行，请稍候）', elapsed: '已用时 2 分 5 秒' },
  { title: '读取目录', detail: '正在读取', at: 3, text: '正在读取（已用时 3 秒）' },
  { title: '读取目录', detail: '正在读取', at: 10, text: '正在连接远端服务并读取目录结构（已用时 10 秒）' },
  { title: '读取目录', detail: '正在读取', at: 16, text: '仍在读取远端目录，远端暂未返回细分进度（已用时 16 秒）' },
  { title: '目录', detail: '扫描中', at: 6, text: '正在连接远端服务并读取目录结构（已用时 6 秒）' },
  { title: '读取目录', detail: '正在读取目录，已发现 12 个节点', at: 30, text: '正在读取目录，已发现 12 个节点（已用时 30 秒，仍在整理目录结构）' },
  { title: '任务', detail: '', at: 2, text: '任务正在处理中（已用时 2 秒）' },
];

test('progress: the heartbeat texts while no total has come', async (t) => {
  const session = await standInPage({ clock: true });
  try {
    const { page } = session;
    // Time moves only when the test moves it.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    for (const item of HEARTBEAT_CASES) {
      await t.test(`${item.title} / ${item.detail || '(empty)'} at ${item.at} s`, async () => {
        await page.evaluate(([title, detail]) => startProgress(title, detail), [item.title, item.detail]);
        await page.clock.runFor(item.at * 1000);
        const texts = await progressTexts(page);
        assert.equal(texts.detail, item.text);
        if (item.elapsed) assert.equal(await page.textContent('#progress-elapsed'), item.elapsed);
      });
    }
    await t.test('a real total stops the heartbeat texts', async () => {
      await page.evaluate(() => startProgress('导出文档', '正在导出'));
      await page.evaluate(() => updateProgress(3, 10));
      await page.clock.runFor(30000);
      assert.deepEqual(await progressTexts(page), {
        hidden: false, title: '导出文档', percent: '30%', detail: '已处理 3/10', stop: true,
      });
      assert.equal(await page.getAttribute('.progress-track', 'aria-valuenow'), '30');
    });
    await t.test('finishing shows the outcome and hides 260 ms later', async () => {
      await page.evaluate(() => finishProgress('partial'));
      assert.equal((await progressTexts(page)).percent, '部分完成');
      assert.equal((await progressTexts(page)).detail, '任务部分完成，请查看失败项');
      await page.clock.runFor(259);
      assert.equal((await progressTexts(page)).hidden, false);
      await page.clock.runFor(1);
      assert.equal((await progressTexts(page)).hidden, true);
    });
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

// The form below the section moves up as it hides. A click that follows the end of a run, its
// press made while the finished outcome still shows, must still reach the button it pressed.
test('progress: a finished progress waits for the release of a held press before it hides', async () => {
  const session = await standInPage({ clock: true });
  try {
    const { page } = session;
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await page.evaluate(() => {
      startProgress('导出文档', '正在导出');
      const button = document.createElement('button');
      button.type = 'button';
      button.id = 'after-run';
      button.textContent = '打开目录';
      window.__clicks = 0;
      button.addEventListener('click', () => { window.__clicks += 1; });
      document.getElementById('content-area').prepend(button);
    });
    const top = () => page.$eval('#after-run', (button) => button.getBoundingClientRect().top);
    const before = await top();
    const box = await page.locator('#after-run').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.evaluate(() => finishProgress(true));
    await page.clock.runFor(1000);
    assert.equal((await progressTexts(page)).hidden, false, 'the outcome stays while the press lasts');
    assert.equal(await top(), before, 'the pressed button stays under the pointer');
    await page.mouse.up();
    assert.equal(await page.evaluate(() => window.__clicks), 1, 'the click reached the button');
    await page.clock.runFor(1);
    assert.equal((await progressTexts(page)).hidden, true, 'the section hides after the click');
    // Without a press the section hides on time, and a progress started by the click stays.
    await page.evaluate(() => { startProgress('导出文档', '正在导出'); finishProgress(true); });
    await page.clock.runFor(260);
    assert.equal((await progressTexts(page)).hidden, true);
    await page.evaluate(() => startProgress('导出文档', '正在导出'));
    await page.mouse.down();
    await page.evaluate(() => finishProgress(true));
    await page.clock.runFor(300);
    await page.mouse.up();
    await page.evaluate(() => startProgress('再次导出', '正在导出'));
    await page.clock.runFor(300);
    assert.equal((await progressTexts(page)).hidden, false, 'the next run\'s progress is not hidden by the last one');
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

// WebKit anchors no scroll: a section that shows or hides out of view above would move the
// whole form in view by its height. Chromium's own anchoring is switched off to see that.
test('progress: shown and hidden out of view above, it leaves the controls in view where they are', async () => {
  const session = await standInPage({ clock: true });
  try {
    const { page } = session;
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await page.evaluate(() => {
      document.querySelector('.app-main').style.overflowAnchor = 'none';
      const form = document.createElement('div');
      form.innerHTML = '<div style="height: 3000px"></div><button type="button" id="after-run">开始导出</button><div style="height: 1500px"></div>';
      document.getElementById('content-area').prepend(form);
      document.getElementById('after-run').scrollIntoView({ block: 'center', behavior: 'instant' });
    });
    const top = () => page.$eval('#after-run', (button) => Math.round(button.getBoundingClientRect().top));
    // Within a pixel: the section's height is fractional, the scroll offset is not.
    const stays = async (at, message) => assert.ok(Math.abs((await top()) - at) <= 1, `${message}: ${await top()}, not ${at}`);
    const before = await top();
    await page.evaluate(() => startProgress('导出文档', '正在导出'));
    assert.equal((await progressTexts(page)).hidden, false);
    await stays(before, 'shown above the view');
    await page.evaluate(() => finishProgress(true));
    await page.clock.runFor(300);
    assert.equal((await progressTexts(page)).hidden, true);
    await stays(before, 'hidden above the view');
    // At the end of the pane, which the browser pulls back as the page grows shorter.
    await page.evaluate(() => {
      document.getElementById('after-run').nextElementSibling.remove();
      const pane = document.querySelector('.app-main');
      pane.scrollTo({ top: pane.scrollHeight, behavior: 'instant' });
    });
    const atEnd = await top();
    await page.evaluate(() => { startProgress('导出文档', '正在导出'); finishProgress(true); });
    await stays(atEnd, 'shown at the end');
    await page.clock.runFor(300);
    await stays(atEnd, 'hidden at the end');
    // In view the section pushes the form down where the user sees it.
    await page.evaluate(() => document.querySelector('.app-main').scrollTo({ top: 0, behavior: 'instant' }));
    const atTop = await top();
    await page.evaluate(() => startProgress('导出文档', '正在导出'));
    assert.ok(await top() > atTop, 'the section shows in view');
    assert.equal(await page.evaluate(() => document.querySelector('.app-main').scrollTop), 0);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

// A stop is a new phase of the same run: its progress goes on counting from the run's start.
test('progress: after a stop request the elapsed time still counts from the run\'s start', async () => {
  const session = await standInPage({ clock: true, handlers: { stop_python_process: () => ({ success: true }) } });
  try {
    const { page } = session;
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await page.evaluate(() => startProgress('导出文档', '正在导出'));
    await page.clock.runFor(67000);
    assert.equal(await page.textContent('#progress-elapsed'), '已用时 1 分 7 秒');
    await page.evaluate(() => handleStop());
    assert.equal(await page.textContent('#progress-title'), '正在停止任务');
    assert.equal(await page.textContent('#progress-elapsed'), '已用时 1 分 7 秒');
    await page.clock.runFor(3000);
    assert.equal(await page.textContent('#progress-elapsed'), '已用时 1 分 10 秒');
    assert.equal((await progressTexts(page)).detail, '已发送停止请求，等待当前进程退出...（已用时 1 分 10 秒，任务仍在进行，请稍候）');
    // A progress that had already ended starts a new count.
    await page.evaluate(() => finishProgress('stopped'));
    await page.evaluate(() => startProgress('导出文档', '正在导出'));
    assert.equal(await page.textContent('#progress-elapsed'), '已用时 0 秒');
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

const STATUS_CASES = [
  { name: 'success', result: { success: true, data: { exported: 2 } }, status: 'completed', text: '演示导出完成', type: 'success' },
  { name: 'stopped by code', result: { success: false, code: 130, data: { stopped: true } }, status: 'stopped', text: '演示导出完成已停止', type: 'warn' },
  { name: 'failures with work done', result: { success: false, data: { exported: 10, failureCount: 3 } }, status: 'partial', type: 'warn' },
  { name: 'failure', result: { success: false, error: 'boom' }, status: 'failed', text: '演示导出完成失败，请查看运行日志', type: 'error' },
];

test('completion: an answer becomes a status, a progress outcome and a log line', async (t) => {
  const session = await standInPage();
  try {
    const { page } = session;
    for (const item of STATUS_CASES) {
      await t.test(item.name, async () => {
        const status = await page.evaluate((result) => {
          startProgress('演示导出');
          return logTaskResultCompletion(result, '演示导出完成');
        }, item.result);
        assert.equal(status, item.status);
        const entry = await page.evaluate(() => window.__trace.filter((line) => line.kind === 'log').pop());
        assert.equal(entry.type, item.type);
        if (item.text) assert.equal(entry.message, item.text);
        assert.equal(await page.evaluate((result) => isStoppedResult(result), item.result), item.status === 'stopped');
      });
    }
    const tracked = await page.evaluate(() => [
      shouldTrackTask('导出文档'), shouldTrackTask('导出知识库'), shouldTrackTask('保存导出配置'), shouldTrackTask('检查登录'), shouldTrackTask('上传附件'),
      shouldTrackManifestAction({ kind: 'EXPORT' }), shouldTrackManifestAction({ kind: 'login' }),
      shouldTrackManifestAction({ kind: 'export', track: false }), shouldTrackManifestAction({ kind: 'scan', track: true }),
    ]);
    assert.deepEqual(tracked, [true, false, false, false, true, true, false, false, true]);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

async function finishedRecord(page) {
  await page.evaluate(async () => {
    const record = startHistoryTask('provider:page-demo:structured.py', [], {
      providerId: 'page-demo', title: '演示导出', action: '导出', originView: 'page-demo',
    });
    await finishHistoryTask(record, { success: true, data: { exported: 2, total: 2 } }, null);
  });
}

function orbBox(page) {
  return page.evaluate(() => {
    const box = document.getElementById('task-status-orb').getBoundingClientRect();
    return { left: Math.round(box.left), top: Math.round(box.top), right: Math.round(box.right), bottom: Math.round(box.bottom) };
  });
}

function storedOrbPosition(page) {
  return page.evaluate(() => JSON.parse(localStorage.getItem('morvek-task-status-orb-position-v1') || 'null'));
}

async function dragGrip(page, dx, dy) {
  const grip = await page.locator('[data-task-orb-grip]').boundingBox();
  const x = grip.x + grip.width / 2;
  const y = grip.y + grip.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy);
  await page.mouse.up();
}

// Pointer events alone, without the click a real release brings, so that the test decides
// what the next click reaches: with `clickAfter`, that control is clicked in the release's own
// turn, as a real release's click comes (a second call from the test could come later than
// the window in which that click is ignored).
function pointerDrag(page, dx, dy, clickAfter = '') {
  return page.evaluate(([moveX, moveY, after]) => {
    const grip = document.querySelector('[data-task-orb-grip]');
    const box = grip.getBoundingClientRect();
    const at = (x, y) => ({ bubbles: true, pointerId: 7, button: 0, isPrimary: true, clientX: x, clientY: y });
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    grip.dispatchEvent(new PointerEvent('pointerdown', at(x, y)));
    grip.dispatchEvent(new PointerEvent('pointermove', at(x + moveX, y + moveY)));
    grip.dispatchEvent(new PointerEvent('pointerup', at(x + moveX, y + moveY)));
    if (after) document.querySelector(after).click();
  }, [dx, dy, clickAfter]);
}

test('orb: the finished task, its buttons, 3 px is a click and 5 px a move, keys, kept inside the window', async () => {
  const session = await standInPage({
    handlers: { write_file: () => ({ success: true }), file_exists: () => false },
  });
  try {
    const { page } = session;
    await finishedRecord(page);
    const orb = page.locator('#task-status-orb');
    assert.equal(await orb.isVisible(), true);
    assert.equal(await orb.locator('.task-orb-label').textContent(), '完成');
    assert.equal(await orb.locator('.task-orb-mark').textContent(), '✓');
    assert.equal(await orb.locator('.task-orb-title').textContent(), '演示导出');
    assert.equal(await orb.locator('[data-task-orb-action="return"]').getAttribute('aria-label'), '返回任务发起页面：页面演示导出');
    assert.match(await page.textContent('#task-announcements'), /^任务“演示导出”已完成。/);

    const start = await orbBox(page);
    await pointerDrag(page, 3, -3);
    assert.deepEqual(await orbBox(page), start, '3 px leaves it where it is');
    assert.equal(await storedOrbPosition(page), null);
    assert.equal(await page.evaluate(() => taskStatusOrbSuppressClickUntil), 0, 'and is a click');

    // The click comes at once after the move, as a release does.
    await pointerDrag(page, -5, 0, '[data-task-orb-action="task-center"]');
    const moved = await orbBox(page);
    assert.equal(moved.left, start.left - 5);
    assert.deepEqual(await storedOrbPosition(page), { left: moved.left, top: moved.top });
    assert.equal(await page.evaluate(() => currentTool), 'home', 'the click right after a move is ignored');
    assert.equal(await page.evaluate(() => taskStatusOrbSuppressClickUntil), 0, 'and ends the window');

    await dragGrip(page, 0, -6);
    assert.equal((await orbBox(page)).top, moved.top - 6, 'a real drag moves it too');
    const afterDrag = await orbBox(page);
    Object.assign(moved, afterDrag);

    await page.focus('[data-task-orb-grip]');
    await page.keyboard.press('ArrowUp');
    assert.equal((await orbBox(page)).top, moved.top - 24);
    await page.keyboard.press('Shift+ArrowLeft');
    assert.equal((await orbBox(page)).left, moved.left - 80);

    await dragGrip(page, 5000, 5000);
    const clamped = await orbBox(page);
    const view = page.viewportSize();
    assert.equal(clamped.right, view.width - 8, 'held 8 px inside the right edge');
    assert.equal(clamped.bottom, view.height - 8);

    await page.evaluate(() => { taskStatusOrbSuppressClickUntil = 0; });
    await orb.locator('[data-task-orb-action="task-center"]').click();
    assert.equal(await page.evaluate(() => currentTool), 'task-center');
    await orb.locator('[data-task-orb-action="dismiss"]').click();
    assert.equal(await orb.isHidden(), true);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

test('orb: a stored place outside the window is pulled back inside', async () => {
  const session = await standInPage({
    handlers: { write_file: () => ({ success: true }) },
    storage: { 'morvek-task-status-orb-position-v1': JSON.stringify({ left: 4000, top: -300 }) },
  });
  try {
    const { page } = session;
    await finishedRecord(page);
    const box = await orbBox(page);
    assert.equal(box.top, 8);
    assert.equal(box.right, page.viewportSize().width - 8);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

// ---- With the page's logs and reports -----------------------------------------------------

function userLog(page) {
  return page.evaluate(() => taskLogState.user.map((entry) => `${entry.type} ${entry.message}`));
}

function detailLog(page) {
  return page.evaluate(() => taskLogState.detail);
}

test('runProviderCommand: progress from structured lines, both logs, the orb and the report', needsHost, async () => {
  await withHost(async ({ page }, host) => {
    await watchProgress(page);
    await startRun(page, 'structured.py', ['--total', '4', '--pause', '0.4']);
    await h.waitFor(() => runOutcome(page), { message: 'answer', timeout: 30000 });
    const seen = new Set(await seenProgress(page));
    const percents = [...seen].map((text) => text.split(' ')[0]);
    assert.ok(percents.some((text) => /^(25|50|75)%$/.test(text)), [...seen].join(' | '));
    assert.ok([...seen].some((text) => /已处理 \d\/4/.test(text)), [...seen].join(' | '));
    assert.equal(await page.evaluate(() => document.querySelector('#task-status-orb .task-orb-label').textContent !== ''), true);
    const { result } = await runOutcome(page);
    assert.equal(result.success, true);
    assert.equal(await page.evaluate((r) => finishProgressForTaskResult(r, '演示导出'), result), 'completed');
    assert.equal(await page.evaluate((r) => logTaskResultCompletion(r, '演示导出'), result), 'completed');
    assert.equal((await progressTexts(page)).percent, '100%');

    const user = await userLog(page);
    for (const line of ['info 开始导出演示文档', 'success 演示导出完成', 'success 演示导出']) assert.ok(user.includes(line), user.join('\n'));
    const detail = await detailLog(page);
    assert.ok(detail.some((entry) => entry.event === 'task.progress' && /^page-demo#/.test(entry.source)));
    assert.ok(detail.some((entry) => entry.event === 'runtime.command.started'));
    assert.ok(detail.some((entry) => entry.event === 'runtime.command.finished' && entry.type === 'success'));

    const record = readHistory(host).tasks[0];
    assert.equal(record.status, 'completed');
    assert.ok(record.logs.some((entry) => entry.event === 'task.progress'), 'the run keeps its own log entries');
    assert.equal(await page.textContent('#task-status-orb .task-orb-label'), '完成');
    assert.match(await page.textContent('#task-announcements'), /^任务“演示导出”已完成。/);

    await page.evaluate(() => switchTool('task-center'));
    await page.click(`[data-task-id="${record.id}"] [data-history-action="copy"]`);
    await h.waitFor(() => host.effectsOf('clipboard').length > 0, { message: 'report copied' });
    assert.match(host.effectsOf('clipboard').pop().value, /^# 墨维克任务报告\n任务 ID：/);
  });
});

// The numbers of the fixture's lines in the order in which entries hold them.
function burstNumbers(entries) {
  return entries.map((entry) => /\bburst (\d+)\b/.exec(entry.message)).filter(Boolean).map((match) => Number(match[1]));
}

test('a fast run: every line reaches the detailed log and the run\'s record in order; the panel keeps 400 rows', needsHost, async () => {
  await withHost(async ({ page }) => {
    const lines = 6000;
    await startRun(page, 'burst.py', ['--lines', String(lines), '--bursts', '12']);
    const { result } = await h.waitFor(() => runOutcome(page), { message: 'answer', timeout: 60000 });
    assert.equal(result.success, true);
    // In a flood the panel is drawn a few times a second: its end comes within a quarter second.
    await h.waitFor(() => page.evaluate(() => {
      const rows = document.querySelectorAll('#log-content .log-entry .log-entry-message');
      const last = taskLogState.detail.at(-1);
      return rows.length > 0 && last && rows[rows.length - 1].textContent === last.message;
    }), { message: 'the newest row drawn', timeout: 5000 });
    const state = await page.evaluate(() => ({
      detail: taskLogState.detail.map((entry) => ({ message: entry.message })),
      record: taskHistory[0].logs.map((entry) => ({ message: entry.message })),
      rows: Array.from(document.querySelectorAll('#log-content .log-entry .log-entry-message'), (node) => ({ message: node.textContent })),
      view: document.getElementById('log-content').getAttribute('data-log-view'),
    }));
    const all = Array.from({ length: lines }, (_, index) => index + 1);
    assert.equal(state.view, 'detail');
    assert.deepEqual(burstNumbers(state.detail), all, 'the detailed log');
    assert.deepEqual(burstNumbers(state.record), all, 'the record of the run');
    assert.equal(state.rows.length, 400, 'rows within the render count');
    assert.deepEqual(state.rows.map((row) => row.message), state.detail.slice(-400).map((entry) => entry.message),
      'the newest entries, in order');
  }, { storage: { 'morvek-log-view': 'detail' } });
});

const PLAIN_CASES = [
  { script: 'plain.py', status: 'completed', details: [/已处理 \d\/3/, /正在处理 2\/2：第二篇/] },
  { script: 'failures.py', status: 'partial', user: /warn 演示导出，.*请在任务中心查看失败项。/ },
  { script: 'traceback_fail.py', status: 'failed', user: /error 网络问题：网络连接失败/ },
];

test('runProviderCommand: plain progress lines, a result with failures, a traceback', needsHost, async (t) => {
  await withHost(async ({ page }, host) => {
    for (const item of PLAIN_CASES) {
      await t.test(item.script, async () => {
        await watchProgress(page);
        await startRun(page, item.script, ['--pause', '0.3']);
        await h.waitFor(() => runOutcome(page), { message: 'answer', timeout: 30000 });
        const { result } = await runOutcome(page);
        const seen = new Set(await seenProgress(page));
        for (const pattern of item.details || []) assert.ok([...seen].some((text) => pattern.test(text)), [...seen].join(' | '));
        assert.equal(await page.evaluate((r) => logTaskResultCompletion(r, '演示导出'), result), item.status);
        await page.evaluate((r) => finishProgressForTaskResult(r, '演示导出'), result);
        if (item.user) assert.ok((await userLog(page)).some((line) => item.user.test(line)), (await userLog(page)).join('\n'));
        assert.equal(readHistory(host).tasks[0].status, item.status);
      });
    }
  });
});

test('secrets given to a run stay out of the history file, the copies, the detailed log and local storage', needsHost, async () => {
  const SECRETS = ['AppSecret-SEKRIT-1', 'ApiKey-SEKRIT-2', 'Token-SEKRIT-3', 'Password-SEKRIT-4'];
  await withHost(async ({ page }, host) => {
    await startRun(page, 'secrets.py',
      ['--app-secret', SECRETS[0], '--api-key', SECRETS[1], '--token', SECRETS[2], '--password-stdin'],
      {}, { stdinText: `${SECRETS[3]}\n` });
    const { result } = await h.waitFor(() => runOutcome(page), { message: 'answer', timeout: 30000 });
    assert.deepEqual([result.data.receivedAppSecret, result.data.receivedApiKey, result.data.receivedToken, result.data.receivedPassword],
      [true, true, true, true], 'every secret reached the script');
    await page.evaluate((r) => logTaskResultCompletion(r, '演示导出'), result);
    await page.evaluate(() => copyDeveloperReport());
    await page.evaluate(() => handleTaskAction(taskHistory[0], 'copy', {}));
    await h.waitFor(() => host.effectsOf('clipboard').length >= 2, { message: 'both copies' });

    const places = {
      'task_history.json': fs.readFileSync(path.join(host.dataDir, 'task_history.json'), 'utf8'),
      'developer report': host.effectsOf('clipboard')[0].value,
      'task report': host.effectsOf('clipboard')[1].value,
      'detailed log': JSON.stringify(await detailLog(page)),
      'user log': JSON.stringify(await userLog(page)),
      'local storage': await page.evaluate(() => JSON.stringify({ ...localStorage })),
    };
    for (const [place, text] of Object.entries(places)) {
      for (const secret of SECRETS) assert.equal(text.includes(secret), false, `${secret} in the ${place}`);
    }
    assert.match(places['task report'], /--token","\*\*\*"/, 'the report shows the flag with its value masked');
  });
});

// Each shape is printed by the script into a plain line, a progress line, a structured event,
// the failure items, a text among the counters and the error output (Python's traceback);
// none of its secrets may be seen on screen or reach a stored or copied text.
const SECRET_SHAPES = [
  ['cookie', 'a cookie header of two pairs', ['SHAPE-CK-1', 'SHAPE-CK-2']],
  ['basic', 'an authorization value with the scheme "Basic"', ['U0hBUEUtQkEtMQ']],
  ['token', 'an authorization value with the scheme "token"', ['SHAPE-TK-1']],
  ['flag', 'a flag and its value', ['SHAPE-AK-1']],
  ['list', 'a printed argument list', ['SHAPE-PW-1']],
];

// The text of the log panel in both views, and of the whole page as drawn.
function screenTexts(page) {
  return page.evaluate(async () => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
    await frame();
    const texts = [document.getElementById('log-content').textContent];
    toggleLogViewMode();
    await frame();
    texts.push(document.getElementById('log-content').textContent, document.body.innerText);
    toggleLogViewMode();
    return texts;
  });
}

test('secret shapes in every text of a run: masked on screen, in the history file, the failure log and every copy', needsHost, async (t) => {
  const outside = fx.scratchDir('morvek-secret-shapes-');
  try {
    await withHost(async ({ page }, host) => {
      await page.evaluate(() => setLogCollapsed(false));
      for (const [shape, name, secrets] of SECRET_SHAPES) {
        await t.test(name, async () => {
          const target = path.join(outside, `${shape}.log`);
          host.dialogAnswer = () => target;
          await page.evaluate(() => switchTool('page-demo'));
          await watchProgress(page);
          await startRun(page, 'secret_shapes.py', ['--shape', shape]);
          const { result } = await h.waitFor(() => runOutcome(page), { message: 'answer', timeout: 30000 });
          assert.equal(result.success, false, 'the script fails');
          await page.evaluate((r) => logTaskResultCompletion(r, '演示导出'), result);
          const [userPanel, detailPanel, runScreen] = await screenTexts(page);
          assert.match(detailPanel, /请求头 /, 'the plain line is drawn');
          assert.match((await seenProgress(page)).join('\n'), /正在处理 1\/2：/, 'the progress line is drawn');

          const id = await page.evaluate(() => taskHistory[0].id);
          const centre = await page.evaluate(async (taskId) => {
            switchTool('task-center');
            for (const details of document.querySelectorAll(`[data-task-id="${taskId}"] details`)) details.open = true;
            await new Promise((resolve) => requestAnimationFrame(() => resolve()));
            return document.body.innerText;
          }, id);
          assert.match(centre, /HTTP 500/, 'the failure items are drawn');

          const copies = host.effectsOf('clipboard').length;
          await page.evaluate(async () => {
            await copyDeveloperReport();
            await handleTaskAction(taskHistory[0], 'copy', {});
            await handleTaskAction(taskHistory[0], 'copy-failures', {});
            await handleTaskAction(taskHistory[0], 'export-failure-log', {});
          });
          await h.waitFor(() => host.effectsOf('clipboard').length >= copies + 3 && fs.existsSync(target), { message: 'the copies' });
          const copied = host.effectsOf('clipboard').slice(copies).map((effect) => effect.value);
          const places = {
            'user log panel': userPanel,
            'detailed log panel': detailPanel,
            'progress texts': (await seenProgress(page)).join('\n'),
            'run screen': runScreen,
            'task centre': centre,
            'developer report': copied[0],
            'task report': copied[1],
            'copied failures': copied[2],
            'failure log': fs.readFileSync(target, 'utf8'),
            'task_history.json': fs.readFileSync(path.join(host.dataDir, 'task_history.json'), 'utf8'),
          };
          const leaks = [];
          for (const [place, text] of Object.entries(places)) {
            for (const secret of secrets) {
              const at = text.indexOf(secret);
              if (at >= 0) leaks.push(`${secret} in the ${place}: …${text.slice(Math.max(0, at - 100), at + 80)}…`);
            }
          }
          assert.deepEqual(leaks, []);
        });
      }
    });
  } finally {
    fx.removeDir(outside);
  }
});
