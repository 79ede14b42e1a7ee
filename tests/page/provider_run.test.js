// Provider pages against morvek-headless and real Python: the argument list a form builds is
// the one the script receives, logins hand over through standard input, and guide images come
// from the provider folder and, for pinned addresses, from a local HTTPS server.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const h = require('./harness');
const standIns = require('./stand_ins');

const FIXTURES = path.join(__dirname, 'fixtures', 'provider_forms');
const GUIDE_SERVER = path.join(__dirname, '..', 'fixtures', 'providers', 'guide_image_server.py');
const IMAGES = '/vostrelin/morvek/5b7e0c2d9a41f3e86c1d0b4a7f92e3c58d6a1b07/plugins/feishu/providers/feishu-import/images/';

let server;
let browser;
let scratch;

before(async () => {
  server = await h.startPageServer();
  browser = await h.launchBrowser();
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'morvek-provider-run-'));
});

after(async () => {
  await browser.close();
  await server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

function runnerStandIn() {
  window.runProviderCommand = (script, args, context = {}, options = {}) =>
    window.electronAPI.runPythonCommand(script, args, { ...options, providerId: context.providerId || '' });
}

function makeResources(name) {
  const folder = path.join(scratch, name);
  const made = spawnSync('python3', [path.join(FIXTURES, 'make_resources.py'), folder], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  return folder;
}

function recorded(resources, providerId) {
  const file = path.join(resources, 'providers', providerId, 'argv.jsonl');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

async function withHeadlessPage(body, options = {}) {
  const host = new h.HeadlessHost({ resources: options.resources, settings: options.settings });
  if (options.prepare) options.prepare(host);
  await h.withSession(browser, server, {
    host,
    storage: standIns.dismissedOnboarding(),
    initScripts: [standIns.recorder, runnerStandIn],
    ready: (page) => h.waitFor(() => page.evaluate(() => appPathsStatus === 'ready' && Object.keys(TOOLS).length > 3),
      { message: 'providers loaded', timeout: 20000 }),
  }, (page) => body(page, host));
}

async function answerDialog(page, button, title) {
  const dialog = page.locator('.feedback-dialog');
  await dialog.waitFor();
  if (title) assert.equal(await dialog.locator('h2').textContent(), title);
  // The next dialog may open as soon as this one closes: wait for this one by its id.
  const id = await dialog.getAttribute('id');
  await dialog.getByRole('button', { name: button }).evaluate((element) => element.click());
  await page.locator(`[id="${id}"]`).waitFor({ state: 'detached' });
}

test('real runs: the recorded argument lists, the confirmations and the login hand-off', async () => {
  const resources = makeResources('runs');
  await withHeadlessPage(async (page) => {
    // A community provider asks twice: the action's own question, then the script's origin.
    await page.evaluate(() => switchTool('form-manifest'));
    await page.locator('#form-manifest-field-source_url').fill('https://docs.test/space');
    await page.locator('#form-manifest-field-output').fill('/tmp/morvek-out/');
    await page.locator('#form-manifest-field-with_images').evaluate((element) => {
      element.checked = false;
      element.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await page.locator('.action-section').getByRole('button', { name: '开始导出', exact: true }).click();
    await answerDialog(page, '继续', '确认执行平台动作');
    await answerDialog(page, '运行脚本', '确认运行本地插件脚本');
    await h.waitFor(() => recorded(resources, 'form-manifest').length === 1, { message: 'export recorded', timeout: 20000 });
    const exportArgs = recorded(resources, 'form-manifest')[0].argv;
    const at = exportArgs.indexOf('--checkpoint-task-id');
    assert.deepEqual(at >= 0 ? exportArgs.slice(0, at) : exportArgs, ['--url', 'https://docs.test/space', '--count', '10',
      '--output', '/tmp/morvek-out/', '--no-images', '--mode', 'full', '--checkpoint-file', '/tmp/morvek-out/.morvek/checkpoint.sqlite',
      '--resume']);

    // The login waits on its standard input until the user confirms in the page.
    await page.locator('.action-section').getByRole('button', { name: '登录', exact: true }).click();
    await answerDialog(page, '运行脚本');
    const done = page.locator('#form-manifest-login-done');
    await done.waitFor();
    assert.equal(await done.isEnabled(), true);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(recorded(resources, 'form-manifest').length, 1, 'the script waits for the confirmation');
    await done.click();
    await h.waitFor(() => recorded(resources, 'form-manifest').length === 2, { message: 'login recorded', timeout: 20000 });
    const login = recorded(resources, 'form-manifest')[1];
    assert.equal(login.confirmed, true, 'the script read one line feed');
    assert.deepEqual(login.argv, ['--login', '--url', 'https://docs.test/space', '--count', '10', '--no-images', '--mode', 'full']);
    await h.waitFor(() => done.isHidden(), { message: 'hand-off hidden after the login' });

  }, { resources });
});

function startGuideServer(folder) {
  const child = spawn('python3', [GUIDE_SERVER, folder], { stdio: 'ignore' });
  return h.waitFor(() => fs.existsSync(path.join(folder, 'port.json')), { message: 'guide server', timeout: 60000 })
    .then(() => ({ child, port: JSON.parse(fs.readFileSync(path.join(folder, 'port.json'), 'utf8')).https }));
}

test('real guides: local images from the provider folder, pinned remote ones through the host', async () => {
  const resources = makeResources('guides');
  const serverFolder = fs.mkdtempSync(path.join(scratch, 'server-'));
  const guide = await startGuideServer(serverFolder);
  const good = fs.readFileSync(path.join(resources, 'remote', '1.png')).toString('base64');
  const second = fs.readFileSync(path.join(resources, 'remote', '2.png'));
  const routes = {
    [`${IMAGES}1.png`]: { type: 'image/png', body: good },
    [`${IMAGES}2.png`]: { type: 'image/png', body: Buffer.concat([second.subarray(0, second.length - 1), Buffer.from('x')]).toString('base64') },
  };
  fs.writeFileSync(path.join(serverFolder, 'routes.json'), JSON.stringify(routes));
  const settingsFile = path.join(serverFolder, 'settings.json');
  fs.writeFileSync(settingsFile, JSON.stringify({ connectTo: [`raw.githubusercontent.com:443:127.0.0.1:${guide.port}`] }));
  const savedCert = process.env.SSL_CERT_FILE;
  process.env.SSL_CERT_FILE = path.join(serverFolder, 'ca.pem');
  try {
    await withHeadlessPage(async (page) => {
      await page.evaluate(() => switchTool('guide-demo'));
      const placeholder = page.locator('.guide-image-placeholder');
      await placeholder.first().waitFor();
      await h.waitFor(() => page.locator('img.guide-image[data-guide-image]').count().then((count) => count === 0),
        { message: 'every image asked for', timeout: 20000 });
      // A file name in Chinese and one with a space (written %20 in the guide) are found by the
      // host under their own names.
      const drawn = await page.locator('img.guide-image[src^="data:image/png;base64,"]').evaluateAll(
        (images) => images.map((image) => image.alt));
      assert.deepEqual(drawn.slice(-2), ['截图', '空格'], drawn.join(' '));
      assert.equal(drawn.length, 13);
      assert.equal(await placeholder.count(), 1);
      assert.equal(await placeholder.locator('strong').textContent(), '缺失的图暂时无法加载');
      assert.equal(await placeholder.getAttribute('title'), '教程图片不存在');

      // The shell's Feishu import page comes with a later screen; its guide section is ours.
      await page.evaluate(() => {
        document.getElementById('content-area').innerHTML = '<section class="form-section"></section>';
        appendProviderGuideSection(document.getElementById('content-area'), TOOLS['feishu-import']);
      });
      const section = page.locator('details.provider-guide-section');
      await section.locator('summary').click();
      await h.waitFor(() => page.locator('details img.guide-image[src^="data:image/png;base64,"]').count().then((count) => count === 1),
        { message: 'pinned image', timeout: 30000 });
      const failed = page.locator('details .guide-image-placeholder');
      await failed.waitFor({ timeout: 30000 });
      assert.equal(await failed.getAttribute('title'), '教程图片 SHA-256 校验失败');
      assert.equal(await failed.getByRole('button', { name: '在 GitHub 查看原图' }).count(), 1);
    }, { resources, settings: settingsFile });
  } finally {
    if (savedCert === undefined) delete process.env.SSL_CERT_FILE;
    else process.env.SSL_CERT_FILE = savedCert;
    guide.child.kill();
  }
});

const fx = require('./fixtures');

// Trust follows the source: a provider of a signed plugin that says it is official runs at
// once, while the same claim from a provider the user dropped into a folder is asked about.
test('trust: an official provider of a signed plugin runs without a question, a user provider marked official is asked', async () => {
  const key = new fx.SigningKey();
  const resources = fx.makeResources({ keys: [key] });
  const packagePath = path.join(scratch, 'official.morvek-plugin');
  fx.writeFile(packagePath, fx.pluginWithProvider(key, {
    pluginId: 'official-plugin',
    provider: {
      schemaVersion: 1, id: 'plugin-official', name: '官方插件平台', title: '官方插件导出', description: '由签名插件提供',
      type: 'automation', group: 'export', trustLevel: 'official', status: 'stable', capabilities: { export: true },
      script: 'structured.py', fields: [],
      actions: [{ id: 'export', label: '开始导出', kind: 'export', args: ['--total', '2', '--pause', '0'] }],
    },
    providerFiles: { 'structured.py': fx.fixtureScript('structured.py'), '_fixture.py': fx.fixtureScript('_fixture.py') },
  }));
  const host = new h.HeadlessHost({
    resources,
    dialogAnswer: (request) => (request.request === 'open-file' ? packagePath : null),
  });
  fx.installUserProvider(host.dataDir, 'user-claims-official', { trustLevel: 'official' });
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
    await page.evaluate(() => loadProviderManifests());
    const sources = await page.evaluate(() => [TOOLS['plugin-official'], TOOLS['user-claims-official']]
      .map((tool) => tool && [tool.sourceKind, tool.trustLevel]));
    assert.deepEqual(sources, [['plugin', 'official'], ['user', 'official']]);

    assert.equal(await page.evaluate(() => switchTool('plugin-official')), true);
    await page.locator('.action-section').getByRole('button', { name: '开始导出', exact: true }).click();
    await h.waitFor(() => page.evaluate(() => taskHistory.some((task) => task.providerId === 'plugin-official' &&
      task.status === 'completed') && !isRunning), { message: 'the plugin run completed', timeout: 30000 });
    assert.equal(await page.locator('.feedback-dialog').count(), 0, 'no question before the official plugin ran');

    assert.equal(await page.evaluate(() => switchTool('user-claims-official')), true);
    await page.locator('.action-section button.btn-primary').first().click();
    await answerDialog(page, '取消', '确认运行本地插件脚本');
    assert.equal(await page.evaluate(() => taskHistory.some((task) => task.providerId === 'user-claims-official')), false,
      'declined, the user provider never ran');
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
    fx.removeDir(resources);
  }
});
