// The settings view: browser detection and choice, saving it, and the compact cards.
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

const CHROME = '/usr/bin/google-chrome';
const CHROMIUM = '/usr/bin/chromium';
const DETECTED = {
  success: true,
  browsers: [
    { id: 'chrome', name: 'Google Chrome', path: CHROME, source: '默认安装位置' },
    { id: 'chromium', name: 'Chromium', path: CHROMIUM, source: 'PATH' },
    { id: 'chromium', name: 'Chromium', path: CHROMIUM, source: 'PATH' },
  ],
  selectedBrowserPath: '',
  downloadUrl: 'https://www.google.com/chrome/',
};
const MISSING = '没有找到这个浏览器文件，请选择 Chrome、Edge 或 Chromium 的可执行文件。';

function settingsAnswer(browserPath) {
  return { success: true, settings: { schemaVersion: 1, browserPath, updatedAt: '' } };
}

// The form memory's clearing as the provider catalogue's page code does it, for a page that
// does not bring it yet: it asks first and clears only when the user agrees.
function formMemoryStandIn() {
  window.clearRememberedFormInputs = async () => {
    const confirmed = await confirmUserAction('清除最近输入和未提交表单草稿？\n\n登录凭证、API 配置和任务历史不会被删除。', {
      title: '清除表单记忆', confirmLabel: '清除', danger: true,
    });
    if (confirmed) localStorage.removeItem('morvek-form-drafts-v1');
    return confirmed;
  };
}

async function withSettings(handlers, body) {
  const host = new h.StandInHost({
    get_app_settings: () => settingsAnswer(''),
    detect_browsers: () => DETECTED,
    ...handlers,
  });
  const session = await h.openPage(browser, server, {
    host,
    storage: standIns.dismissedOnboarding(),
    initScripts: [standIns.recorder, formMemoryStandIn],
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

async function openSettings(page) {
  await page.click('.nav-item[data-tool="settings"]');
  await page.waitForSelector('#settings-browser-select');
}

function logs(page) {
  return page.evaluate(() => window.__trace.filter((entry) => entry.kind === 'log')
    .map((entry) => [entry.type, entry.message]));
}

function browserCard(page) {
  return page.evaluate(() => ({
    badge: document.querySelector('[data-settings-badge]').textContent,
    options: [...document.querySelectorAll('#settings-browser-select option')]
      .map((option) => [option.value, option.textContent, option.selected]),
    current: document.querySelector('[data-settings-browser-current]').textContent,
  }));
}

function settled(page) {
  return h.waitFor(() => page.evaluate(() => settingsPageState.detection !== 'loading'), { message: 'detection' });
}

test('settings: the first opening detects once, silently; opening again does not', async () => {
  await withSettings({}, async (page, host) => {
    await openSettings(page);
    await settled(page);
    assert.equal(await page.textContent('#tool-title'), '设置');
    assert.deepEqual(await browserCard(page), {
      badge: '已检测到 2 个',
      options: [['', '自动检测（推荐）', true], [CHROME, 'Google Chrome · 默认安装位置', false],
        [CHROMIUM, 'Chromium · PATH', false]],
      current: '当前使用：自动检测，优先使用 Google Chrome',
    });
    assert.deepEqual((await logs(page)).filter(([, message]) => message.includes('浏览器')), [], 'silent');
    await page.click('.nav-item[data-tool="home"]');
    await openSettings(page);
    assert.equal(host.calls('detect_browsers').length, 1);
    await page.click('[data-settings-action="detect-browsers"]');
    await settled(page);
    assert.equal(host.calls('detect_browsers').length, 2);
    assert.deepEqual((await logs(page)).filter(([, message]) => message.includes('浏览器')),
      [['info', '正在检测可用浏览器...'], ['success', '已检测到 2 个可用浏览器。']]);
  });
});

test('settings: a fixed browser that detection did not find is listed last as chosen by hand', async () => {
  await withSettings({ get_app_settings: () => settingsAnswer('/opt/brave/brave-browser') }, async (page) => {
    await h.waitFor(() => page.evaluate(() => Boolean(settingsPageState.settings.browserPath)), { message: 'settings' });
    await openSettings(page);
    await settled(page);
    const card = await browserCard(page);
    assert.deepEqual(card.options.at(-1), ['/opt/brave/brave-browser', 'Brave · 手动选择', true]);
    assert.equal(card.options[0][2], false);
    assert.equal(card.current, '当前固定使用：Brave');
  });
});

test('settings: detection that finds nothing, or fails', async () => {
  const rows = [
    { answer: { success: true, browsers: [], selectedBrowserPath: '' }, badge: '未检测到',
      current: '当前使用：自动检测，但还没有发现可用浏览器。', text: '没有检测到可用浏览器',
      log: ['warn', '未检测到可用浏览器，请安装 Chrome 或手动选择浏览器。'] },
    { answer: { success: false, error: '无法读取' }, badge: '检测失败', current: '当前使用：自动检测。', text: '无法读取',
      log: ['error', '检测浏览器失败：无法读取'] },
  ];
  for (const row of rows) {
    await withSettings({ detect_browsers: () => row.answer }, async (page) => {
      await openSettings(page);
      await settled(page);
      await page.click('[data-settings-action="detect-browsers"]');
      await settled(page);
      const card = await browserCard(page);
      assert.equal(card.badge, row.badge);
      assert.equal(card.current, row.current);
      assert.ok((await page.textContent('.settings-browser-card')).includes(row.text));
      assert.deepEqual((await logs(page)).filter(([, message]) => message.includes('浏览器')).at(-1), row.log);
    });
  }
});

test('settings: saving automatic detection sends an empty path and logs it', async () => {
  await withSettings({
    get_app_settings: () => settingsAnswer(CHROME),
    save_app_settings: ({ settings }) => ({ ...settingsAnswer(settings.browserPath), browsers: DETECTED.browsers,
      downloadUrl: DETECTED.downloadUrl }),
  }, async (page, host) => {
    await h.waitFor(() => page.evaluate(() => Boolean(settingsPageState.settings.browserPath)), { message: 'settings' });
    await openSettings(page);
    await settled(page);
    assert.equal((await browserCard(page)).current, '当前固定使用：Google Chrome');
    await page.selectOption('#settings-browser-select', '');
    await page.click('[data-settings-action="save-browser"]');
    await h.waitFor(() => host.calls('save_app_settings').length === 1, { message: 'saved' });
    assert.deepEqual(host.calls('save_app_settings')[0].args, { settings: { browserPath: '' } });
    await h.waitFor(async () => (await browserCard(page)).current.startsWith('当前使用：自动检测'), { message: 'redrawn' });
    assert.ok((await logs(page)).some(([type, message]) => type === 'success' && message === '已恢复为自动检测浏览器。'));
    assert.deepEqual(await page.evaluate(() => [document.querySelector('[data-settings-action="save-browser"]').textContent,
      document.querySelector('[data-settings-action="save-browser"]').disabled]), ['保存选择', false]);
  });
});

test('settings: a save the host refuses keeps the previous settings and shows its message', async () => {
  await withSettings({
    get_app_settings: () => settingsAnswer(CHROME),
    save_app_settings: () => ({ success: false, error: MISSING }),
  }, async (page, host) => {
    await h.waitFor(() => page.evaluate(() => Boolean(settingsPageState.settings.browserPath)), { message: 'settings' });
    await openSettings(page);
    await settled(page);
    await page.selectOption('#settings-browser-select', CHROMIUM);
    await page.click('[data-settings-action="save-browser"]');
    await h.waitFor(() => host.calls('save_app_settings').length === 1, { message: 'save asked' });
    await page.waitForSelector('.feedback-toast.error');
    const notice = await page.evaluate(() => {
      const toast = document.querySelector('.feedback-toast.error');
      return [toast.querySelector('.feedback-toast-title').textContent, toast.textContent.includes('没有找到这个浏览器文件')];
    });
    assert.deepEqual(notice, ['保存浏览器设置失败', true]);
    const card = await browserCard(page);
    assert.equal(card.current, '当前固定使用：Google Chrome');
    assert.deepEqual(card.options.find((option) => option[2]), [CHROME, 'Google Chrome · 默认安装位置', true]);
    assert.ok((await logs(page)).some(([type, message]) => type === 'error' && message === `保存浏览器设置失败：${MISSING}`));
  });
});

test('settings: a browser picked by hand is saved; a cancelled pick changes nothing', async () => {
  let pick = { success: true, path: '/opt/custom/browser' };
  await withSettings({
    select_browser_file: () => pick,
    save_app_settings: ({ settings }) => settingsAnswer(settings.browserPath),
  }, async (page, host) => {
    await openSettings(page);
    await settled(page);
    await page.click('[data-settings-action="choose-browser"]');
    await h.waitFor(() => host.calls('save_app_settings').length === 1, { message: 'saved' });
    assert.deepEqual(host.calls('save_app_settings')[0].args, { settings: { browserPath: '/opt/custom/browser' } });
    await h.waitFor(async () => (await browserCard(page)).current === '当前固定使用：自定义浏览器', { message: 'redrawn' });
    pick = { success: false, canceled: true };
    await page.click('[data-settings-action="choose-browser"]');
    await h.waitFor(() => host.calls('select_browser_file').length === 2, { message: 'second pick' });
    assert.equal(host.calls('save_app_settings').length, 1);
  });
});

test('settings: the compact cards switch the theme and the log view, and clearing the form memory asks first', async () => {
  await withSettings({}, async (page, host) => {
    await page.evaluate(() => {
      localStorage.setItem('morvek-form-drafts-v1', '{"demo":{}}');
    });
    await openSettings(page);
    await settled(page);
    const themeText = () => page.evaluate(() => [...document.querySelectorAll('.settings-card-text')]
      .map((element) => element.textContent).find((text) => text.startsWith('当前主题')));
    assert.equal(await themeText(), '当前主题：日间模式');
    await page.click('[data-settings-action="toggle-theme"]');
    assert.equal(await themeText(), '当前主题：夜间模式');

    await page.click('[data-settings-action="clear-form-memory"]');
    // The form memory's own confirmation comes first; refusing it clears nothing.
    const dialog = await page.waitForSelector('.feedback-dialog');
    assert.ok((await dialog.textContent()).includes('清除最近输入和未提交表单草稿？'));
    await page.click('.feedback-dialog-actions button:first-child');
    await page.waitForSelector('.feedback-dialog', { state: 'hidden' });
    assert.equal(await page.evaluate(() => localStorage.getItem('morvek-form-drafts-v1')), '{"demo":{}}');

    await page.click('[data-settings-action="check-update"]');
    assert.ok((await page.evaluate(() => window.__trace.filter((e) => e.kind === 'update-check').map((e) => e.silent)))
      .includes(false));
    await page.click('[data-settings-action="show-about"]');
    await h.waitFor(() => host.calls('show_about').length === 1, { message: 'about' });
  });
});
