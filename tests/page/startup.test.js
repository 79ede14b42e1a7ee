// Page start-up: the order of the first host calls, the start-up notice and the silent update
// check, the paths placeholder with its retry, and provider views asked for too early.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const standIns = require('./stand_ins');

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

function trace(session, kind) {
  return session.page.evaluate((wanted) => window.__trace.filter((entry) => !wanted || entry.kind === wanted), kind);
}

function logged(session, message) {
  return session.page.evaluate((text) => window.__trace.some((entry) => entry.kind === 'log' && entry.message === text), message);
}

const HISTORY_FILE = `${h.DEFAULT_APP_PATHS.userData}/task_history.json`;

test('start-up: state query after its subscription, history after the state, notice, check 1000 ms later', async () => {
  const gates = {
    listen: h.deferred(),
    state: h.deferred(),
    history: h.deferred(),
  };
  const host = new h.StandInHost({
    'plugin:event|listen': async (args, self) => {
      if (args.event === 'python-process-state') await gates.listen.promise;
      const id = self.nextListenerId++;
      self.listeners.set(id, args.event);
      return id;
    },
    get_python_process_state: async () => {
      await gates.state.promise;
      return { running: false, stopping: false };
    },
    file_exists: ({ filePath }) => filePath === HISTORY_FILE,
    read_file: async () => {
      await gates.history.promise;
      return { success: true, content: '[]' };
    },
  });
  let session;
  try {
    session = await h.openPage(browser, server, {
      host,
      clock: true,
      storage: standIns.dismissedOnboarding(),
      initScripts: [standIns.recorder],
    });
    const called = (cmd) => host.calls(cmd).length > 0;
    await h.waitFor(() => host.listenedEvents().includes('python-process-state'), { message: 'state subscription' });
    assert.equal(host.listenedEvents()[0], 'python-log', 'the output subscription comes first');
    await h.waitFor(() => called('get_app_path'), { message: 'get_app_path' });
    assert.equal(called('get_python_process_state'), false, 'the state query waits for its subscription');

    gates.listen.resolve();
    await h.waitFor(() => called('get_python_process_state'), { message: 'state query' });
    const order = host.timeline.map((entry) => `${entry.kind} ${entry.cmd} ${entry.args && entry.args.event || ''}`.trim());
    assert.ok(order.indexOf('answer plugin:event|listen python-process-state') < order.indexOf('call get_python_process_state'));

    // The paths are in, but the history waits for the first state answer.
    await new Promise((resolve) => setTimeout(resolve, 150));
    assert.equal(called('file_exists'), false, 'no history read before the state query was answered');

    gates.state.resolve();
    await h.waitFor(() => called('read_file'), { message: 'history read' });
    assert.deepEqual(host.calls('file_exists')[0].args, { filePath: HISTORY_FILE });
    assert.equal(await logged(session, '墨维克已启动（Morvek v1.5.1）'), false, 'no notice while the history loads');

    const now = await session.page.evaluate(() => Date.now());
    await session.page.clock.pauseAt(now + 60000);
    gates.history.resolve();
    await h.waitFor(() => logged(session, '墨维克已启动（Morvek v1.5.1）'), { message: 'start-up notice' });
    const notice = (await trace(session, 'log')).find((entry) => entry.message.startsWith('墨维克已启动'));
    assert.equal(notice.type, 'success');
    assert.equal(await session.page.evaluate(() => appPathsStatus), 'ready');
    assert.equal(await session.page.locator('.home-hero').count(), 1, 'the home page is drawn once ready');

    await session.page.clock.runFor(999);
    assert.deepEqual(await trace(session, 'update-check'), []);
    await session.page.clock.runFor(1);
    const checks = await trace(session, 'update-check');
    assert.equal(checks.length, 1);
    assert.equal(checks[0].silent, true);
    assert.equal(checks[0].at - notice.at, 1000);

    // The remaining subscriptions of the start-up, each where the bridge offers it.
    await h.waitFor(() => host.listenedEvents().includes('update-progress'), { message: 'update-progress' });
    for (const event of ['app-info', 'request-update-check', 'update-progress']) {
      assert.ok(host.listenedEvents().includes(event), event);
    }
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

test('start-up: a failed history load does not stop the page', async () => {
  const host = new h.StandInHost({
    file_exists: () => true,
    read_file: () => ({ success: false, error: '权限不足' }),
  });
  let session;
  try {
    session = await h.openPage(browser, server, {
      host,
      storage: standIns.dismissedOnboarding(),
      initScripts: [standIns.recorder],
    });
    await h.waitFor(() => logged(session, '墨维克已启动（Morvek v1.5.1）'), { message: 'start-up notice' });
    const details = (await trace(session, 'detail')).filter((entry) => entry.source === 'task-history');
    assert.deepEqual(details, [{
      kind: 'detail', source: 'task-history', level: 'error',
      message: `任务历史读取失败：读取 JSON 文件失败（${HISTORY_FILE}）：权限不足`,
    }]);
    assert.ok(await logged(session, '任务历史未能完整读取，但平台页面仍可正常打开。可在任务中心刷新后重试。'));
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

test('start-up: the paths placeholder, refused provider views and the retry', async () => {
  let pathsFail = true;
  const host = new h.StandInHost({
    get_app_path: () => {
      if (pathsFail) throw new Error('磁盘不可用');
      return { ...h.DEFAULT_APP_PATHS };
    },
  });
  let session;
  try {
    session = await h.openPage(browser, server, {
      host,
      clock: true,
      storage: standIns.dismissedOnboarding(),
      initScripts: [standIns.recorder, standIns.providers],
    });
    const { page } = session;
    await page.waitForSelector('#retry-app-paths');
    assert.equal(await page.textContent('#tool-title'), '本机数据目录初始化失败');
    assert.equal(await page.textContent('#tool-description'), '无法安全读取凭证和配置，平台功能暂不可用。');
    assert.equal(await page.textContent('.plugin-empty strong'), '平台功能尚未启动');
    assert.equal(await page.textContent('.plugin-empty p'), '磁盘不可用');
    assert.equal(await page.getAttribute('.plugin-empty', 'role'), 'status');
    assert.equal(await page.textContent('#retry-app-paths'), '重试初始化');
    assert.ok(await logged(session, '本机数据目录初始化失败：磁盘不可用'));

    // Primary views stay reachable; provider views are refused and remembered.
    await page.click('.nav-item[data-tool="settings"]');
    assert.equal(await page.evaluate(() => currentTool), 'settings');
    assert.equal(await page.evaluate(() => switchTool('demo-export')), false);
    assert.ok(await logged(session, '平台配置目录尚未就绪，请点击“重试初始化”。'));
    assert.equal(await page.evaluate(() => pendingProviderTool), 'demo-export');
    assert.equal(await page.evaluate(() => currentTool), 'settings');

    await page.clock.runFor(1500);
    assert.deepEqual(await trace(session, 'update-check'), [], 'no update check after a failed load');
    assert.equal(await logged(session, '墨维克已启动（Morvek v1.5.1）'), false);

    pathsFail = false;
    await page.click('#retry-app-paths');
    await h.waitFor(() => logged(session, '墨维克已启动（Morvek v1.5.1）'), { message: 'notice after retry' });
    assert.equal(await page.evaluate(() => currentTool), 'demo-export', 'the pending provider view opens by itself');
    assert.equal(await page.textContent('#tool-title'), '演示导出');
    assert.equal(await page.textContent('.tool-heading-label'), '平台工作区');
    await page.clock.runFor(1000);
    assert.equal((await trace(session, 'update-check')).length, 1);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

// A provider view asked for while the paths load shows the loading placeholder and opens once
// the paths arrive, unless a task runs by then.
for (const { name, runningBeforePaths, expectedView } of [
  { name: 'opens when the paths arrive', runningBeforePaths: false, expectedView: 'demo-export' },
  { name: 'stays home when a task runs by then', runningBeforePaths: true, expectedView: 'home' },
]) {
  test(`start-up: early provider view ${name}`, async () => {
    const paths = h.deferred();
    const host = new h.StandInHost({ get_app_path: () => paths.promise });
    let session;
    try {
      session = await h.openPage(browser, server, {
        host,
        storage: standIns.dismissedOnboarding(),
        initScripts: [standIns.recorder, standIns.providers],
      });
      const { page } = session;
      await h.waitFor(() => host.calls('get_app_path').length > 0, { message: 'get_app_path' });
      assert.equal(await page.evaluate(() => switchTool('demo-export')), false);
      assert.equal(await page.textContent('#tool-title'), '正在初始化本机数据目录');
      assert.equal(await page.textContent('#tool-description'), '正在准备凭证、配置和任务历史，请稍候。');
      assert.equal(await page.textContent('.plugin-empty strong'), '正在准备平台配置...');
      assert.equal(await page.textContent('.plugin-empty p'), '完成后会自动打开你刚才选择的平台。');
      assert.equal(await page.locator('#retry-app-paths').count(), 0);
      if (runningBeforePaths) await page.evaluate(() => setRunning(true));
      paths.resolve({ ...h.DEFAULT_APP_PATHS });
      await h.waitFor(() => page.evaluate(() => appPathsStatus === 'ready'), { message: 'ready' });
      assert.equal(await page.evaluate(() => currentTool), expectedView);
      assert.equal(await page.evaluate(() => pendingProviderTool), '');
      h.assertClean(session);
    } finally {
      await h.closeSession(session);
    }
  });
}

test('start-up: an answer without the user data folder counts as a failure', async () => {
  const host = new h.StandInHost({ get_app_path: () => ({ appPath: '/opt/morvek', appVersion: '1.5.1' }) });
  let session;
  try {
    session = await h.openPage(browser, server, {
      host,
      storage: standIns.dismissedOnboarding(),
      initScripts: [standIns.recorder],
    });
    await session.page.waitForSelector('#retry-app-paths');
    assert.equal(await session.page.textContent('.plugin-empty p'), '主进程未返回可用的用户数据目录');
    assert.equal(await session.page.evaluate(() => appPaths), null);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

test('start-up: app-info notices and update progress reach the page', async () => {
  const host = new h.StandInHost();
  let session;
  try {
    session = await h.openPage(browser, server, {
      host,
      storage: standIns.dismissedOnboarding(),
      initScripts: [standIns.recorder, () => {
        window.addEventListener('DOMContentLoaded', () => {
          const detail = document.createElement('span');
          detail.id = 'update-detail';
          document.getElementById('update-banner').appendChild(detail);
        });
      }],
    });
    const { page } = session;
    await h.waitFor(() => host.listenedEvents().includes('update-progress'), { message: 'subscriptions' });
    await h.waitFor(() => host.timeline.some((entry) => entry.kind === 'answer' && entry.args && entry.args.event === 'update-progress'),
      { message: 'update-progress registered' });
    await host.emit('app-info', '已复制诊断信息');
    assert.ok(await logged(session, '已复制诊断信息'));
    const entry = (await trace(session, 'log')).find((item) => item.message === '已复制诊断信息');
    assert.equal(entry.type, 'success');

    // The silent check one second after the start-up notice may have run by now; the request
    // adds exactly one check that is not silent.
    await host.emit('request-update-check', null);
    assert.deepEqual((await trace(session, 'update-check')).filter((item) => item.silent !== true).map((item) => item.silent),
      [false]);

    for (const [payload, text] of [
      [{ phase: 'downloading', downloadedBytes: 1.5 * 1024 * 1024, totalBytes: 0 }, '正在下载更新… 1.5 MB'],
      [{ phase: 'downloading', downloadedBytes: 250, totalBytes: 1000 }, '正在下载更新… 25%'],
      [{ phase: 'downloading', downloadedBytes: 2000, totalBytes: 1000 }, '正在下载更新… 100%'],
      [{ phase: 'installing', downloadedBytes: 10, totalBytes: 1000 }, '正在下载更新… 100%'],
    ]) {
      await host.emit('update-progress', payload);
      assert.equal(await page.textContent('#update-detail'), text, JSON.stringify(payload));
    }
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

test('start-up: without any other page module the shell still comes up', async () => {
  const host = new h.StandInHost();
  let session;
  try {
    session = await h.openPage(browser, server, { host, storage: standIns.dismissedOnboarding() });
    const { page } = session;
    await page.waitForSelector('.home-hero');
    assert.deepEqual(await page.$$eval('.metric-card .metric-value', (cells) => cells.map((cell) => cell.textContent)),
      ['0', '0', '0', '0']);
    for (const view of ['platform-center', 'task-center', 'markdown-reader', 'notice-center', 'plugin-center', 'settings', 'home']) {
      await page.click(`.nav-item[data-tool="${view}"]`);
      assert.equal(await page.evaluate(() => currentTool), view);
      assert.equal(await page.getAttribute(`.nav-item[data-tool="${view}"]`, 'aria-current'), 'page');
    }
    // The start-up notice goes to the console while the log module is absent.
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});
