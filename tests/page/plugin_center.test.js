// The plugin centre: against morvek-headless with a signed registry on a loopback HTTPS
// server, and against a scripted host for the timings a real host cannot be made to show.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const standIns = require('./stand_ins');
const fx = require('./plugin_fixtures');

const FIXTURES_HOST = fx.headlessFixturesBinary(h.HEADLESS_BIN);
const headlessAvailable = Boolean(h.HEADLESS_BIN) && fs.existsSync(h.HEADLESS_BIN) && fs.existsSync(FIXTURES_HOST);

let server;
let browser;

before(async () => {
  server = await h.startPageServer();
  browser = await h.launchBrowser();
  fs.mkdirSync(h.SCREENSHOT_DIR, { recursive: true });
});

after(async () => {
  await browser.close();
  await server.close();
});

// Records every text the progress elements show, so that a phase that lasts one task of the
// event loop is seen too.
function progressRecorder() {
  window.__progressTexts = [];
  new MutationObserver((records) => {
    for (const record of records) {
      const element = record.target.nodeType === Node.TEXT_NODE ? record.target.parentElement : record.target;
      if (!element || !element.classList || !element.classList.contains('plugin-progress-text')) continue;
      const text = element.textContent;
      if (text && window.__progressTexts[window.__progressTexts.length - 1] !== text) window.__progressTexts.push(text);
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

async function openSession(host, options = {}) {
  const session = await h.openPage(browser, server, {
    host,
    storage: standIns.dismissedOnboarding(),
    initScripts: [standIns.recorder, standIns.taskRunner, progressRecorder, ...(options.initScripts || [])],
    viewport: options.viewport,
    colorScheme: options.colorScheme,
    reducedMotion: 'reduce',
  });
  await session.page.waitForSelector('.home-hero', { timeout: 20000 });
  await h.waitFor(() => session.page.evaluate(() => appPathsStatus === 'ready'), { message: 'ready', timeout: 20000 });
  return session;
}

async function openPluginCenter(page) {
  await page.click('.nav-item[data-tool="plugin-center"]');
  await page.waitForSelector('.plugin-center');
}

function cardSelector(id, channel) {
  return channel ? `[data-plugin-card="${id}"].plugin-card-${channel}` : `[data-plugin-card="${id}"]`;
}

async function cardFacts(page, id, channel) {
  return page.$eval(cardSelector(id, channel), (card) => ({
    channel: card.querySelector('.plugin-channel').textContent,
    publisher: card.querySelector('.plugin-publisher').textContent,
    name: card.querySelector('h3').textContent,
    version: (card.querySelector('.plugin-version') || { textContent: '' }).textContent,
    status: card.querySelector('.plugin-status').textContent,
    incompatible: card.querySelector('.plugin-status').classList.contains('plugin-status-incompatible'),
    permissions: [...card.querySelectorAll('.plugin-permissions li')].map((item) => item.textContent),
    note: (card.querySelector('.plugin-bundled-note') || { textContent: '' }).textContent,
    buttons: [...card.querySelectorAll('.plugin-card-actions button')].map((button) => ({
      text: button.textContent, disabled: button.disabled, title: button.title,
    })),
  }));
}

async function waitForStatus(page, id, status, timeout = 30000) {
  await h.waitFor(() => page.evaluate(([selector, wanted]) => {
    const element = document.querySelector(`${selector} .plugin-status`);
    return Boolean(element) && element.textContent === wanted;
  }, [cardSelector(id), status]), { message: `${id}: ${status}`, timeout });
}

// Answers the open confirmation: checks its title (and message), then presses a button.
async function answerDialog(page, { title, message, press }) {
  const dialog = await page.waitForSelector('.feedback-dialog', { timeout: 20000 });
  const id = await dialog.getAttribute('id');
  assert.equal(await dialog.$eval('h2', (heading) => heading.textContent), title);
  if (message) assert.equal(await dialog.$eval('.feedback-dialog-message', (text) => text.textContent), message);
  const buttons = await dialog.$$('.feedback-dialog-actions button');
  for (const button of buttons) {
    if (await button.textContent() === press) {
      await button.click();
      await page.waitForSelector(`#${id}`, { state: 'detached' });
      return;
    }
  }
  throw new Error(`no button ${press} in ${title}`);
}

async function clickAction(page, id, label) {
  await page.click(`${cardSelector(id)} .plugin-card-actions button:text-is("${label}")`);
}

async function toastTexts(page) {
  return page.$$eval('.feedback-toast', (toasts) => toasts.map((toast) => toast.textContent));
}

function traceLogs(page, type) {
  return page.evaluate((wanted) => window.__trace
    .filter((entry) => entry.kind === 'log' && (!wanted || entry.type === wanted))
    .map((entry) => entry.message), type);
}

// ---- Against morvek-headless ----------------------------------------------------------------

test('plugin centre on the headless host: registry, installed-only and built-in records, and every operation',
  { skip: !headlessAvailable && 'morvek-headless or morvek-headless-fixtures not built', timeout: 240000 }, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'morvek-page-plugins-'));
    const servers = await fx.RegistryServers.start();
    let session;
    try {
      const key = fx.makeKey();
      const resources = fx.resourcesTrusting(dir, key, { builtin: true });
      const publish = (manifest, files) => {
        const text = fx.makePackage(key, manifest, files);
        return fx.registryEntry(manifest, servers.serve(`${manifest.id}-${manifest.version}.morvek-plugin`, text), text);
      };
      const alphaManifest = (version) => fx.pluginManifest('alpha', version, {
        name: '阿尔法同步', entrypoints: { providers: ['providers/alpha-export/provider.json'] },
      });
      const alpha1 = publish(alphaManifest('1.0.0'), fx.formProviderFiles('alpha-export', 'alpha 1.0.0'));
      const alpha2 = publish(alphaManifest('1.1.0'), fx.formProviderFiles('alpha-export', 'alpha 1.1.0'));
      const beta = publish(fx.pluginManifest('beta', '0.3.0', { name: '贝塔实验', permissions: ['network', 'credentials'] }), {
        'README.md': 'beta',
      });
      const stableRegistry = (entries) => servers.serve('stable.json', fx.signedRegistry(key, entries));
      const stable = stableRegistry([alpha1]);
      const experimental = servers.serve('experimental.json', fx.signedRegistry(key, [beta]));
      const gammaPackage = path.join(dir, 'gamma.morvek-plugin');
      fs.writeFileSync(gammaPackage, fx.makePackage(key, fx.pluginManifest('gamma', '1.0.0', {
        name: '伽马本地', permissions: [], entrypoints: { providers: ['providers/gamma-export/provider.json'] },
      }), fx.formProviderFiles('gamma-export', 'gamma 1.0.0')));

      const dialogRequests = [];
      const host = new h.HeadlessHost({
        binary: FIXTURES_HOST,
        resources,
        env: servers.environment(stable, experimental),
        dialogAnswer: (message) => {
          dialogRequests.push(message);
          return gammaPackage;
        },
      });
      session = await openSession(host);
      const { page } = session;
      await openPluginCenter(page);
      await page.waitForSelector(cardSelector('alpha'), { timeout: 30000 });

      assert.deepEqual(await cardFacts(page, 'alpha'), {
        channel: '官方稳定', publisher: 'Page Tests', name: '阿尔法同步', version: 'v1.0.0', status: '未安装',
        incompatible: false, permissions: ['运行独立进程'], note: '', buttons: [{ text: '安装', disabled: false, title: '' }],
      });
      const betaCard = await cardFacts(page, 'beta');
      assert.equal(betaCard.channel, '实验性 · 主动测试');
      assert.deepEqual(betaCard.permissions, ['访问网络', '登录凭证']);
      const builtin = await cardFacts(page, 'builtin-demo');
      assert.equal(builtin.status, '随主程序提供 v1.0.0');
      assert.equal(builtin.note, '已随主程序提供');
      assert.deepEqual(builtin.buttons, []);
      assert.match(await page.textContent('.plugin-notices'), /实验性插件已标注/);

      // Install from the registry: confirmation with the permissions, progress, then the state.
      await clickAction(page, 'alpha', '安装');
      await answerDialog(page, { title: '确认安装插件', message: '安装插件“\u2068阿尔法同步\u2069”？\n\n将授予：运行独立进程', press: '安装插件' });
      await waitForStatus(page, 'alpha', '已安装 1.0.0 · 已启用');
      const progress = await page.evaluate(() => window.__progressTexts);
      assert.equal(progress[0], '正在连接插件库…');
      assert.ok(progress.some((text) => /^正在下载 \d+(\.\d)? (B|KiB) \/ \d+(\.\d)? (B|KiB)（\d+%）$/.test(text)), progress.join(' | '));
      assert.equal(progress[progress.length - 1], '下载完成，正在校验签名和完整性…');
      assert.ok((await toastTexts(page)).some((text) => text.includes('\u2068阿尔法同步\u2069：插件已安装/更新。导出文件不会被删除。')));
      assert.ok((await traceLogs(page, 'success')).includes('插件操作完成：\u2068阿尔法同步\u2069（插件已安装/更新）'));
      assert.deepEqual((await cardFacts(page, 'alpha')).buttons.map((button) => button.text), ['停用', '卸载']);
      assert.equal(await page.$(`${cardSelector('alpha')} .plugin-progress`), null, 'the progress goes with the operation');

      // Disable and enable.
      await clickAction(page, 'alpha', '停用');
      await waitForStatus(page, 'alpha', '已安装 1.0.0 · 已停用');
      await clickAction(page, 'alpha', '启用');
      await waitForStatus(page, 'alpha', '已安装 1.0.0 · 已启用');

      // A newer version in the registry: refresh, then update from the card.
      stableRegistry([alpha2]);
      await page.click('[data-plugin-refresh]');
      await waitForStatus(page, 'alpha', '已安装 1.0.0 · 可更新到 1.1.0');
      assert.equal(await page.textContent('[data-plugin-update-all]'), '一键更新全部（1）');
      await clickAction(page, 'alpha', '更新');
      await answerDialog(page, { title: '确认更新插件', press: '更新插件' });
      await waitForStatus(page, 'alpha', '已安装 1.1.0 · 已启用');
      assert.deepEqual((await cardFacts(page, 'alpha')).buttons.map((button) => button.text), ['停用', '回滚', '卸载']);

      // Roll back, then update everything at once.
      await clickAction(page, 'alpha', '回滚');
      await answerDialog(page, { title: '确认回滚插件', message: '回滚到上一个已安装版本？当前版本会保留，可再次切换。', press: '回滚' });
      await waitForStatus(page, 'alpha', '已安装 1.0.0 · 可更新到 1.1.0');
      await page.click('[data-plugin-update-all]');
      await answerDialog(page, {
        title: '确认批量更新插件', message: '更新全部 1 个可更新插件？将逐个下载、校验并安装，已安装的插件数据不会删除。', press: '全部更新',
      });
      await waitForStatus(page, 'alpha', '已安装 1.1.0 · 已启用');
      await h.waitFor(async () => (await traceLogs(page, 'success')).includes('已完成 1 个插件的更新'), { message: 'bulk log' });
      assert.equal(await page.textContent('[data-plugin-update-all]'), '一键更新全部');

      // Uninstall keeping the plugin's data, then again removing it.
      const dataFile = path.join(host.dataDir, 'plugin-data', 'alpha', 'token.json');
      fs.mkdirSync(path.dirname(dataFile), { recursive: true });
      fs.writeFileSync(dataFile, '{}');
      const uninstall = async (press) => {
        await clickAction(page, 'alpha', '卸载');
        await answerDialog(page, { title: '确认卸载插件', message: '卸载插件“\u2068阿尔法同步\u2069”？插件生成的导出文件不会删除。', press: '卸载插件' });
        await answerDialog(page, {
          title: '是否删除插件数据？',
          message: '是否同时删除这个插件保存的登录凭证、配置和缓存？\n\n选择“仅卸载插件”会保留以后可能需要的配置；导出文件始终不会删除。',
          press,
        });
        await waitForStatus(page, 'alpha', '未安装');
      };
      await uninstall('仅卸载插件');
      assert.ok(fs.existsSync(dataFile), 'the data stays');
      assert.ok((await toastTexts(page)).some((text) => text.includes('\u2068阿尔法同步\u2069：插件本体已卸载，配置和缓存已保留。')));
      await clickAction(page, 'alpha', '安装');
      await answerDialog(page, { title: '确认安装插件', press: '安装插件' });
      await waitForStatus(page, 'alpha', '已安装 1.1.0 · 已启用');
      await uninstall('删除插件数据');
      assert.ok(!fs.existsSync(path.dirname(dataFile)), 'the data is gone');
      assert.ok((await toastTexts(page)).some((text) => text.includes('\u2068阿尔法同步\u2069：插件及其本地配置已卸载。')));

      // A local package through the file dialog: an installed-only record.
      await page.click('[data-plugin-local-install]');
      await page.waitForSelector(cardSelector('gamma'), { timeout: 30000 });
      assert.equal(dialogRequests.length, 1);
      const gamma = await cardFacts(page, 'gamma');
      assert.deepEqual([gamma.channel, gamma.status, gamma.permissions], ['本地安装 · 未在官方库收录', '已安装 1.0.0 · 已启用', []]);
      assert.equal(await page.$eval(cardSelector('gamma'), (card) => card.querySelector('.plugin-permissions-none').textContent),
        '无需额外权限');
      h.assertClean(session);
    } finally {
      await h.closeSession(session);
      await servers.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

// ---- Against a scripted host --------------------------------------------------------------

function catalogRecord(id, extra = {}) {
  return {
    id,
    name: `插件 ${id}`,
    description: `说明 ${id}`,
    publisher: 'Tests',
    permissions: ['process'],
    channel: 'stable',
    version: '1.1.0',
    installed: true,
    installedVersion: '1.0.0',
    enabled: true,
    previousVersions: [],
    compatibility: { compatible: true, reason: '' },
    updateAvailable: true,
    ...extra,
  };
}

function catalogAnswer(plugins, extra = {}) {
  return { success: true, plugins, registryUpdatedAt: '2026-03-01T08:00:00+00:00', experimentalError: '', ...extra };
}

test('plugin centre: download progress texts, events of other plugins ignored, and the verifying phase', async () => {
  const install = h.deferred();
  const host = new h.StandInHost({
    get_plugin_catalog: () => catalogAnswer([catalogRecord('alpha', { installed: false, installedVersion: '', updateAvailable: false }),
      catalogRecord('beta', { installed: false, installedVersion: '' })]),
    install_plugin: () => install.promise,
  });
  const session = await openSession(host);
  try {
    const { page } = session;
    await openPluginCenter(page);
    await page.waitForSelector(cardSelector('alpha'));
    await clickAction(page, 'alpha', '安装');
    await answerDialog(page, { title: '确认安装插件', press: '安装插件' });
    await page.waitForSelector(`${cardSelector('alpha')} .plugin-progress`);
    const bar = () => page.$eval(`${cardSelector('alpha')} .plugin-progress`, (element) => ({
      text: element.querySelector('.plugin-progress-text').textContent,
      width: element.style.getPropertyValue('--plugin-progress-width'),
      fill: getComputedStyle(element.querySelector('.plugin-progress-fill')).width,
      track: getComputedStyle(element.querySelector('.plugin-progress-track')).width,
      now: element.querySelector('.plugin-progress-track').getAttribute('aria-valuenow'),
    }));
    assert.deepEqual((await bar()).text, '正在连接插件库…');
    assert.equal((await bar()).width, '42%');
    assert.deepEqual((await cardFacts(page, 'alpha')).buttons, [{ text: '正在安装…', disabled: true, title: '' }]);

    await host.emit('plugin-download-progress', { pluginId: 'beta', phase: 'downloading', receivedBytes: 9, totalBytes: 10 });
    assert.equal(await page.$(`${cardSelector('beta')} .plugin-progress`), null, 'no operation runs for beta');

    const steps = [
      [{ receivedBytes: 1536, totalBytes: 2 * 1024 * 1024 }, '正在下载 1.5 KiB / 2.0 MiB（0%）', '0%', '0'],
      [{ receivedBytes: 1024 * 1024, totalBytes: 2 * 1024 * 1024 }, '正在下载 1.0 MiB / 2.0 MiB（50%）', '50%', '50'],
      [{ receivedBytes: 512 }, '正在下载 512 B', '42%', null],
      [{ receivedBytes: 15 * 1024 * 1024, totalBytes: 12 * 1024 * 1024 }, '正在下载 15 MiB / 12 MiB（100%）', '100%', '100'],
    ];
    for (const [numbers, text, width, now] of steps) {
      await host.emit('plugin-download-progress', { pluginId: 'alpha', phase: 'downloading', ...numbers });
      const shown = await bar();
      assert.deepEqual([shown.text, shown.width, shown.now], [text, width, now]);
    }
    const half = await (async () => {
      await host.emit('plugin-download-progress', { pluginId: 'alpha', phase: 'downloading', receivedBytes: 1, totalBytes: 2 });
      return bar();
    })();
    assert.ok(Math.abs(parseFloat(half.fill) - parseFloat(half.track) / 2) <= 1, `half a bar: ${half.fill} of ${half.track}`);

    install.resolve({ success: true, plugin: { id: 'alpha' } });
    await h.waitFor(() => page.evaluate(() => window.__progressTexts.includes('下载完成，正在校验签名和完整性…')), { message: 'verifying' });
    await page.waitForSelector(`${cardSelector('alpha')} .plugin-progress`, { state: 'detached' });
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

// Counts the catalogue answers that reached the page: what the page does with one follows
// within the same task.
function catalogAnswersCounted() {
  globalThis.__catalogAnswers = 0;
  const post = globalThis.__morvekHostPost;
  globalThis.__morvekHostPost = (message) => {
    const answer = post(message);
    if (!message || message.cmd !== 'get_plugin_catalog') return answer;
    return answer.then((value) => {
      globalThis.__catalogAnswers += 1;
      return value;
    });
  };
}

// A host whose catalogue answers wait for the test; the centre is open with the first answer in.
async function openWithHeldCatalog(first) {
  const answers = [];
  const host = new h.StandInHost({
    get_plugin_catalog: (args) => {
      const answer = h.deferred();
      answers.push({ args, answer });
      return answer.promise;
    },
  });
  const session = await openSession(host, { initScripts: [catalogAnswersCounted] });
  await openPluginCenter(session.page);
  await h.waitFor(() => answers.length === 1, { message: 'first load' });
  answers[0].answer.resolve(first);
  return { session, answers };
}

test('plugin centre: of two quick refreshes only the second is applied', async () => {
  const { session, answers } = await openWithHeldCatalog(catalogAnswer([catalogRecord('alpha')]));
  try {
    const { page } = session;
    await page.waitForSelector(cardSelector('alpha'));

    await page.click('[data-plugin-refresh]');
    await page.click('[data-plugin-refresh]');
    await h.waitFor(() => answers.length === 3, { message: 'two refreshes' });
    assert.deepEqual(answers.map((entry) => entry.args), [{ options: { refresh: false } }, { options: { refresh: true } },
      { options: { refresh: true } }]);
    assert.equal(await page.textContent('[data-plugin-catalog-status]'), '正在读取插件库...');
    assert.ok(await page.$(cardSelector('alpha')), 'the cards stay while the catalogue loads');
    answers[2].answer.resolve(catalogAnswer([catalogRecord('second')]));
    await page.waitForSelector(cardSelector('second'));
    answers[1].answer.resolve(catalogAnswer([catalogRecord('first')]));
    await h.waitFor(() => page.evaluate(() => globalThis.__catalogAnswers === 3), { message: 'the overtaken answer', timeout: 30000 });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.equal(await page.$(cardSelector('first')), null, 'the overtaken answer is dropped');
    assert.ok(await page.$(cardSelector('second')));
    assert.deepEqual((await toastTexts(page)).map((text) => text.includes('插件库已刷新。')), [true]);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

// A catalogue load (the start-up update check's, a refresh's), an operation's end or a run's
// start draws the centre again at any moment, also between the press and the release of a
// click on a card's button: the click still reaches that button.
test('plugin centre: a click on 安装 survives the centre being drawn between its press and its release', async () => {
  const uninstalled = () => catalogAnswer([catalogRecord('alpha', { installed: false, installedVersion: '', updateAvailable: false }),
    catalogRecord('beta')]);
  const { session, answers } = await openWithHeldCatalog(uninstalled());
  try {
    const { page } = session;
    const install = `${cardSelector('alpha')} [data-plugin-action="install"]`;
    await page.waitForSelector(install);
    assert.equal(await page.textContent(install), '安装');
    const top = await page.evaluate(() => document.querySelector('[data-plugin-grid]').getBoundingClientRect().top);
    await page.evaluate((selector) => { window.__install = document.querySelector(selector); }, install);
    const box = await page.locator(install).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.evaluate(() => { loadPluginCatalog(true); renderPluginCenterPage(); setRunning(false); });
    await h.waitFor(() => answers.length === 2, { message: 'the second load' });
    assert.equal(await page.textContent('[data-plugin-catalog-status]'), '正在读取插件库...');
    answers[1].answer.resolve(uninstalled());
    await h.waitFor(() => page.evaluate(() => pluginCatalogState.status === 'ready'), { message: 'loaded again' });
    assert.equal(await page.evaluate(() => document.querySelector('[data-plugin-grid]').getBoundingClientRect().top), top,
      'nothing above the cards moved');
    await page.mouse.up();
    await answerDialog(page, { title: '确认安装插件', press: '取消' });
    assert.equal(await page.evaluate((selector) => window.__install === document.querySelector(selector), install), true,
      'the pressed button itself is kept');
    assert.equal(await page.textContent('[data-plugin-catalog-status]'), '');
    assert.equal((await cardFacts(page, 'alpha')).buttons[0].disabled, false, 'the button is usable again after the answer');
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

// A load that fails keeps the cards it had; an offline answer lists what the machine has.
const FAILED_LOADS = [
  { name: 'a rejected call', answer: () => { throw new Error('连接中断'); },
    notice: '插件库读取失败连接中断 已保留本机插件状态，可稍后重试。', toast: '连接中断' },
  { name: 'an answer without success', answer: () => ({ success: false, error: '插件状态文件损坏' }),
    notice: '插件库读取失败插件状态文件损坏 已保留本机插件状态，可稍后重试。', toast: '插件状态文件损坏' },
  { name: 'an offline answer', answer: () => ({ success: true, offline: true, registryError: 'GitHub 返回 HTTP 503', plugins: [catalogRecord('alpha')] }),
    notice: '当前无法连接在线插件库GitHub 返回 HTTP 503', toast: '已读取本机插件状态；在线插件库暂不可用。', updateAllDisabled: true },
];

for (const row of FAILED_LOADS) {
  test(`plugin centre: a refresh with ${row.name} keeps the list`, async () => {
    let calls = 0;
    const host = new h.StandInHost({
      get_plugin_catalog: () => {
        calls += 1;
        return calls === 1 ? catalogAnswer([catalogRecord('alpha')]) : row.answer();
      },
    });
    const session = await openSession(host);
    try {
      const { page } = session;
      await openPluginCenter(page);
      await page.waitForSelector(cardSelector('alpha'));
      await page.click('[data-plugin-refresh]');
      await h.waitFor(async () => (await page.textContent('.plugin-notices')).includes(row.notice.slice(0, 8)), { message: 'notice' });
      assert.ok((await page.textContent('.plugin-notices')).includes(row.notice), await page.textContent('.plugin-notices'));
      assert.ok(await page.$(cardSelector('alpha')), 'the list is kept');
      await h.waitFor(async () => (await toastTexts(page)).some((text) => text.includes(row.toast)), { message: 'toast' });
      assert.equal(await page.$eval('[data-plugin-update-all]', (button) => button.disabled), Boolean(row.updateAllDisabled));
      h.assertClean(session);
    } finally {
      await h.closeSession(session);
    }
  });
}

test('plugin centre: an uninstall answered with removed false is a failure', async () => {
  const host = new h.StandInHost({
    get_plugin_catalog: () => catalogAnswer([catalogRecord('alpha', { updateAvailable: false, version: '1.0.0' })]),
    uninstall_plugin: () => ({ success: true, removed: false, dataRemoved: false }),
  });
  const session = await openSession(host);
  try {
    const { page } = session;
    await openPluginCenter(page);
    await page.waitForSelector(cardSelector('alpha'));
    await clickAction(page, 'alpha', '卸载');
    assert.equal(await page.textContent(`${cardSelector('alpha')} button[data-plugin-action="uninstall"]`), '卸载中…');
    await answerDialog(page, { title: '确认卸载插件', press: '卸载插件' });
    await answerDialog(page, { title: '是否删除插件数据？', press: '仅卸载插件' });
    const text = '没有找到可卸载的插件版本；如果这是随主程序提供的平台，它会继续保留为内置插件。';
    await h.waitFor(async () => (await toastTexts(page)).some((toast) => toast.includes(text)), { message: 'failure toast' });
    assert.ok((await traceLogs(page, 'error')).includes(`插件操作失败：${text}`));
    assert.deepEqual(host.calls('uninstall_plugin').map((entry) => entry.args), [{ pluginId: 'alpha', clearData: false }]);
    const button = await page.$(`${cardSelector('alpha')} button[data-plugin-action="uninstall"]`);
    assert.deepEqual([await button.textContent(), await button.isDisabled()], ['卸载', false]);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

// Failures that are no task say the host's own reason, masked, without the generic recovery
// hint; a task failure that no rule knows keeps the generic words. Each row: the host's
// handlers, how the failure is brought about, and the notice it ends with.
const FAILURE_NOTICES = [
  { name: 'a local package with an untrusted key',
    handlers: { install_plugin_file: () => ({ success: false, error: '签名密钥不受信任：test-2026' }) },
    act: (page) => page.click('[data-plugin-local-install]'),
    notice: ['本地插件安装失败', '签名密钥不受信任：test-2026', ''] },
  { name: 'a rejected local install holding a secret',
    handlers: { install_plugin_file: () => { throw new Error('写入插件目录失败：token=TK-LEAK-1'); } },
    act: (page) => page.click('[data-plugin-local-install]'),
    notice: ['本地插件安装失败', '写入插件目录失败：token=***', ''] },
  { name: 'a registry refresh',
    handlers: { get_plugin_catalog: (args) => (args.options.refresh
      ? { success: false, error: '插件库签名无效：registry.json' } : catalogAnswer([catalogRecord('alpha')])) },
    act: (page) => page.click('[data-plugin-refresh]'),
    notice: ['刷新插件库失败', '插件库签名无效：registry.json', ''] },
  { name: 'an install from the registry',
    handlers: { install_plugin: () => ({ success: false, error: '插件包摘要不匹配：alpha-1.1.0.zip' }),
      get_plugin_catalog: () => catalogAnswer([catalogRecord('alpha', { installed: false, installedVersion: '' })]) },
    act: async (page) => {
      await clickAction(page, 'alpha', '安装');
      await answerDialog(page, { title: '确认安装插件', press: '安装插件' });
    },
    notice: ['插件操作失败', '插件包摘要不匹配：alpha-1.1.0.zip', ''] },
  { name: 'an update from the card',
    handlers: { install_plugin: () => { throw new Error('插件需要墨维克 9.0.0 或更高版本'); } },
    act: async (page) => {
      await clickAction(page, 'alpha', '更新');
      await answerDialog(page, { title: '确认更新插件', press: '更新插件' });
    },
    notice: ['插件操作失败', '插件需要墨维克 9.0.0 或更高版本', ''] },
  { name: 'an application update',
    handlers: { install_update: () => { throw new Error('更新包签名校验失败：password=PW-LEAK-2'); } },
    act: (page) => page.evaluate(() => installUpdate()),
    notice: ['程序更新失败', '更新包签名校验失败：password=***', ''] },
  { name: 'a task failure no rule knows',
    act: (page) => page.evaluate(() => notifyError({ success: false, error: '脚本退出码 3' }, { title: '导出失败' })),
    notice: ['导出失败', '任务执行失败', '请查看详细日志，确认输入后重试或提交错误报告。'] },
];

test('plugin centre: failures that are no task show the host\'s own text', async () => {
  for (const row of FAILURE_NOTICES) {
    const host = new h.StandInHost({
      get_plugin_catalog: () => catalogAnswer([catalogRecord('alpha')]),
      ...(row.handlers || {}),
    });
    const session = await openSession(host);
    try {
      const { page } = session;
      await openPluginCenter(page);
      await page.waitForSelector(cardSelector('alpha'));
      await row.act(page);
      const toast = await page.waitForSelector('.feedback-toast.error', { timeout: 20000 });
      const shown = await toast.evaluate((element) => ['title', 'message', 'recovery']
        .map((part) => (element.querySelector(`.feedback-toast-${part}`) || { textContent: '' }).textContent));
      assert.deepEqual(shown, row.notice, row.name);
      assert.doesNotMatch(await toast.textContent(), /LEAK/, row.name);
      h.assertClean(session);
    } finally {
      await h.closeSession(session);
    }
  }
});

// The provider of plugin "busy" runs: its card is locked, "free" stays usable, and updating
// everything skips "busy".
function busyProviders() {
  window.__busyProviders = {
    'busy-export': { id: 'busy-export', title: '忙碌导出', pluginId: 'busy', sourceKind: 'plugin', script: 'plugin:busy:main.py' },
    'free-export': { id: 'free-export', title: '空闲导出', pluginId: 'free', sourceKind: 'plugin', script: 'plugin:free:main.py' },
  };
}

test('plugin centre: while a plugin\'s task runs its card is locked and update-all skips it', async () => {
  const installs = [];
  const host = new h.StandInHost({
    get_python_process_state: () => ({ running: true, stopping: false, providerId: 'busy-export', taskId: 't1', startedAt: '', lastStatus: '' }),
    get_plugin_catalog: () => catalogAnswer([catalogRecord('busy', { previousVersions: ['0.9.0'] }), catalogRecord('free'),
      catalogRecord('odd', { compatibility: { compatible: false, reason: '需要墨维克 9.0.0 或更高版本' } })]),
    install_plugin: (args) => {
      installs.push(args);
      return { success: true, plugin: { id: args.pluginId } };
    },
  });
  const session = await openSession(host, { initScripts: [busyProviders] });
  try {
    const { page } = session;
    await h.waitFor(() => page.evaluate(() => Boolean(mainPythonProcessState && mainPythonProcessState.running)),
      { message: 'task state' });
    await page.evaluate(() => {
      for (const provider of Object.values(window.__busyProviders)) MorvekProviders.register(provider);
      refreshProviderTools();
    });
    await openPluginCenter(page);
    await page.waitForSelector(cardSelector('busy'));
    await page.evaluate(() => setRunning(true));
    const blockedTitle = '当前正在使用“\u2068忙碌导出\u2069”插件，任务结束后才能操作。';
    const busy = await cardFacts(page, 'busy');
    assert.deepEqual(busy.buttons, ['更新', '回滚', '卸载'].map((text) => ({ text, disabled: true, title: blockedTitle })));
    assert.ok((await cardFacts(page, 'free')).buttons.every((button) => !button.disabled), 'free stays usable');
    const odd = await cardFacts(page, 'odd');
    assert.deepEqual([odd.status, odd.incompatible, odd.buttons[0].disabled], ['需要墨维克 9.0.0 或更高版本', true, true]);
    assert.match(await page.textContent('.plugin-notices'), /当前任务仍在运行.*批量更新会跳过 1 个相关更新。/);
    assert.equal(await page.isDisabled('[data-plugin-search]'), false);
    assert.equal(await page.isDisabled('[data-plugin-refresh]'), false);
    assert.equal(await page.isDisabled('[data-plugin-local-install]'), true, 'a local install waits for the task');

    await page.click('[data-plugin-update-all]');
    await answerDialog(page, { title: '确认批量更新插件', message: '更新全部 1 个可更新插件？将逐个下载、校验并安装，已安装的插件数据不会删除。', press: '全部更新' });
    await h.waitFor(async () => (await traceLogs(page, 'success')).includes('已完成 1 个插件的更新'), { message: 'bulk done' });
    assert.deepEqual(installs, [{ pluginId: 'free', channel: 'stable' }]);
    assert.ok((await traceLogs(page, 'warn')).includes('当前任务正在使用 1 个待更新插件，批量更新将跳过它们。'));

    // A click that reaches a blocked card's action anyway is refused with the blocked title.
    await page.evaluate(() => {
      const button = document.querySelector('[data-plugin-card="busy"] [data-plugin-action="uninstall"]');
      button.disabled = false;
      button.click();
    });
    assert.equal(host.calls('uninstall_plugin').length, 0);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

test('plugin centre: search over names, publishers, channels and permission labels', async () => {
  const host = new h.StandInHost({
    get_plugin_catalog: () => catalogAnswer([
      catalogRecord('feishu', { name: 'Feishu 飞书', publisher: 'Morvek', permissions: ['browser-automation'] }),
      catalogRecord('zhihu', { name: '知乎', publisher: 'Community', channel: 'experimental', permissions: ['unknown-right'] }),
    ]),
  });
  const session = await openSession(host);
  try {
    const { page } = session;
    await openPluginCenter(page);
    await page.waitForSelector(cardSelector('feishu'));
    const shown = () => page.$$eval('[data-plugin-card]', (cards) => cards.map((card) => card.getAttribute('data-plugin-card')));
    for (const [query, ids] of [['FEISHU', ['feishu']], ['浏览器自动化', ['feishu']], ['实验', ['zhihu']], ['官方', ['feishu']],
      ['unknown-right', ['zhihu']], [' community ', ['zhihu']], ['', ['feishu', 'zhihu']]]) {
      await page.fill('[data-plugin-search]', query);
      assert.deepEqual(await shown(), ids, query);
    }
    await page.fill('[data-plugin-search]', '没有这个');
    assert.equal(await page.textContent('[data-plugin-grid]'), '没有匹配的插件。可尝试平台名称、功能或发布者。');
    assert.equal(await page.isVisible('[data-plugin-search-clear]'), true);
    await page.click('[data-plugin-search-clear]');
    assert.deepEqual([await page.inputValue('[data-plugin-search]'), await shown()], ['', ['feishu', 'zhihu']]);
    assert.equal(await page.isVisible('[data-plugin-search-clear]'), false);
    assert.deepEqual((await cardFacts(page, 'zhihu')).permissions, ['unknown-right']);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

test('plugin centre: hostile names are drawn clean, isolated and cut; the grid never scrolls sideways', async () => {
  const host = new h.StandInHost({
    get_plugin_catalog: () => catalogAnswer([
      catalogRecord('reversed', { name: '\u202Egnp.exe\u202C', publisher: '\u2067发布者\u2069' }),
      catalogRecord('hollow', { name: '\u200B\u2060\uFEFF ', publisher: '\u200F' }),
      catalogRecord('endless', { name: `长${'名'.repeat(9999)}`, publisher: 'p'.repeat(10000) }),
    ]),
  });
  const session = await openSession(host, { viewport: { width: 980, height: 640 } });
  try {
    const { page } = session;
    await openPluginCenter(page);
    await page.waitForSelector(cardSelector('endless'));
    const facts = await page.evaluate(() => {
      const card = (id) => document.querySelector(`[data-plugin-card="${id}"]`);
      const main = document.querySelector('.app-main');
      return {
        reversed: [card('reversed').querySelector('h3 bdi').textContent, card('reversed').querySelector('.plugin-publisher').textContent],
        hollow: [card('hollow').querySelector('h3').textContent, card('hollow').querySelector('.plugin-publisher').textContent],
        endless: card('endless').querySelector('h3 bdi').textContent.length,
        tooltip: card('endless').querySelector('h3 bdi').title.length,
        isolated: getComputedStyle(card('reversed').querySelector('h3 bdi')).unicodeBidi,
        sideways: main.scrollWidth > main.clientWidth + 1 || document.documentElement.scrollWidth > innerWidth,
        confirm: pluginInstallConfirmMessage({ id: 'hollow', name: '\u200B' }),
      };
    });
    assert.deepEqual(facts.reversed, ['gnp.exe', '发布者']);
    assert.deepEqual(facts.hollow, ['hollow', '社区开发者']);
    assert.equal(facts.endless, 161);
    assert.equal(facts.tooltip, 4001);
    assert.equal(facts.isolated, 'isolate');
    assert.equal(facts.sideways, false);
    assert.equal(facts.confirm, '安装插件“\u2068hollow\u2069”？');
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

// ---- Screens ------------------------------------------------------------------------------

const SCREEN_CATALOG = [
  catalogRecord('feishu', { name: '飞书', description: '导出飞书云文档与知识库，保留目录层级和图片。', publisher: 'Morvek 官方',
    permissions: ['browser-automation', 'network', 'filesystem:write'], version: '2.1.0', installedVersion: '2.0.3', previousVersions: ['2.0.0'] }),
  catalogRecord('yuque', { name: '语雀', description: '语雀知识库导出。', publisher: 'Morvek 官方', updateAvailable: false, version: '1.4.0',
    installedVersion: '1.4.0', enabled: false }),
  catalogRecord('zhihu', { name: '知乎', description: '收藏夹与专栏导出，功能仍在测试。', publisher: '社区', channel: 'experimental',
    installed: false, installedVersion: '', updateAvailable: false, permissions: ['browser-automation'] }),
  catalogRecord('notion', { name: 'Notion', description: '迁移教程与注意事项。', bundled: true, bundledVersion: '1.0.0', installed: false,
    installedVersion: '', updateAvailable: false, version: '1.0.0', permissions: [] }),
  catalogRecord('old-tool', { name: '旧版工具', description: '只能在更高版本使用。', installed: false, installedVersion: '', updateAvailable: false,
    compatibility: { compatible: false, reason: '需要墨维克 9.0.0 或更高版本' }, channel: 'local' }),
];

for (const [name, viewport, colorScheme] of [['light-1180', { width: 1180, height: 860 }, 'light'],
  ['dark-1180', { width: 1180, height: 860 }, 'dark'], ['light-860', { width: 860, height: 900 }, 'light']]) {
  test(`plugin centre screen ${name}`, async () => {
    const install = h.deferred();
    const host = new h.StandInHost({
      get_plugin_catalog: () => catalogAnswer(SCREEN_CATALOG, { experimentalError: '' }),
      install_plugin: () => install.promise,
    });
    const session = await openSession(host, { viewport, colorScheme });
    try {
      const { page } = session;
      assert.equal(await page.getAttribute('body', 'data-theme'), colorScheme === 'dark' ? 'dark' : 'light');
      await openPluginCenter(page);
      await page.waitForSelector(cardSelector('feishu'));
      await clickAction(page, 'feishu', '更新');
      await answerDialog(page, { title: '确认更新插件', press: '更新插件' });
      await host.emit('plugin-download-progress', { pluginId: 'feishu', phase: 'downloading', receivedBytes: 734003, totalBytes: 2097152 });
      const facts = await page.evaluate(() => ({
        columns: getComputedStyle(document.querySelector('.plugin-grid')).gridTemplateColumns.split(' ').length,
        toolbar: getComputedStyle(document.querySelector('.plugin-toolbar')).flexDirection,
        searchRow: getComputedStyle(document.querySelector('.plugin-search-row')).flexDirection,
        searchWidth: Math.round(document.querySelector('.plugin-search-input').getBoundingClientRect().width),
        rowWidth: Math.round(document.querySelector('.plugin-search-row').getBoundingClientRect().width),
        pageWidth: document.documentElement.scrollWidth,
      }));
      if (viewport.width <= 900) {
        assert.deepEqual([facts.columns, facts.toolbar, facts.searchRow], [1, 'column', 'column']);
        assert.equal(facts.searchWidth, facts.rowWidth, 'the search field spans the row');
      } else {
        assert.ok(facts.columns >= 2, `columns ${facts.columns}`);
        assert.equal(facts.toolbar, 'row');
      }
      assert.ok(facts.pageWidth <= viewport.width, 'nothing runs off the side');
      await page.screenshot({ path: path.join(h.SCREENSHOT_DIR, `plugin-center-${name}.png`), fullPage: true });
      install.resolve({ success: true });
      h.assertClean(session);
    } finally {
      await h.closeSession(session);
    }
  });
}

// ---- Platform cards -----------------------------------------------------------------------

// Put in place once the page's scripts have declared their own.
function platformGroupsWithPlugins() {
  const groups = () => [
    { key: 'docs', name: '文档平台', providers: [{ id: 'docs-export', pluginId: ' docs ' }, { id: 'docs-import', pluginId: 'docs' },
      { id: 'sheets-export', pluginId: 'sheets' }] },
    { key: 'plain', name: '内置平台', providers: [{ id: 'plain-export' }] },
  ];
  document.addEventListener('DOMContentLoaded', () => {
    window.platformGroups = groups;
  });
}

test('platform cards: the update badge, the button and updating one platform\'s plugins', async () => {
  const installs = [];
  const host = new h.StandInHost({
    get_plugin_catalog: () => catalogAnswer([
      catalogRecord('docs', { name: '文档', installedVersion: '1.0.0', version: '1.2.0' }),
      catalogRecord('sheets', { name: '表格', installed: false, installedVersion: '', version: '' }),
      catalogRecord('other', { name: '其他' }),
    ]),
    install_plugin: (args) => {
      installs.push(args.pluginId);
      return args.pluginId === 'sheets' ? { success: false, error: '插件下载失败 HTTP 404' } : { success: true };
    },
  });
  const session = await openSession(host, { initScripts: [platformGroupsWithPlugins] });
  try {
    const { page } = session;
    await page.evaluate(() => loadPluginCatalog(false));
    const pieces = await page.evaluate(() => {
      const [docs, plain] = platformGroups();
      const updates = platformPluginUpdateCandidates(docs);
      const box = document.createElement('div');
      box.innerHTML = platformUpdateBadgeHtml(updates) + platformUpdateActionHtml(docs, updates);
      document.getElementById('content-area').appendChild(box);
      const badge = box.querySelector('.platform-update-badge');
      const button = box.querySelector('[data-platform-update]');
      return {
        ids: updates.map((plugin) => plugin.id),
        plain: platformPluginUpdateCandidates(plain).length,
        badge: [badge.textContent, badge.title],
        button: [button.textContent, button.title, button.getAttribute('data-platform-update')],
        all: pluginUpdateCandidates().map((plugin) => plugin.id),
      };
    });
    assert.deepEqual(pieces, {
      ids: ['docs', 'sheets'],
      plain: 0,
      badge: ['↑2 个插件可更新', '\u2068文档\u2069、\u2068表格\u2069'],
      button: ['更新插件（2）', '\u2068文档\u2069 v1.0.0 → v1.2.0；\u2068表格\u2069 最新', 'docs'],
      all: ['docs', 'sheets', 'other'],
    });

    const labels = [];
    await page.evaluate(() => {
      const button = document.querySelector('[data-platform-update]');
      window.__labels = [];
      new MutationObserver(() => window.__labels.push(button.textContent)).observe(button, { childList: true, characterData: true, subtree: true });
      return runPlatformPluginUpdate('docs', button);
    });
    labels.push(...await page.evaluate(() => window.__labels));
    assert.deepEqual(installs, ['docs', 'sheets']);
    assert.deepEqual(labels, ['正在更新 1/2…', '正在更新 2/2…', '更新插件（2）']);
    assert.equal(await page.evaluate(() => pluginOperationNotice && pluginOperationNotice.title), '\u2068文档平台\u2069 更新部分完成');
    await h.waitFor(async () => (await toastTexts(page)).some((text) => text.includes('“\u2068文档平台\u2069”插件更新完成，但 1 个失败：')
      && text.includes('\u2068表格\u2069：插件下载失败 HTTP 404')), { message: 'partial toast' });
    assert.deepEqual((await traceLogs(page, 'error')), ['插件更新失败：\u2068表格\u2069：插件下载失败 HTTP 404']);
    assert.equal(await page.evaluate(() => runPlatformPluginUpdate('nowhere', null)), undefined);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});
