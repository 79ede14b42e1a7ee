// The page bridge: argument shapes of the wrappers, answers and rejections passed unchanged,
// subscriptions and their idempotent removal, the one ordering rule, and the page outside
// the application.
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

async function withPage(host, body, options = {}) {
  await h.withSession(browser, server, {
    host,
    storage: standIns.dismissedOnboarding(),
    ...options,
    ready: (page) => page.waitForSelector('#provider-sidebar .nav-item'),
  }, body);
}

// Each row: the method, its arguments, the command and the argument object the host receives.
const WRAPPER_CASES = [
  ['selectDirectory', [], 'select_directory', {}],
  ['selectDirectory', [{ title: '选择目录' }], 'select_directory', { options: { title: '选择目录' } }],
  ['selectFile', [{ filters: [] }], 'select_file', { options: { filters: [] } }],
  ['selectBrowserFile', [], 'select_browser_file', {}],
  ['saveFile', [{ defaultPath: 'a.md' }], 'save_file', { options: { defaultPath: 'a.md' } }],
  ['runPythonCommand', ['plugin:demo:run.py', ['--x'], { taskId: 't1' }], 'run_python_command',
    { command: 'plugin:demo:run.py', args: ['--x'], options: { taskId: 't1' } }],
  ['runPythonCommand', ['provider:a:b.py', ['--y']], 'run_python_command', { command: 'provider:a:b.py', args: ['--y'] }],
  ['stopPythonProcess', [], 'stop_python_process', {}],
  ['getPythonProcessState', [], 'get_python_process_state', {}],
  ['sendPythonInput', ['yes\n'], 'send_python_input', { text: 'yes\n' }],
  ['protectTaskArgs', [['--token', 's']], 'protect_task_args', { args: ['--token', 's'] }],
  ['restoreTaskArgs', ['blob'], 'restore_task_args', { payload: 'blob' }],
  ['readFile', ['/a'], 'read_file', { filePath: '/a' }],
  ['readMarkdownFile', ['/a.md'], 'read_markdown_file', { filePath: '/a.md' }],
  ['readMarkdownAsset', ['/a.md', 'img/x.png'], 'read_markdown_asset', { markdownPath: '/a.md', assetPath: 'img/x.png' }],
  ['listMarkdownTree', ['/docs'], 'list_markdown_tree', { directoryPath: '/docs' }],
  ['directoryExists', ['/docs'], 'directory_exists', { directoryPath: '/docs' }],
  ['writeMarkdownFile', ['/a.md', '# 标题'], 'write_markdown_file', { filePath: '/a.md', content: '# 标题' }],
  ['writeFile', ['/a.json', '{}'], 'write_file', { filePath: '/a.json', content: '{}' }],
  ['fileExists', ['/a'], 'file_exists', { filePath: '/a' }],
  ['openPath', ['/docs'], 'open_path', { targetPath: '/docs' }],
  ['openExternal', ['https://example.com'], 'open_external', { url: 'https://example.com' }],
  ['fetchRemoteText', ['https://example.com/a.md'], 'fetch_remote_text', { url: 'https://example.com/a.md' }],
  ['fetchRemoteImage', ['https://example.com/a.png'], 'fetch_remote_image', { url: 'https://example.com/a.png' }],
  ['copyText', ['文本'], 'copy_text', { text: '文本' }],
  ['showAbout', [], 'show_about', {}],
  ['checkForUpdates', [], 'check_for_updates', {}],
  ['installUpdate', [], 'install_update', {}],
  ['getAppSettings', [], 'get_app_settings', {}],
  ['saveAppSettings', [{ browser: 'auto' }], 'save_app_settings', { settings: { browser: 'auto' } }],
  ['detectBrowsers', [], 'detect_browsers', {}],
  ['getProviderManifests', [], 'get_provider_manifests', {}],
  ['readProviderGuideImage', ['demo', 'img/a.png'], 'read_provider_guide_image', { providerId: 'demo', relativePath: 'img/a.png' }],
  ['getPluginCatalog', [{ refresh: true }], 'get_plugin_catalog', { options: { refresh: true } }],
  ['installPlugin', ['demo', 'stable'], 'install_plugin', { pluginId: 'demo', channel: 'stable' }],
  ['installPluginFile', [], 'install_plugin_file', {}],
  ['setPluginEnabled', ['demo', false], 'set_plugin_enabled', { pluginId: 'demo', enabled: false }],
  ['rollbackPlugin', ['demo'], 'rollback_plugin', { pluginId: 'demo' }],
  ['uninstallPlugin', ['demo'], 'uninstall_plugin', { pluginId: 'demo', clearData: false }],
  ['uninstallPlugin', ['demo', true], 'uninstall_plugin', { pluginId: 'demo', clearData: true }],
  ['getPluginUi', ['demo', 'ui/index.html'], 'get_plugin_ui', { pluginId: 'demo', entry: 'ui/index.html' }],
  ['getAppPath', [], 'get_app_path', {}],
];

test('bridge: every wrapper sends its command with its argument shape', async () => {
  const echo = {};
  // Every answer carries a user data folder so that the page's own start-up succeeds too.
  for (const [, , cmd] of WRAPPER_CASES) echo[cmd] = (args) => ({ success: true, echoed: args, userData: '/u' });
  const host = new h.StandInHost(echo);
  await withPage(host, async (page) => {
    const description = await page.evaluate(() => ({
      commands: MorvekHostBridge.COMMAND_NAMES,
      frozen: [Object.isFrozen(MorvekHostBridge), Object.isFrozen(MorvekHostBridge.COMMAND_NAMES),
        Object.isFrozen(MorvekHostBridge.EVENT_NAMES), Object.isFrozen(electronAPI)],
      methods: Object.keys(electronAPI).length,
    }));
    assert.equal(description.commands.length, 39);
    assert.equal(description.commands[0], 'select_directory');
    assert.equal(description.commands[38], 'get_app_path');
    assert.deepEqual(new Set(WRAPPER_CASES.map(([, , cmd]) => cmd)), new Set(description.commands),
      'the table covers every command');
    assert.deepEqual(description.frozen, [true, true, true, true]);
    assert.equal(description.methods, 39 + 7);

    // The page's own silent update check (with its catalogue load) runs a moment after start-up;
    // let it finish so that the calls below are the test's alone.
    await h.waitFor(() => host.calls('check_for_updates').length === 1, { message: 'start-up update check' });
    await h.waitFor(() => page.evaluate(() => updateCheckPromise === null), { message: 'start-up check done' });
    const marker = host.timeline.length;
    const answers = await page.evaluate(async (cases) => {
      const results = [];
      for (const [method, args] of cases) results.push(await electronAPI[method](...args));
      return results;
    }, WRAPPER_CASES.map(([method, args]) => [method, args]));
    const sent = host.timeline.slice(marker).filter((entry) => entry.kind === 'call').map((entry) => [entry.cmd, entry.args]);
    assert.deepEqual(sent, WRAPPER_CASES.map(([, , cmd, args]) => [cmd, args]));
    assert.deepEqual(answers, WRAPPER_CASES.map(([, , , args]) => ({ success: true, echoed: args, userData: '/u' })));
  });
});

test('bridge: answers and rejections pass unchanged', async () => {
  const host = new h.StandInHost({
    read_file: () => ({ success: false, error: '不存在' }),
    file_exists: () => true,
    open_path: () => { throw new Error('参数无法解析：targetPath'); },
  });
  await withPage(host, async (page) => {
    const outcome = await page.evaluate(async () => {
      const answer = await electronAPI.readFile('/x');
      const bare = await electronAPI.fileExists('/x');
      const rejection = await electronAPI.openPath(42).then(() => null, (error) => error);
      return { answer, bare, rejection };
    });
    assert.deepEqual(outcome, { answer: { success: false, error: '不存在' }, bare: true, rejection: '参数无法解析：targetPath' });
  });
});

test('bridge: callbacks receive the payload alone; unsubscribing twice removes once', async () => {
  const host = new h.StandInHost();
  await withPage(host, async (page) => {
    await page.evaluate(() => {
      window.__received = [];
      window.__off = electronAPI.onPluginDownloadProgress((payload) => window.__received.push(payload));
    });
    await h.waitFor(() => host.timeline.some((entry) => entry.kind === 'answer' && entry.args && entry.args.event === 'plugin-download-progress'),
      { message: 'registration' });
    await host.emit('plugin-download-progress', { pluginId: 'demo', phase: 'downloading', receivedBytes: 5, totalBytes: 10 });
    await page.evaluate(() => { window.__off(); window.__off(); });
    await h.waitFor(() => host.calls('plugin:event|unlisten').length > 0, { message: 'unlisten' });
    await new Promise((resolve) => setTimeout(resolve, 100));
    await host.emit('plugin-download-progress', { pluginId: 'demo', phase: 'downloading', receivedBytes: 10, totalBytes: 10 });
    assert.deepEqual(await page.evaluate(() => window.__received),
      [{ pluginId: 'demo', phase: 'downloading', receivedBytes: 5, totalBytes: 10 }]);
    // The plugin centre subscribes at start-up as well; the test's own subscription is the last.
    const listenId = host.timeline.filter((entry) => entry.kind === 'answer' && entry.cmd === 'plugin:event|listen'
      && entry.args.event === 'plugin-download-progress').pop().outcome.ok;
    assert.deepEqual(host.calls('plugin:event|unlisten').map((entry) => entry.args),
      [{ event: 'plugin-download-progress', eventId: listenId }]);
  });
});

test('bridge: unsubscribing before the registration ends removes it right after, with no callback between', async () => {
  const gate = h.deferred();
  const host = new h.StandInHost({
    'plugin:event|listen': async (args, self) => {
      if (args.event === 'markdown-tree-progress') await gate.promise;
      const id = self.nextListenerId++;
      self.listeners.set(id, args.event);
      return id;
    },
  });
  await withPage(host, async (page) => {
    await page.evaluate(() => {
      window.__received = [];
      const off = electronAPI.onMarkdownTreeProgress((payload) => window.__received.push(payload));
      off();
    });
    await h.waitFor(() => host.calls('plugin:event|listen').some((entry) => entry.args.event === 'markdown-tree-progress'),
      { message: 'listen sent' });
    await host.emit('markdown-tree-progress', { scanned: 1 });
    assert.equal(host.calls('plugin:event|unlisten').length, 0);
    gate.resolve();
    await h.waitFor(() => host.calls('plugin:event|unlisten').length === 1, { message: 'removed after registration' });
    await host.emit('markdown-tree-progress', { scanned: 2 });
    assert.deepEqual(await page.evaluate(() => window.__received), []);
  });
});

test('bridge: a callback that is not a function throws at once and registers nothing', async () => {
  const host = new h.StandInHost();
  await withPage(host, async (page) => {
    const before = host.calls('plugin:event|listen').length;
    const thrown = await page.evaluate(() => {
      try {
        electronAPI.onAppInfo('文本');
        return null;
      } catch (error) {
        return [error.name, error.message];
      }
    });
    assert.deepEqual(thrown, ['TypeError', '[Morvek host bridge] app-info 监听器必须是函数。']);
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(host.calls('plugin:event|listen').length, before);
  });
});

// The process-state query waits for the latest registration of its event; without one it is
// sent at once, and a failed registration does not hold it back.
for (const { name, subscribe, listenFails } of [
  { name: 'without a subscription it is sent at once', subscribe: false },
  { name: 'after a subscription it waits for the registration', subscribe: true },
  { name: 'a failed registration does not hold it back', subscribe: true, listenFails: true },
]) {
  test(`bridge: process-state query ${name}`, async () => {
    const gate = h.deferred();
    const host = new h.StandInHost({
      'plugin:event|listen': async (args, self) => {
        if (args.event === 'python-process-state') {
          await gate.promise;
          if (listenFails) throw new Error('监听注册失败');
        }
        const id = self.nextListenerId++;
        self.listeners.set(id, args.event);
        return id;
      },
    });
    await withPage(host, async (page) => {
      // A bridge of its own: the page's start-up keeps a subscription of its own on electronAPI.
      await page.evaluate((withSubscription) => {
        const api = MorvekHostBridge.createHostApi();
        if (withSubscription) api.onPythonProcessState(() => {});
        window.__state = api.getPythonProcessState();
      }, subscribe);
      if (!subscribe) {
        await h.waitFor(() => host.calls('get_python_process_state').length === 1, { message: 'query at once' });
        gate.resolve();
        return;
      }
      await h.waitFor(() => host.calls('plugin:event|listen').some((entry) => entry.args.event === 'python-process-state'),
        { message: 'listen sent' });
      await new Promise((resolve) => setTimeout(resolve, 150));
      assert.equal(host.calls('get_python_process_state').length, 0, 'held until the registration settles');
      gate.resolve();
      assert.deepEqual(await page.evaluate(() => window.__state), { running: false, stopping: false });
    }, listenFails ? { expected: { consoleErrors: [/监听注册失败/] } } : {});
  });
}

test('bridge: a shell whose listen gives no remover is reported; a later shell global is not seen', async () => {
  const host = new h.StandInHost();
  await withPage(host, async (page) => {
    const outcome = await page.evaluate(async () => {
      const shell = {
        core: { invoke: () => Promise.resolve('answer') },
        event: { listen: () => Promise.resolve(5) },
      };
      const api = MorvekHostBridge.createHostApi(shell);
      api.onAppInfo(() => {});
      shell.core = { invoke: () => Promise.resolve('replaced') };
      await new Promise((resolve) => setTimeout(resolve, 50));
      return api.getAppPath();
    });
    assert.equal(outcome, 'answer', 'the operations are captured when the API is built');
  }, { expected: { consoleErrors: [/\[Morvek host bridge\] app-info 未返回有效的取消监听函数。/] } });
});

test('bridge: loading the module a second time keeps the first electronAPI', async () => {
  const host = new h.StandInHost();
  await withPage(host, async (page) => {
    const same = await page.evaluate(() => new Promise((resolve) => {
      const first = window.electronAPI;
      const script = document.createElement('script');
      script.src = 'host_bridge.js';
      script.onload = () => resolve([window.electronAPI === first, typeof window.MorvekHostBridge.installHostBridge]);
      document.head.appendChild(script);
    }));
    assert.deepEqual(same, [true, 'function']);
  });
});

test('bridge: outside the application every call fails with the unavailable error and the page still renders', async () => {
  const session = await h.openPage(browser, server, {
    storage: standIns.dismissedOnboarding(),
    initScripts: [standIns.recorder],
  });
  try {
    const { page } = session;
    await page.waitForSelector('#retry-app-paths');
    const outcome = await page.evaluate(async () => {
      const error = await electronAPI.readFile('/x').then(() => null, (failure) => failure);
      const unsubscribe = electronAPI.onAppInfo(() => {});
      unsubscribe();
      const built = MorvekHostBridge.unavailableError('listen:app-info');
      return {
        name: error.name, code: error.code, message: error.message,
        unsubscribe: typeof unsubscribe,
        built: [built.name, built.code, built.message.startsWith('[Morvek host bridge] 无法执行 listen:app-info：')],
      };
    });
    assert.equal(outcome.name, 'MorvekHostBridgeUnavailableError');
    assert.equal(outcome.code, 'MORVEK_HOST_UNAVAILABLE');
    assert.ok(outcome.message.startsWith('[Morvek host bridge] 无法执行 read_file：'), outcome.message);
    assert.ok(outcome.message.endsWith('请通过 Morvek 桌面应用启动，不要直接在浏览器中打开 renderer/index.html。'));
    assert.equal(outcome.unsubscribe, 'function');
    assert.deepEqual(outcome.built, ['MorvekHostBridgeUnavailableError', 'MORVEK_HOST_UNAVAILABLE', true]);
    assert.equal(await page.locator('.nav-item').count(), 7, 'the frame still renders');
    assert.match(await page.textContent('.plugin-empty p'), /^\[Morvek host bridge\] 无法执行 get_app_path：/);
    const reports = session.consoleErrors;
    assert.ok(reports.some((text) => text.includes('无法执行 bridge initialization：')), 'one report at installation');
    assert.equal(reports.filter((text) => text.includes('bridge initialization')).length, 1);
    h.assertClean(session, { consoleErrors: [/\[Morvek host bridge\] 无法执行 /] });
  } finally {
    await h.closeSession(session);
  }
});
