// The custom plugin view: the plugin's page in its sandboxed frame, under its own policy, and
// the four requests it may make of the host page.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const standIns = require('./stand_ins');
const fx = require('./plugin_fixtures');

const PROVIDER_ID = 'canvas-tool';
const PAGE_POLICY = "default-src 'none'; img-src data:; media-src data:; font-src data:; style-src 'unsafe-inline'; " +
  "script-src 'unsafe-inline'; form-action 'none'; base-uri 'none';";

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

// The provider as the catalogue hands it to the page, and the run functions of the task
// runner, recording what the view asked of them.
// Installed once the page's own modules have loaded, over what they define.
function customProvider() {
  window.__installStandIns = () => {
  const script = 'plugin:canvas:providers/canvas-tool/main.py';
  const providers = {
    'canvas-tool': {
      id: 'canvas-tool', title: '画布工具', name: '画布工具', sourceKind: 'plugin', pluginId: 'canvas', pluginVersion: '1.0.0',
      trustLevel: 'community', ui: { mode: 'custom', entry: 'providers/canvas-tool/page.html' }, script,
      actions: [
        { id: 'render', label: '生成预览', kind: 'custom', args: ['--mode', 'preview'], script },
        { id: 'export', label: '导出画布', kind: 'export', actionName: '导出', progressTitle: '正在导出画布', script },
      ],
    },
  };
  window.__runs = [];
  window.__progress = [];
  window.__confirmAnswer = true;
  window.confirmProviderExecution = (provider, action) => {
    window.__progress.push(['confirm', provider.id, action.id]);
    return Promise.resolve(window.__confirmAnswer);
  };
  window.runProviderCommand = (script, args, context) => {
    window.__runs.push({ script, args, context });
    return Promise.resolve({ success: true, data: { args } });
  };
  window.startProgress = (title, detail) => window.__progress.push(['start', title, detail]);
  window.finishProgress = (outcome, detail) => window.__progress.push(['finish', outcome, detail]);
  window.finishProgressForTaskResult = (result, text, options) => window.__progress.push(['finish-result', text, options]);
  window.isStoppedResult = (result) => Boolean(result && result.code === 130);
  window.shouldTrackManifestAction = (action) => ['export', 'import', 'upload'].includes(String(action.kind).toLowerCase());
  // The page's provider registry when it is there, else the table the shell reads.
  if (globalThis.MorvekProviders) {
    for (const provider of Object.values(providers)) globalThis.MorvekProviders.register(provider);
    globalThis.refreshProviderTools();
  } else {
    window.TOOLS = providers;
  }
  };
}

async function openView(host, options = {}) {
  const session = await h.openPage(browser, server, {
    host,
    storage: standIns.dismissedOnboarding(),
    initScripts: [standIns.recorder, customProvider, ...(options.initScripts || [])],
    viewport: options.viewport,
    colorScheme: options.colorScheme,
  });
  const { page } = session;
  await page.waitForSelector('.home-hero', { timeout: 20000 });
  await h.waitFor(() => page.evaluate(() => appPathsStatus === 'ready'), { message: 'ready', timeout: 20000 });
  await page.evaluate(() => window.__installStandIns());
  if (options.open !== false) {
    await page.evaluate((id) => switchTool(id), options.providerId || PROVIDER_ID);
    session.frame = await pluginFrame(page);
  }
  return session;
}

// The frame once the plugin's own script has run in it.
async function pluginFrame(page) {
  await page.waitForSelector('iframe.custom-plugin-frame');
  let found = null;
  await h.waitFor(async () => {
    for (const frame of page.frames()) {
      if (frame === page.mainFrame()) continue;
      const state = await frame.evaluate(() => {
        const element = document.getElementById('state');
        return element ? element.textContent : '';
      }).catch(() => '');
      if (state === '插件脚本已运行') found = frame;
    }
    return found;
  }, { message: 'the plugin script ran', timeout: 15000 });
  return found;
}

// Until a sandboxed frame has drawn, Chromium hands a click at it to the page around it; a user
// sees the button only once it is drawn. So the click waits for two drawn frames in both, and
// the frame's own listener tells that the click reached its button.
async function clickInFrame(page, frame, selector) {
  await frame.evaluate((wanted) => {
    window.__clicksSeen = 0;
    document.querySelector(wanted).addEventListener('click', () => { window.__clicksSeen += 1; });
  }, selector);
  const drawn = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  await frame.evaluate(drawn);
  await page.evaluate(drawn);
  await frame.click(selector);
  await h.waitFor(() => frame.evaluate(() => window.__clicksSeen === 1), { message: `the frame's ${selector} got the click` });
}

function pageHost(handlers = {}) {
  return new h.StandInHost({
    get_plugin_ui: () => ({ success: true, html: fx.CUSTOM_PAGE_HTML }),
    ...handlers,
  });
}

test('custom view: the plugin page runs its inline script in a sandboxed frame of its own policy', async () => {
  const host = pageHost();
  const session = await openView(host);
  try {
    const { page, frame } = session;
    assert.deepEqual(host.calls('get_plugin_ui').map((entry) => entry.args), [{ pluginId: 'canvas', entry: 'providers/canvas-tool/page.html' }]);
    const attributes = await page.$eval('iframe.custom-plugin-frame', (element) => ({
      sandbox: element.getAttribute('sandbox'),
      referrer: element.getAttribute('referrerpolicy'),
      title: element.title,
      srcdoc: element.hasAttribute('srcdoc'),
    }));
    assert.deepEqual(attributes, { sandbox: 'allow-scripts', referrer: 'no-referrer', title: '画布工具', srcdoc: false });
    assert.match(await page.textContent('.custom-plugin-banner'), /画布工具\s*沙箱界面 · 无 Node 权限 · 默认断网/);
    assert.equal(server.headers['/plugins/plugin_frame.html'].contentSecurityPolicy, `${PAGE_POLICY} sandbox allow-scripts`);

    const inside = await frame.evaluate(async () => {
      const attempt = async (work) => {
        try {
          return await work();
        } catch (error) {
          return `refused: ${error.name}`;
        }
      };
      return {
        origin: window.origin,
        policy: document.querySelector('meta[http-equiv="Content-Security-Policy"]').content,
        transport: typeof window.__MORVEK_TRANSPORT__,
        shell: typeof window.__MORVEK__,
        bridge: typeof window.electronAPI,
        parentDocument: await attempt(() => window.parent.document.title),
        parentState: await attempt(() => window.parent.currentTool),
        fetchOwn: await attempt(() => fetch('/index.html').then(() => 'fetched')),
        fetchRemote: await attempt(() => fetch('https://example.com/').then(() => 'fetched')),
        storage: await attempt(() => window.localStorage.length),
      };
    });
    assert.equal(inside.origin, 'null', 'an opaque origin');
    assert.equal(inside.policy, PAGE_POLICY);
    assert.deepEqual([inside.transport, inside.shell, inside.bridge], ['undefined', 'undefined', 'undefined']);
    assert.equal(inside.parentDocument, 'refused: SecurityError');
    assert.equal(inside.parentState, 'refused: SecurityError');
    assert.equal(inside.fetchOwn, 'refused: TypeError');
    assert.equal(inside.fetchRemote, 'refused: TypeError');
    assert.equal(inside.storage, 'refused: SecurityError');
    assert.deepEqual(session.remoteRequests, [], 'the remote fetch never left the frame');
    assert.equal(server.requests.filter((key) => key === '/index.html').length, 1, 'nor did the fetch of our own page');

    // A button of the plugin page, as a user clicks it.
    host.handlers.select_directory = () => '/home/tester/画布';
    await clickInFrame(page, frame, '#pick-folder');
    await h.waitFor(() => frame.textContent('#log').then((text) => text === 'selectDirectory："/home/tester/画布"'), { message: 'reply shown' });
    await page.screenshot({ path: path.join(h.SCREENSHOT_DIR, 'custom-plugin-view-light.png') });
    // The refusals of the plugin page's own fetches are all it reports.
    h.assertClean(session, { consoleErrors: [/violates the following Content Security Policy directive: "default-src 'none'"/,
      /^Fetch API cannot load .*Content Security Policy\.$/] });
  } finally {
    await h.closeSession(session);
  }
});

// Each row: the request, what the host is asked (command and arguments, none when the page
// answers alone) and the reply.
const LONG = (n, c = 'x') => c.repeat(n);
const REQUESTS = [
  { name: 'a folder with a title', method: 'selectDirectory', payload: { title: '选择导出目录' },
    host: ['select_directory', { options: { title: '选择导出目录', defaultPath: '' } }], answer: '/home/tester/out',
    reply: { success: true, data: '/home/tester/out' } },
  { name: 'a folder with defaults, cancelled', method: 'selectDirectory', payload: { defaultPath: 7 },
    host: ['select_directory', { options: { title: '选择目录', defaultPath: '7' } }], answer: null, reply: { success: true, data: null } },
  { name: 'a file with filters', method: 'selectFile', payload: { filters: [{ name: 'JSON', extensions: ['json'] }] },
    host: ['select_file', { options: { title: '选择文件', filters: [{ name: 'JSON', extensions: ['json'] }] } }], answer: '/tmp/a.json',
    reply: { success: true, data: '/tmp/a.json' } },
  { name: 'a file with filters that are no list', method: 'selectFile', payload: { title: '配置', filters: 'json' },
    host: ['select_file', { options: { title: '配置', filters: [] } }], answer: null, reply: { success: true, data: null } },
  { name: 'an https link in capitals', method: 'openExternal', payload: { url: 'HTTPS://Example.com/a' },
    host: ['open_external', { url: 'HTTPS://Example.com/a' }], answer: { success: true }, reply: { success: true, data: { success: true } } },
  { name: 'a plain http link', method: 'openExternal', payload: { url: 'http://example.com/a' },
    reply: { success: false, error: '插件界面只允许打开 HTTPS 链接' } },
  { name: 'a javascript link', method: 'openExternal', payload: { url: ' javascript:alert(1)//https://' },
    reply: { success: false, error: '插件界面只允许打开 HTTPS 链接' } },
  { name: 'a rejected dialog', method: 'selectDirectory', payload: {}, host: ['select_directory', { options: { title: '选择目录', defaultPath: '' } }],
    fail: '对话框不可用', reply: { success: false, error: '对话框不可用' } },
  { name: 'an unknown method', method: 'deleteEverything', payload: {}, reply: { success: false, error: '不支持的插件界面方法：deleteEverything' } },
  { name: 'an undeclared action', method: 'runAction', payload: { actionId: 'format-disk', args: [] },
    reply: { success: false, error: '自定义 UI 请求了未声明的动作' } },
  { name: '500 arguments', method: 'runAction', payload: { actionId: 'render', args: Array(500).fill('a') }, runs: 1,
    reply: { success: true } },
  { name: '501 arguments', method: 'runAction', payload: { actionId: 'render', args: Array(501).fill('a') },
    reply: { success: false, error: '自定义 UI 提交的参数超过安全限制' } },
  { name: 'one argument of 16001 characters', method: 'runAction', payload: { actionId: 'render', args: [LONG(16001)] },
    reply: { success: false, error: '自定义 UI 提交的参数超过安全限制' } },
  { name: 'one argument of 16000 characters', method: 'runAction', payload: { actionId: 'render', args: [LONG(16000)] }, runs: 1,
    reply: { success: true } },
  { name: '135000 characters in all', method: 'runAction', payload: { actionId: 'render', args: Array(9).fill(LONG(15000)) },
    reply: { success: false, error: '自定义 UI 提交的参数超过安全限制' } },
  { name: 'a refused confirmation', method: 'runAction', payload: { actionId: 'render', args: [] }, confirm: false,
    reply: { success: false, error: '用户取消执行' } },
  { name: 'a task already running', method: 'runAction', payload: { actionId: 'render', args: [] }, running: true,
    reply: { success: false, error: '当前已有任务运行中，请等待结束或先停止当前任务。' } },
];

test('custom view: the four requests, their checks and their replies', async () => {
  const host = pageHost();
  const session = await openView(host);
  try {
    const { page, frame } = session;
    for (const row of REQUESTS) {
      const before = host.timeline.length;
      await page.evaluate(([confirm, running]) => {
        window.__confirmAnswer = confirm;
        window.__runs = [];
        isRunning = running;
      }, [row.confirm !== false, Boolean(row.running)]);
      if (row.host) {
        host.handlers[row.host[0]] = () => {
          if (row.fail) throw new Error(row.fail);
          return row.answer;
        };
      }
      const reply = await frame.evaluate(([method, payload, id]) => window.ask(method, payload, id), [row.method, row.payload, row.name]);
      const calls = host.timeline.slice(before).filter((entry) => entry.kind === 'call');
      assert.deepEqual(calls.map((entry) => [entry.cmd, entry.args]), row.host ? [row.host] : [], row.name);
      assert.equal(reply.source, 'morvek-host', row.name);
      assert.equal(reply.requestId, row.name);
      assert.equal(reply.success, row.reply.success, `${row.name}: ${JSON.stringify(reply)}`);
      if ('data' in row.reply) assert.deepEqual(reply.data, row.reply.data, row.name);
      if ('error' in row.reply) assert.equal(reply.error, row.reply.error, row.name);
      assert.equal(await page.evaluate(() => window.__runs.length), row.runs || 0, row.name);
    }
    await page.evaluate(() => { isRunning = false; });
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

test('custom view: an action runs through the task runner with its own and the page\'s arguments', async () => {
  const session = await openView(pageHost());
  try {
    const { page, frame } = session;
    const cases = [
      { actionId: 'render', args: ['--title', 7, null, { a: 1 }, true],
        run: { args: ['--mode', 'preview', '--title', '7', '', '{"a":1}', 'true'],
          context: { providerId: PROVIDER_ID, title: '生成预览', action: '生成预览', track: false } },
        progress: [['confirm', PROVIDER_ID, 'render'], ['start', '生成预览', '正在执行插件动作...'],
          ['finish-result', '插件动作完成', { provider: PROVIDER_ID, mode: '生成预览', failedDetail: '插件动作失败，请查看运行日志' }]] },
      { actionId: 'export', args: 'not a list',
        run: { args: [], context: { providerId: PROVIDER_ID, title: '导出画布', action: '导出', track: true } },
        progress: [['confirm', PROVIDER_ID, 'export'], ['start', '正在导出画布', '正在执行插件动作...'],
          ['finish-result', '插件动作完成', { provider: PROVIDER_ID, mode: '导出', failedDetail: '插件动作失败，请查看运行日志' }]] },
    ];
    for (const row of cases) {
      await page.evaluate(() => { window.__runs = []; window.__progress = []; });
      const reply = await frame.evaluate((payload) => window.ask('runAction', payload), { actionId: row.actionId, args: row.args });
      const [run] = await page.evaluate(() => window.__runs);
      assert.equal(run.script, 'plugin:canvas:providers/canvas-tool/main.py');
      assert.deepEqual([run.args, run.context], [row.run.args, row.run.context]);
      assert.deepEqual(reply.data, { success: true, data: { args: row.run.args } }, 'the run\'s result is the reply');
      assert.deepEqual(await page.evaluate(() => window.__progress), row.progress);
    }
    // A stopped run ends the progress as stopped.
    await page.evaluate(() => {
      window.__progress = [];
      window.runProviderCommand = () => Promise.resolve({ success: false, code: 130 });
    });
    const stopped = await frame.evaluate(() => window.ask('runAction', { actionId: 'render' }));
    assert.deepEqual(stopped.data, { success: false, code: 130 });
    assert.deepEqual((await page.evaluate(() => window.__progress)).slice(-1), [['finish', 'stopped', '插件动作已停止']]);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

test('custom view: messages from another window or with another source get no reply', async () => {
  const host = pageHost({ open_external: () => ({ success: true }) });
  const session = await openView(host);
  try {
    const { page, frame } = session;
    const request = { source: 'morvek-plugin', requestId: 'x', method: 'openExternal', payload: { url: 'https://example.com/' } };
    await page.evaluate((message) => window.postMessage(message, '*'), request);
    await frame.evaluate((message) => window.parent.postMessage({ ...message, source: 'morvek-plugins' }, '*'), request);
    await frame.evaluate((message) => window.parent.postMessage({ ...message, source: undefined }, '*'), request);
    await frame.evaluate(() => window.parent.postMessage('morvek-plugin', '*'));
    // A request that is answered shows the ones before it were handled and dropped.
    const answered = await frame.evaluate((message) => window.ask(message.method, message.payload, 'last'), request);
    assert.equal(answered.success, true);
    assert.deepEqual(await frame.evaluate(() => window.repliesSeen.map((reply) => reply.requestId)), ['last']);
    assert.equal(host.calls('open_external').length, 1);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

test('custom view: replies that come out of order are matched by requestId', async () => {
  const dialogs = [];
  const host = pageHost({
    select_directory: (args) => {
      const answer = h.deferred();
      dialogs.push({ args, answer });
      return answer.promise;
    },
  });
  const session = await openView(host);
  try {
    const { page, frame } = session;
    await frame.evaluate(() => {
      window.first = window.ask('selectDirectory', { title: '第一个' }, 1);
      window.second = window.ask('selectDirectory', { title: '第二个' }, 2);
    });
    await h.waitFor(() => dialogs.length === 2, { message: 'two dialogs' });
    dialogs.find((entry) => entry.args.options.title === '第二个').answer.resolve('/second');
    assert.deepEqual(await frame.evaluate(() => window.second.then((reply) => [reply.requestId, reply.data])), [2, '/second']);
    dialogs.find((entry) => entry.args.options.title === '第一个').answer.resolve('/first');
    assert.deepEqual(await frame.evaluate(() => window.first.then((reply) => [reply.requestId, reply.data])), [1, '/first']);
    assert.deepEqual(await frame.evaluate(() => window.repliesSeen.map((reply) => reply.requestId)), [2, 1]);

    // Leaving the view while a dialog is open: the listener goes, the late answer is lost.
    await frame.evaluate(() => { window.third = window.ask('selectDirectory', {}, 3); });
    await h.waitFor(() => dialogs.length === 3, { message: 'third dialog' });
    await page.evaluate(() => switchTool('home'));
    assert.equal(await page.evaluate(() => customPluginMessageCleanup), null);
    assert.equal(await page.$('iframe.custom-plugin-frame'), null);
    dialogs[2].answer.resolve('/late');
    await new Promise((resolve) => setTimeout(resolve, 100));
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

test('custom view: a page the host refuses shows the failure', async () => {
  const host = pageHost({ get_plugin_ui: () => ({ success: false, error: '插件未启用：canvas' }) });
  const session = await openView(host, { open: false });
  try {
    const { page } = session;
    await page.evaluate((id) => switchTool(id), PROVIDER_ID);
    await page.waitForSelector('#content-area .plugin-empty[role="alert"]');
    assert.equal(await page.textContent('#content-area .plugin-empty'), '插件界面加载失败插件未启用：canvas');
    assert.equal(await page.evaluate(() => customPluginMessageCleanup), null);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

test('custom view: the policy goes right after the first head tag, or the page is wrapped', async () => {
  const session = await openView(pageHost(), { open: false });
  try {
    const meta = `<meta http-equiv="Content-Security-Policy" content="${PAGE_POLICY}">`;
    const cases = [
      ['<p>无头</p>', `<!doctype html><html><head>${meta}</head><body><p>无头</p></body></html>`],
      ['<html><HEAD lang="zh"><title>t</title></HEAD><head></head>', `<html><HEAD lang="zh">${meta}<title>t</title></HEAD><head></head>`],
      ['<head>\n<title>t</title>', `<head>${meta}\n<title>t</title>`],
      ['<header>不是头</header>', `<!doctype html><html><head>${meta}</head><body><header>不是头</header></body></html>`],
      ['<head\tid="x">', `<head\tid="x">${meta}`],
    ];
    for (const [html, expected] of cases) {
      assert.equal(await session.page.evaluate((text) => sandboxPluginHtml(text), html), expected, html);
    }
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

// ---- Against morvek-headless ----------------------------------------------------------------

// The providers the host reports, as the catalogue's page module would keep them.
function manifestProviders() {
  window.loadHostProviders = async () => {
    const answer = await window.electronAPI.getProviderManifests();
    const table = typeof TOOLS !== 'undefined' ? TOOLS : (window.TOOLS = {});
    for (const provider of answer.providers || []) table[provider.id] = provider;
    return answer;
  };
}

test('custom view on the headless host: the signed page of an installed plugin',
  { skip: !(h.HEADLESS_BIN && fs.existsSync(h.HEADLESS_BIN)) && 'MORVEK_HEADLESS_BIN not built', timeout: 120000 }, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'morvek-page-custom-'));
    let session;
    try {
      const key = fx.makeKey();
      const resources = fx.resourcesTrusting(dir, key);
      const { manifest, files } = fx.customPagePlugin();
      const packagePath = path.join(dir, 'canvas.morvek-plugin');
      fs.writeFileSync(packagePath, fx.makePackage(key, manifest, files));
      const host = new h.HeadlessHost({ resources, dialogAnswer: () => packagePath });
      session = await openView(host, { open: false, initScripts: [manifestProviders] });
      const { page } = session;
      const installed = await page.evaluate(() => window.electronAPI.installPluginFile());
      assert.equal(installed.success, true, JSON.stringify(installed));
      const answer = await page.evaluate(() => window.loadHostProviders());
      const provider = answer.providers.find((item) => item.id === PROVIDER_ID);
      assert.ok(provider, JSON.stringify(answer));
      assert.deepEqual(provider.ui, { mode: 'custom', entry: 'providers/canvas-tool/page.html' });
      await page.evaluate((id) => switchTool(id), PROVIDER_ID);
      const frame = await pluginFrame(page);
      host.dialogAnswer = (message) => (message.request === 'open-folder' || message.request === 'select-directory' ? '/srv/画布' : '/srv/画布');
      const reply = await frame.evaluate(() => window.ask('selectDirectory', { title: '选择导出目录' }));
      assert.deepEqual([reply.success, reply.data], [true, '/srv/画布']);
      const link = await frame.evaluate(() => window.ask('openExternal', { url: 'https://example.com/help' }));
      assert.equal(link.success, true, JSON.stringify(link));
      assert.ok(host.effects.some((effect) => JSON.stringify(effect).includes('https://example.com/help')));
      h.assertClean(session);
    } finally {
      await h.closeSession(session);
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
