// The import flows against morvek-headless and real Python: the argument lists the scripts
// receive, the secrets that reach them through the environment and standard input (the
// fixtures record digests, never values), and what is left at rest in the user data folder.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const h = require('./harness');
const standIns = require('./stand_ins');

const FIXTURES = path.join(__dirname, 'fixtures', 'provider_forms');
const SECRETS = { feishu: 'feishu-secret-Ωx7', ima: 'ima-key-Zr91', yinxiang: 'yx-pass-Qk3' };

let server;
let browser;
let scratch;

before(async () => {
  server = await h.startPageServer();
  browser = await h.launchBrowser();
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'morvek-flow-run-'));
});

after(async () => {
  await browser.close();
  await server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

function digest(text) {
  return crypto.createHash('sha256').update(text, 'utf8').digest('hex');
}

function recorded(resources, providerId) {
  const file = path.join(resources, 'providers', providerId, 'argv.jsonl');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

function filesUnder(folder) {
  const found = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) found.push(...filesUnder(full));
    else if (entry.isFile()) found.push(full);
  }
  return found;
}

async function answerDialog(page, button) {
  const dialog = page.locator('.feedback-dialog');
  await dialog.waitFor();
  const id = await dialog.getAttribute('id');
  await dialog.getByRole('button', { name: button }).evaluate((element) => element.click());
  await page.locator(`[id="${id}"]`).waitFor({ state: 'detached' });
}

async function fill(page, values) {
  for (const [id, value] of Object.entries(values)) {
    await page.locator(`#${id}`).evaluate((element, text) => {
      element.value = text;
      element.dispatchEvent(new Event('input', { bubbles: true }));
      element.dispatchEvent(new Event('change', { bubbles: true }));
    }, value);
  }
}

async function settled(page, resources, providerId, count) {
  await h.waitFor(() => recorded(resources, providerId).length >= count, { message: `${providerId} run ${count}`, timeout: 30000 });
  await h.waitFor(() => page.evaluate(() => !isRunning), { message: 'run ended', timeout: 30000 });
  return recorded(resources, providerId)[count - 1];
}

test('flows against the host: command lines, secrets in the environment and on standard input, nothing left at rest', async () => {
  const resources = path.join(scratch, 'resources');
  const made = spawnSync('python3', [path.join(FIXTURES, 'make_resources.py'), resources], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const markdown = path.join(scratch, 'markdown');
  fs.mkdirSync(markdown);
  fs.writeFileSync(path.join(markdown, 'a.md'), '# A\n');
  const host = new h.HeadlessHost({ resources });
  const session = await h.openPage(browser, server, { host, storage: standIns.dismissedOnboarding(), initScripts: [standIns.recorder] });
  const { page } = session;
  try {
    await h.waitFor(() => page.evaluate(() => appPathsStatus === 'ready' && Boolean(TOOLS['feishu-import'])),
      { message: 'providers loaded', timeout: 20000 });

    // Feishu: the saved configuration, then a plan whose App Secret travels in the environment.
    await page.evaluate(() => switchTool('feishu-import'));
    await fill(page, { 'feishu-import-url': 'https://x.feishu.cn/wiki/AbC', 'feishu-import-source': `${markdown}/`,
      'feishu-import-app-id': 'cli_run', 'feishu-import-app-secret': SECRETS.feishu });
    await page.locator('#feishu-import-save-config').click();
    const config = path.join(host.dataDir, 'plugin-data', 'feishu', 'feishu_import_config.json');
    await h.waitFor(() => fs.existsSync(config), { message: 'configuration written' });
    assert.deepEqual(JSON.parse(fs.readFileSync(config, 'utf8')), { app_id: 'cli_run', app_secret: SECRETS.feishu, obj_type: 'docx' });
    await page.locator('#feishu-import-plan').click();
    const plan = await settled(page, resources, 'feishu-import', 1);
    assert.ok(!plan.argv.includes('--app-secret') && !plan.argv.includes(SECRETS.feishu), 'the secret is off the command line');
    assert.equal(plan.secretDigests.FEISHU_APP_SECRET, digest(SECRETS.feishu));
    assert.deepEqual(plan.argv.slice(0, 8), ['--config-file', config, '--wiki-url', 'https://x.feishu.cn/wiki/AbC', '--source-dir',
      `${markdown}/`, '--app-id', 'cli_run']);
    assert.ok(plan.argv.includes('--plan'));
    const at = plan.argv.indexOf('--checkpoint-file');
    assert.equal(plan.argv[at + 1], `${markdown}/.morvek/feishu-import.sqlite`);

    // ima: the API key in the environment; the knowledge bases it lists.
    await page.evaluate(() => switchTool('ima-import'));
    await fill(page, { 'ima-import-client-id': 'cid-run', 'ima-import-api-key': SECRETS.ima, 'ima-import-source': markdown });
    await page.locator('#ima-import-list-kbs').click();
    const list = await settled(page, resources, 'ima-import', 1);
    assert.equal(list.secretDigests.IMA_API_KEY, digest(SECRETS.ima));
    assert.ok(!list.argv.includes(SECRETS.ima));
    await h.waitFor(() => page.locator('#ima-import-knowledge-base-id option').count().then((count) => count === 3), { message: 'knowledge bases' });
    await page.locator('#ima-import-knowledge-base-id').selectOption('kb-1');
    await page.locator('#ima-import-list-folders').click();
    await settled(page, resources, 'ima-import', 2);
    await h.waitFor(() => page.locator('#ima-import-folder-id option').allTextContents()
      .then((labels) => labels.join('|') === '知识库根目录|资料|资料 / 二级'), { message: 'folders' });

    // Yinxiang: the export provider's script initialises the credentials, the password on stdin.
    await page.evaluate(() => switchTool('yinxiang-import'));
    await fill(page, { 'yinxiang-import-username': 'reader@test', 'yinxiang-import-password': SECRETS.yinxiang });
    await page.locator('#yinxiang-import-login').click();
    const login = await settled(page, resources, 'yinxiang', 1);
    assert.deepEqual(login.argv, ['--init-auth', '--username', 'reader@test', '--password-stdin']);
    assert.equal(login.stdinDigest, digest(SECRETS.yinxiang));
    assert.equal(login.provider, 'yinxiang-import');

    // Yuque: the batch import resumes from a checkpoint inside the folder.
    await page.evaluate(() => switchTool('yuque-import'));
    await fill(page, { 'yuque-import-url': 'https://www.yuque.com/t/b', 'yuque-import-output': markdown });
    await page.locator('#yuque-import-export').click();
    await answerDialog(page, '开始写入');
    const batch = await settled(page, resources, 'yuque-import', 1);
    const checkpoint = batch.argv.indexOf('--checkpoint-file');
    assert.deepEqual(batch.argv.slice(checkpoint, checkpoint + 3), ['--checkpoint-file', `${markdown}/.morvek/yuque-import.sqlite`, '--resume']);
    assert.ok(batch.argv.includes('--api-import-all'));

    // At rest: no typed secret in any file of the user data folder but the Feishu configuration,
    // nor in the page's local storage; that file and the folders are the user's alone.
    const storage = await page.evaluate(() => JSON.stringify(localStorage));
    for (const secret of Object.values(SECRETS)) assert.ok(!storage.includes(secret), `${secret} kept out of local storage`);
    for (const file of filesUnder(host.dataDir)) {
      const text = fs.readFileSync(file, 'latin1');
      for (const [name, secret] of Object.entries(SECRETS)) {
        if (file === config && name === 'feishu') continue;
        assert.ok(!text.includes(Buffer.from(secret, 'utf8').toString('latin1')), `${name} secret in ${path.relative(host.dataDir, file)}`);
      }
    }
    const mode = (target) => fs.statSync(target).mode & 0o777;
    assert.equal(mode(config), 0o600);
    assert.equal(mode(path.dirname(config)), 0o700);
    assert.equal(mode(path.join(host.dataDir, 'plugin-data')), 0o700);
    assert.equal(mode(host.dataDir), 0o700);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});
