// The update check and the update banner: the silent check at start-up, the shared check,
// the banner for each answer, and the install button.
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

const TASK_RUNNING = '当前有迁移任务正在运行，请先等待任务完成或停止任务后再更新。';

const OFFERED = {
  currentVersion: '1.5.1', latestVersion: '1.6.0', latestTag: 'v1.6.0',
  releaseUrl: 'https://github.com/vostrelin/morvek/releases', releaseName: 'Morvek v1.6.0',
  publishedAt: '2026-03-01 8:15:30.0 +00:00:00', notes: '', hasUpdate: true, canInstall: true,
};
const UP_TO_DATE = { ...OFFERED, latestVersion: '1.5.1', latestTag: 'v1.5.1', hasUpdate: false, canInstall: false };

// The plugin catalogue's load as the plugin centre offers it: `window.__catalog` decides the
// answer. Put back after the page's scripts, in case the plugin centre brings its own.
function catalogStandIn() {
  window.__catalog = { answer: { success: true }, updates: 0 };
  const load = (refresh) => {
    window.__trace.push({ kind: 'catalog', refresh });
    return Promise.resolve(window.__catalog.answer);
  };
  const candidates = () => new Array(window.__catalog.updates).fill({});
  window.loadPluginCatalog = load;
  window.pluginUpdateCandidates = candidates;
  document.addEventListener('DOMContentLoaded', () => {
    window.loadPluginCatalog = load;
    window.pluginUpdateCandidates = candidates;
  });
}

async function withPage(handlers, body) {
  const host = new h.StandInHost(handlers);
  const session = await h.openPage(browser, server, {
    host,
    storage: standIns.dismissedOnboarding(),
    initScripts: [standIns.logRecorder, catalogStandIn],
    reducedMotion: 'reduce',
  });
  try {
    await session.page.waitForSelector('.home-hero');
    await body(session.page, host, session);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
}

function closeNotices(page) {
  return page.evaluate(() => document.querySelectorAll('.feedback-toast-close').forEach((close) => close.click()));
}

async function startupCheckDone(page, host) {
  await h.waitFor(() => host.calls('check_for_updates').length === 1, { message: 'start-up check' });
  await h.waitFor(() => page.evaluate(() => updateCheckPromise === null), { message: 'start-up check done' });
}

function logs(page) {
  return page.evaluate(() => window.__trace.filter((entry) => entry.kind === 'log')
    .map((entry) => [entry.type, entry.message]));
}

function toasts(page) {
  return page.evaluate(() => [...document.querySelectorAll('.feedback-toast')].map((toast) => ({
    type: ['success', 'warn', 'error', 'info'].find((name) => toast.classList.contains(name)) || '',
    title: (toast.querySelector('.feedback-toast-title') || {}).textContent || '',
    message: toast.querySelector('.feedback-toast-message').textContent,
  })));
}

function banner(page) {
  return page.evaluate(() => ({
    hidden: document.getElementById('update-banner').hidden,
    title: document.getElementById('update-title').textContent,
    detail: document.getElementById('update-detail').textContent,
    install: document.getElementById('btn-install-update').hidden ? null
      : [document.getElementById('btn-install-update').textContent, document.getElementById('btn-install-update').disabled],
  }));
}

test('update check: the silent check after the start-up notice says nothing', async () => {
  let answer;
  const answered = new Promise((resolve) => { answer = resolve; });
  await withPage({ check_for_updates: async () => { await answered; return { success: true, data: UP_TO_DATE }; } },
    async (page, host) => {
    await h.waitFor(() => host.calls('check_for_updates').length === 1, { message: 'silent check' });
    assert.ok((await logs(page)).some(([, message]) => message.startsWith('墨维克已启动')), 'after the notice');
    assert.deepEqual(await page.evaluate(() => [updateCheckAnnounce, document.getElementById('btn-check-update').disabled]),
      [false, false]);
    // A banner left from before is hidden by a check that finds no update.
    await page.evaluate((info) => showUpdateBanner(info), OFFERED);
    answer();
    await h.waitFor(() => page.evaluate(() => updateCheckPromise === null), { message: 'check done' });
    assert.equal((await banner(page)).hidden, true);
    assert.deepEqual((await logs(page)).filter(([, message]) => message.startsWith('更新检查完成')), []);
    assert.deepEqual(await toasts(page), []);
    assert.deepEqual(await page.evaluate(() => window.__trace.filter((e) => e.kind === 'catalog').map((e) => e.refresh)), [true]);
  });
});

// Each row: the host's answer (or rejection), the catalogue's answer and update count, the
// banner after a visible check, and the notice it ends with.
const CHECK_CASES = [
  { name: 'an installable update', answer: { success: true, data: OFFERED }, updates: 2,
    banner: { hidden: false, title: '发现新版本：v1.6.0', install: ['下载并安装', false],
      detail: '当前版本 v1.5.1，最新版本 v1.6.0。可在应用内下载并安装。' },
    notice: ['success', '墨维克：发现 v1.6.0，已显示更新提示。\n插件：2 个可更新，已在平台卡片和插件中心标记。'],
    logged: ['success', '发现墨维克新版本：v1.6.0，当前版本：v1.5.1'] },
  { name: 'an update only from the release page', updates: 0,
    answer: { success: true, data: { currentVersion: '1.5.1', latestVersion: '1.6.0', latestTag: 'v1.6.0',
      releaseUrl: 'https://example.test/release', releaseName: null, publishedAt: '', hasUpdate: true, canInstall: false } },
    banner: { hidden: false, title: '发现新版本：v1.6.0', install: null,
      detail: '当前版本 v1.5.1，最新版本 v1.6.0。请前往 Releases 下载新版。' },
    notice: ['success', '墨维克：发现 v1.6.0，已显示更新提示。\n插件：平台插件均为最新。'],
    releaseUrl: 'https://example.test/release' },
  { name: 'no update, catalogue offline', answer: { success: true, data: UP_TO_DATE }, catalog: { success: true, offline: true },
    banner: { hidden: true },
    notice: ['success', '墨维克：已是最新版本 v1.5.1。\n插件：暂时无法连接在线插件库，已保留本地插件状态。'] },
  { name: 'a failed answer and a failed catalogue', answer: { success: false, error: 'GitHub 返回 HTTP 403' },
    catalog: { success: false, error: '网络不可用' }, banner: { hidden: true },
    notice: ['warn', '墨维克：检查失败（GitHub 返回 HTTP 403）。\n插件：检查失败（网络不可用）。'] },
  { name: 'a rejected check', reject: '初始化更新器失败：更新公钥无效', banner: { hidden: true },
    notice: ['warn', '墨维克：检查失败（初始化更新器失败：更新公钥无效）。\n插件：平台插件均为最新。'] },
];

test('update check: the banner and the notice for each answer', async () => {
  for (const row of CHECK_CASES) {
    const handlers = {
      check_for_updates: () => {
        if (row.reject) throw new Error(row.reject);
        return row.answer;
      },
    };
    await withPage(handlers, async (page) => {
      await page.evaluate(([answer, updates]) => {
        window.__catalog = { answer, updates };
      }, [row.catalog || { success: true }, row.updates || 0]);
      await page.evaluate(() => checkForUpdates(false));
      const shown = await banner(page);
      if (row.banner.hidden) assert.equal(shown.hidden, true, row.name);
      else assert.deepEqual(shown, row.banner, row.name);
      const [level, text] = row.notice;
      const notice = (await toasts(page)).find((toast) => toast.title === '更新检查完成');
      assert.deepEqual(notice, { type: level, title: '更新检查完成', message: text }, row.name);
      const logged = await logs(page);
      assert.ok(logged.some(([type, message]) => type === level && message === `更新检查完成：${text.replace('\n', ' ')}`), row.name);
      if (row.logged) assert.ok(logged.some(([type, message]) => type === row.logged[0] && message === row.logged[1]), row.name);
      if (row.releaseUrl) assert.equal(await page.evaluate(() => latestReleaseUrl), row.releaseUrl);
    });
  }
});

test('update check: a click during the silent check joins it and ends with its notice', async () => {
  let release;
  const answered = new Promise((resolve) => { release = resolve; });
  await withPage({ check_for_updates: async () => { await answered; return { success: true, data: UP_TO_DATE }; } },
    async (page, host) => {
      // The start-up check is the silent one: a check of the test's own could end before it
      // and leave the start-up check to ask the host a second time.
      await h.waitFor(() => host.calls('check_for_updates').length === 1, { message: 'silent check started' });
      await page.evaluate(() => { window.__silent = updateCheckPromise; });
      assert.deepEqual(await page.evaluate(() => [document.getElementById('btn-check-update').disabled,
        document.getElementById('btn-check-update').textContent]), [false, '检查更新'], 'a silent check shows nothing');
      await page.click('#btn-check-update');
      assert.deepEqual(await page.evaluate(() => [document.getElementById('btn-check-update').disabled,
        document.getElementById('btn-check-update').textContent]), [true, '检查中…']);
      release();
      await page.evaluate(() => window.__silent);
      assert.equal(host.calls('check_for_updates').length, 1);
      assert.deepEqual(await page.evaluate(() => [document.getElementById('btn-check-update').disabled,
        document.getElementById('btn-check-update').textContent]), [false, '检查更新']);
      const notices = (await toasts(page)).filter((toast) => toast.title === '更新检查完成');
      assert.equal(notices.length, 1);
      assert.equal(notices[0].message, '墨维克：已是最新版本 v1.5.1。\n插件：平台插件均为最新。');
    });
});

test('update check: the release button opens the last release page, dismissing hides the banner', async () => {
  let answer;
  const answered = new Promise((resolve) => { answer = resolve; });
  await withPage({
    check_for_updates: async () => { await answered; return { success: true, data: { ...OFFERED, releaseUrl: 'https://example.test/r' } }; },
    open_external: () => ({ success: true }),
  }, async (page, host) => {
    assert.equal(await page.evaluate(() => latestReleaseUrl), 'https://github.com/vostrelin/morvek/releases/latest');
    // The start-up check comes a second after start-up; one that came after the dismissal
    // would show the banner again, so let it be the check that this test's call shares.
    await h.waitFor(() => host.calls('check_for_updates').length === 1, { message: 'start-up check' });
    answer();
    await page.evaluate(() => checkForUpdates(true));
    assert.equal((await banner(page)).hidden, false);
    // The notices sit at the top right, over the banner's buttons, until they are closed.
    await closeNotices(page);
    await page.click('#btn-open-release');
    await h.waitFor(() => host.calls('open_external').length === 1, { message: 'opened' });
    assert.deepEqual(host.calls('open_external')[0].args, { url: 'https://example.test/r' });
    await closeNotices(page);
    await page.click('#btn-dismiss-update');
    assert.equal((await banner(page)).hidden, true);
    await page.evaluate(() => checkForUpdates(true));
    assert.equal((await banner(page)).hidden, false, 'the next check that finds an update shows it again');
  });
});

test('update install: the button is disabled while installing and a failure re-enables it', async () => {
  let refuse;
  const refused = new Promise((resolve) => { refuse = resolve; });
  await withPage({
    check_for_updates: () => ({ success: true, data: OFFERED }),
    install_update: async () => { await refused; throw new Error('当前已经是最新版本。'); },
  }, async (page, host) => {
    // The start-up check shows the banner; a later one would repaint it under the install.
    await startupCheckDone(page, host);
    await page.click('#btn-install-update');
    await h.waitFor(() => host.calls('install_update').length === 1, { message: 'install asked' });
    assert.deepEqual(await banner(page), {
      hidden: false, title: '发现新版本：v1.6.0', detail: '正在准备签名校验和更新下载…', install: ['准备更新…', true] });
    // Progress of the download reaches the banner meanwhile; a second click cannot happen.
    await host.emit('update-progress', { phase: 'downloading', downloadedBytes: 512, totalBytes: 1024 });
    assert.equal((await banner(page)).detail, '正在下载更新… 50%');
    await page.click('#btn-install-update', { force: true });
    // A check meanwhile keeps the button disabled and the progress shown.
    await page.evaluate(() => checkForUpdates(true));
    assert.deepEqual(await banner(page), {
      hidden: false, title: '发现新版本：v1.6.0', detail: '正在下载更新… 50%', install: ['更新中…', true] });
    refuse();
    await h.waitFor(async () => !(await banner(page)).install[1], { message: 'button enabled again' });
    assert.equal(host.calls('install_update').length, 1);
    const failed = {
      hidden: false, title: '发现新版本：v1.6.0', detail: '更新失败：当前已经是最新版本。', install: ['下载并安装', false] };
    assert.deepEqual(await banner(page), failed);
    // A silent check that offers the same version, as the start-up check does when the user
    // was quicker than it, leaves the failure in the banner; one the user asks for says what it found.
    await page.evaluate(() => checkForUpdates(true));
    assert.deepEqual(await banner(page), failed);
    await page.evaluate(() => checkForUpdates(false));
    assert.equal((await banner(page)).detail, '当前版本 v1.5.1，最新版本 v1.6.0。可在应用内下载并安装。');
    assert.ok((await logs(page)).some(([type, message]) => type === 'error' && message === '程序更新失败：当前已经是最新版本。'));
    // The notice says the host's own reason.
    const notice = (await toasts(page)).find((toast) => toast.title === '程序更新失败');
    assert.deepEqual(notice, { type: 'error', title: '程序更新失败', message: '当前已经是最新版本。' });
  });
});

test('update install: an answer without success is a failure with its text', async () => {
  await withPage({
    check_for_updates: () => ({ success: true, data: OFFERED }),
    install_update: () => ({ success: false, error: TASK_RUNNING }),
  }, async (page, host) => {
    await startupCheckDone(page, host);
    await page.evaluate(() => installUpdate());
    assert.equal((await banner(page)).detail, `更新失败：${TASK_RUNNING}`);
  });
});

test('update install: while a task runs the page warns and never asks the host', async () => {
  for (const how of ['the running flag', 'the task state']) {
    await withPage({ check_for_updates: () => ({ success: true, data: OFFERED }), install_update: () => null },
      async (page, host) => {
        await startupCheckDone(page, host);
        // Plain scripts, so that the assignments reach the page's own bindings.
        if (how === 'the running flag') await page.evaluate('isRunning = true');
        else await page.evaluate('mainPythonProcessState = { running: true }');
        await page.click('#btn-install-update');
        const notice = await h.waitFor(async () => (await toasts(page)).find((toast) => toast.message === TASK_RUNNING),
          { message: 'warning' });
        assert.equal(notice.type, 'warn', how);
        assert.equal(host.calls('install_update').length, 0, how);
        assert.deepEqual((await banner(page)).install, ['下载并安装', false], how);
      });
  }
});
