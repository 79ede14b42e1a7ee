// The page against the real host: morvek-headless answers the page's calls through the same
// shell interface the application injects.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const standIns = require('./stand_ins');

const RESOURCES = process.env.MORVEK_RESOURCES_DIR || path.resolve(__dirname, '..', '..', 'resources');
const available = Boolean(h.HEADLESS_BIN) && fs.existsSync(h.HEADLESS_BIN);

let server;
let browser;

before(async () => {
  if (!available) return;
  server = await h.startPageServer();
  browser = await h.launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

test('headless host: the page starts on the host\'s paths and get_app_path round-trips', { skip: !available && 'MORVEK_HEADLESS_BIN not built' }, async () => {
  const host = new h.HeadlessHost({ resources: RESOURCES });
  const session = await h.openPage(browser, server, {
    host,
    storage: standIns.dismissedOnboarding(),
    initScripts: [standIns.recorder],
  });
  try {
    const { page } = session;
    await h.waitFor(() => page.evaluate(() => appPathsStatus === 'ready'), { message: 'ready', timeout: 20000 });
    await page.waitForSelector('.home-hero');
    const paths = await page.evaluate(() => electronAPI.getAppPath());
    assert.equal(paths.userData, host.dataDir);
    assert.equal(paths.appVersion, '1.5.1');
    assert.deepEqual(await page.evaluate(() => appPaths), paths, 'the start-up stored the same answer');
    assert.ok(await page.evaluate(() => window.__trace.some((entry) => entry.message === '墨维克已启动（Morvek v1.5.1）')));

    const rejection = await page.evaluate(() => window.__MORVEK__.core.invoke('no_such_command', {})
      .then(() => null, (error) => String(error)));
    assert.equal(rejection, 'Command no_such_command not found');
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

const fx = require('./fixtures');

test('headless host: a signed test plugin installs against a trust store that knows its key, and its provider runs', { skip: !available && 'MORVEK_HEADLESS_BIN not built' }, async () => {
  const key = new fx.SigningKey();
  const resources = fx.makeResources({ keys: [key] });
  const scratch = fx.scratchDir();
  const packagePath = path.join(scratch, 'page-plugin.morvek-plugin');
  fx.writeFile(packagePath, fx.pluginWithProvider(key, {
    provider: {
      schemaVersion: 1, id: 'plugin-demo', name: '插件演示', title: '插件演示导出', description: '由签名插件提供',
      type: 'automation', group: 'export', trustLevel: 'local', status: 'stable', capabilities: { export: true },
      script: 'structured.py', fields: [], actions: [{ id: 'export', label: '开始导出', kind: 'export' }],
    },
    providerFiles: { 'structured.py': fx.fixtureScript('structured.py'), '_fixture.py': fx.fixtureScript('_fixture.py') },
  }));
  const host = new h.HeadlessHost({
    resources,
    env: { MORVEK_PAGE_TEST_MARKER: '1' },
    dialogAnswer: (request) => (request.request === 'open-file' ? packagePath : null),
  });
  const session = await h.openPage(browser, server, {
    host,
    storage: standIns.dismissedOnboarding(),
    initScripts: [standIns.recorder],
  });
  try {
    const { page } = session;
    await h.waitFor(() => page.evaluate(() => appPathsStatus === 'ready'), { message: 'ready', timeout: 20000 });
    const installed = await page.evaluate(() => electronAPI.installPluginFile());
    assert.equal(installed.success, true, JSON.stringify(installed));
    const manifests = await page.evaluate(() => electronAPI.getProviderManifests());
    const scripts = Object.fromEntries(manifests.providers.map((provider) => [provider.id, provider.script]));
    assert.equal(scripts['plugin-demo'], 'plugin:page-plugin:providers/plugin-demo/structured.py');
    assert.equal(scripts['page-demo'], 'provider:page-demo:structured.py', 'the fixture providers are in the resources');
    const run = await page.evaluate((command) => electronAPI.runPythonCommand(command, ['--total', '2', '--pause', '0'], {}),
      scripts['plugin-demo']);
    assert.equal(run.success, true, JSON.stringify(run));
    assert.equal(run.data.exported, 2);
    const output = host.events.filter((event) => event.event === 'python-log').map((event) => event.payload).join('');
    assert.match(output, /@@MORVEK_LOG@@\{"event": "task.started"/);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
    fx.removeDir(resources);
    fx.removeDir(scratch);
  }
});
