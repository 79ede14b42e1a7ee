// The README's example platforms, copied out of it as printed into a user data folder's
// providers/, run by clicks through the page against morvek-headless and real Python: what a
// newcomer and a plugin author see in the task centre and the reader once they follow it.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const h = require('./harness');
const fx = require('./fixtures');
const standIns = require('./stand_ins');

const README = path.join(__dirname, '..', '..', 'README.md');
const available = Boolean(h.HEADLESS_BIN) && fs.existsSync(h.HEADLESS_BIN);
const needsHost = { skip: !available && 'MORVEK_HEADLESS_BIN not built' };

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

// The text of one "## " section of the README, up to the next one.
function readmeSection(title) {
  const text = fs.readFileSync(README, 'utf8');
  const start = text.indexOf(`\n## ${title}\n`);
  assert.ok(start >= 0, `the README has a section "${title}"`);
  const end = text.indexOf('\n## ', start + 1);
  return text.slice(start, end < 0 ? text.length : end);
}

function codeBlocks(section, language) {
  const blocks = [];
  const fence = new RegExp(`\\n\`\`\`${language}\\n([\\s\\S]*?)\\n\`\`\`\\n`, 'g');
  for (let match = fence.exec(section); match; match = fence.exec(section)) blocks.push(`${match[1]}\n`);
  return blocks;
}

// provider.json and the script of a section, byte for byte, into the data folder's providers/.
function installExample(dataDir, title) {
  const section = readmeSection(title);
  const [definitionText] = codeBlocks(section, 'json');
  const [script] = codeBlocks(section, 'python');
  assert.ok(definitionText && script, `"${title}" shows a provider.json and a script`);
  const definition = JSON.parse(definitionText);
  const folder = path.join(dataDir, 'providers', definition.id);
  fx.writeFile(path.join(folder, 'provider.json'), definitionText);
  fx.writeFile(path.join(folder, definition.actions[0].script), script);
  return definition;
}

async function withExamples(body) {
  const resources = fx.makeResources({ providers: false });
  const dataDir = fx.scratchDir('morvek-page-data-');
  const outputs = fx.scratchDir('morvek-readme-out-');
  const definitions = [installExample(dataDir, 'A first platform'), installExample(dataDir, 'What a provider script must handle')];
  const host = new h.HeadlessHost({ resources, dataDir });
  let session;
  try {
    session = await h.openPage(browser, server, { host, storage: standIns.dismissedOnboarding() });
    const { page } = session;
    await h.waitFor(() => page.evaluate((ids) => appPathsStatus === 'ready' && ids.every((id) => Boolean(TOOLS[id])),
      definitions.map((definition) => definition.id)), { message: 'the README providers loaded', timeout: 20000 });
    await body(page, host, { dataDir, outputs });
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
    for (const folder of [dataDir, `${dataDir}.desktop`, resources, outputs]) fx.removeDir(folder);
  }
}

async function answerDialog(page, button, title) {
  const dialog = page.locator('.feedback-dialog');
  await dialog.waitFor();
  if (title) assert.equal(await dialog.locator('h2').textContent(), title);
  const id = await dialog.getAttribute('id');
  await dialog.getByRole('button', { name: button, exact: true }).click();
  await page.locator(`[id="${id}"]`).waitFor({ state: 'detached' });
}

// From the platform centre's provider page, as the README tells: the folder, "开始导出", the
// question about a script of one's own.
async function startExport(page, providerId, output) {
  await page.evaluate((id) => switchTool(id), providerId);
  await page.locator(`#${providerId}-field-output`).fill(output);
  await page.locator('.action-section').getByRole('button', { name: '开始导出', exact: true }).click();
  await answerDialog(page, '运行脚本', '确认运行本地插件脚本');
}

function newestRecord(page) {
  return page.evaluate(() => {
    const [record] = taskHistory;
    return record ? { id: record.id, jobId: record.jobId, status: record.status, args: record.args } : null;
  });
}

async function waitForStatus(page, status) {
  return h.waitFor(async () => {
    const record = await newestRecord(page);
    return record && record.status === status && (await page.evaluate(() => !isRunning)) ? record : null;
  }, { message: `a ${status} record`, timeout: 30000 });
}

// The task centre's card of a record: its status, summary and buttons as drawn.
async function taskCard(page, id) {
  await page.evaluate(() => switchTool('task-center'));
  const card = page.locator(`.task-history-item[data-task-id="${id}"]`);
  await card.waitFor();
  return {
    card,
    status: await card.locator('.task-history-status').textContent(),
    summary: await card.locator('.task-history-summary').textContent(),
    buttons: await card.locator('.task-history-buttons button').allTextContents(),
  };
}

async function opensOutput(page, host, card, output) {
  const before = host.effectsOf('open-path').length;
  await card.getByRole('button', { name: '打开输出', exact: true }).click();
  await h.waitFor(() => host.effectsOf('open-path').length > before, { message: 'the output opened' });
  assert.equal(host.effectsOf('open-path').at(-1).value, output);
}

// Reading the pipe lets the script's write through. A script that never writes would hold the
// read for ever: after a while the test writes nothing itself and closes, which ends the read.
async function readGate(gate) {
  const reading = fs.promises.readFile(gate, 'utf8');
  const release = setTimeout(() => {
    try {
      fs.closeSync(fs.openSync(gate, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK));
    } catch (_) {
      // The read has ended already.
    }
  }, 20000);
  try {
    return await reading;
  } finally {
    clearTimeout(release);
  }
}

test('the first platform: its run shows its counts, "打开输出" and a folder in the reader', needsHost, async () => {
  await withExamples(async (page, host, { outputs }) => {
    const output = path.join(outputs, '问候');
    await startExport(page, 'hello-export', output);
    const record = await waitForStatus(page, 'completed');
    assert.equal(fs.readFileSync(path.join(output, 'hello.md'), 'utf8'), '# 你好，墨维克\n\n第一个平台导出的文档。\n');
    const shown = await taskCard(page, record.id);
    assert.deepEqual([shown.status, shown.summary], ['已完成', '总数 1，导出 1']);
    await opensOutput(page, host, shown.card, output);
    await page.evaluate(() => switchTool('markdown-reader'));
    await page.locator(`[data-md-quick-path="${output}"]`).waitFor();
  });
});

test('the stoppable example: stopped after two notes, continued, the rest exported and the first two skipped', needsHost, async () => {
  await withExamples(async (page, host, { dataDir, outputs }) => {
    const output = path.join(outputs, '笔记');
    // The second note's file is a pipe: the script's write waits until the test reads it. The
    // stop is pressed once the script has said it exports the second note (past its look for
    // the stop file), so it lands while that note is being written, whatever the machine's speed.
    fs.mkdirSync(output);
    const gate = path.join(output, '第二篇.md');
    assert.equal(spawnSync('mkfifo', [gate]).status, 0);
    await startExport(page, 'hello-notes', output);
    const said = (line) => host.events.some((entry) => entry.event === 'python-log' && JSON.stringify(entry.payload).includes(line));
    await h.waitFor(() => said('正在导出 第二篇'), { message: 'the second note begun', timeout: 20000 });
    const running = await newestRecord(page);
    assert.ok(fs.existsSync(path.join(output, '第一篇.md')));
    const checkpoint = path.join(output, '.morvek', 'hello-notes.json');
    assert.deepEqual(running.args.slice(-5),
      ['--checkpoint-file', checkpoint, '--resume', '--checkpoint-task-id', running.jobId]);

    await page.locator('#hello-notes-stop').click();
    const stops = path.join(dataDir, 'runtime', 'stops');
    // The marker is written beside its place and renamed there: the script sees it only by its
    // own name, so a temporary in the folder is not yet the stop.
    await h.waitFor(() => fs.existsSync(stops) && fs.readdirSync(stops).some((name) => name.endsWith('.stop')),
      { message: 'the stop file' });
    const second = await readGate(gate);
    assert.equal(second, '# 第二篇\n\n示例笔记。\n');
    fs.rmSync(gate);
    fs.writeFileSync(gate, second);
    const stopped = await waitForStatus(page, 'stopped');
    assert.deepEqual(JSON.parse(fs.readFileSync(checkpoint, 'utf8')), { taskId: running.jobId, done: ['n1', 'n2'] });
    assert.ok(!fs.existsSync(path.join(output, '第三篇.md')), 'nothing after the stop');
    let shown = await taskCard(page, stopped.id);
    // The counts of the report the script printed when it saw the stop file.
    assert.equal(shown.status, '已停止');
    assert.match(shown.summary, /^总数 4，导出 2(，|$)/);
    assert.ok(shown.buttons.includes('打开输出'), shown.buttons.join(' '));

    await shown.card.getByRole('button', { name: '继续任务', exact: true }).click();
    await answerDialog(page, '继续任务', '确认继续任务');
    const resumed = await h.waitFor(async () => {
      const record = await newestRecord(page);
      return record && record.id !== stopped.id && record.status === 'completed' && !(await page.evaluate(() => isRunning))
        ? record : null;
    }, { message: 'the continued run', timeout: 30000 });
    assert.deepEqual(resumed.args, stopped.args, 'the same arguments, the same task id');
    assert.deepEqual(fs.readdirSync(output).sort(), ['.morvek', '第一篇.md', '第三篇.md', '第二篇.md', '第四篇.md'].sort());
    shown = await taskCard(page, resumed.id);
    assert.deepEqual([shown.status, shown.summary], ['已完成', '总数 4，导出 2，跳过 2']);
    await opensOutput(page, host, shown.card, output);
  });
});

// The only change to the printed line: the executable of this build in place of build/'s.
test('the headless host\'s first command lists the README\'s platforms', needsHost, () => {
  const [line] = codeBlocks(readmeSection('The headless host'), 'sh');
  assert.ok(line && line.includes('build/src/morvek-headless'), line);
  const dataDir = fx.scratchDir('morvek-page-data-');
  try {
    const ids = ['A first platform', 'What a provider script must handle'].map((title) => installExample(dataDir, title).id);
    const run = spawnSync('sh', ['-c', line.replace('build/src/morvek-headless', `'${h.HEADLESS_BIN}'`)], {
      cwd: path.join(__dirname, '..', '..'),
      env: { ...process.env, MORVEK_USER_DATA_DIR: dataDir, XDG_DATA_HOME: `${dataDir}.desktop` },
      encoding: 'utf8',
      timeout: 60000,
    });
    assert.equal(run.status, 0, run.stderr);
    const [ready, answer, ...rest] = run.stdout.trim().split('\n').map((text) => JSON.parse(text));
    assert.deepEqual([ready, rest], [{ ready: true }, []]);
    assert.equal(answer.id, 1);
    assert.deepEqual([answer.ok.success, answer.ok.errors], [true, []]);
    assert.deepEqual(answer.ok.providers.map((provider) => provider.id).sort(), ids.sort());
  } finally {
    fx.removeDir(dataDir);
    fx.removeDir(`${dataDir}.desktop`);
  }
});
