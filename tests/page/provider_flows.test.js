// The import pages with flows of their own (Yuque, Yinxiang, ima) and the Feishu import page:
// the command line of every button, the write confirmations, the saved configurations they
// read and write, and what the Feishu permission helper opens.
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

const DATA = '/home/tester/.local/share/morvek';
const FEISHU_CONFIG = `${DATA}/plugin-data/feishu/feishu_import_config.json`;
const IMA_CONFIG = `${DATA}/plugin-data/ima/ima_config.json`;

function manifest(id, extra = {}) {
  return { id, name: '测试平台', title: `${id} 标题`, description: `${id} 说明`, type: 'automation', group: 'import',
    script: `provider:${id}:record.py`, urlParam: '--url', outputParam: '--output', noUrl: true, capabilities: {},
    guideMarkdown: '', sourceKind: 'bundled', trustLevel: 'official', status: 'stable', ...extra };
}

const MANIFESTS = [
  manifest('yuque-import', { platform: 'yuque', noUrl: false, urlParam: '--target-book-url', capabilities: { login: true },
    guideMarkdown: '# 语雀导入说明\n\n先登录。' }),
  manifest('yinxiang', { platform: 'yinxiang', group: 'export' }),
  manifest('yinxiang-import', { platform: 'yinxiang' }),
  manifest('ima-export', { platform: 'ima', group: 'export', fields: [{ name: 'auto_output_folder', type: 'checkbox', arg: '--auto-output-folder' }] }),
  manifest('ima-import', { platform: 'ima' }),
  manifest('feishu-import', { platform: 'feishu', guideMarkdown: '# 导入前准备\n\n先创建企业自建应用。' }),
];

// Files of the stand-in host's user data folder: path → text.
function standInHost(files = {}, extra = {}) {
  const runs = [];
  const written = [];
  const answers = extra.answers || (() => ({}));
  const host = new h.StandInHost({
    get_provider_manifests: () => ({ success: true, providers: MANIFESTS, errors: [] }),
    run_python_command: (args) => {
      runs.push(args);
      const answer = answers(args.args || [], args);
      if (answer && answer.success === false) return answer;
      return { success: true, code: 0, data: { kind: 'morvek.result', schemaVersion: 1, ...answer }, legacyResult: false };
    },
    protect_task_args: () => ({ success: true, payload: { kind: 'test' } }),
    file_exists: (args) => Object.prototype.hasOwnProperty.call(files, args.filePath),
    read_file: (args) => (Object.prototype.hasOwnProperty.call(files, args.filePath)
      ? { success: true, content: files[args.filePath] } : { success: false, error: 'No such file or directory' }),
    write_file: (args) => {
      written.push(args);
      if (extra.writeFails) return { success: false, error: '磁盘已满' };
      files[args.filePath] = args.content;
      return { success: true };
    },
    open_path: () => ({ success: true }),
    open_external: () => ({ success: true }),
    send_python_input: () => ({ success: true }),
    stop_python_process: () => ({ success: true }),
    ...(extra.handlers || {}),
  });
  host.runs = runs;
  host.written = written;
  return host;
}

async function withPage(host, body, expected) {
  await h.withSession(browser, server, {
    host,
    storage: standIns.dismissedOnboarding(),
    initScripts: [standIns.recorder],
    ready: h.pageReady.providers,
    expected,
  }, (page) => body(page));
}

function logs(page, type) {
  return page.evaluate((wanted) => window.__trace
    .filter((entry) => entry.kind === 'log' && (!wanted || entry.type === wanted))
    .map((entry) => entry.message), type);
}

async function openFresh(page, id) {
  assert.equal(await page.evaluate(() => switchTool('platform-center')), true);
  await page.evaluate(() => MorvekFormDrafts.clearAll());
  assert.equal(await page.evaluate((target) => switchTool(target), id), true, `opens ${id}`);
}

async function setInputs(page, provider, values) {
  for (const [suffix, value] of Object.entries(values)) {
    await page.locator(`#${provider}-${suffix}`).evaluate((element, given) => {
      const folded = element.closest('details');
      if (folded) folded.open = true;
      if (typeof given === 'boolean') element.checked = given;
      else element.value = given;
      element.dispatchEvent(new Event('input', { bubbles: true }));
      element.dispatchEvent(new Event('change', { bubbles: true }));
    }, value);
  }
}

async function answerDialog(page, button) {
  const dialog = page.locator('.feedback-dialog');
  await dialog.waitFor();
  const title = await dialog.locator('h2').textContent();
  const message = await dialog.locator('.feedback-dialog-message').textContent();
  const id = await dialog.getAttribute('id');
  await dialog.getByRole('button', { name: button }).evaluate((element) => element.click());
  await page.locator(`[id="${id}"]`).waitFor({ state: 'detached' });
  return { title, message };
}

async function runCount(page, host, count) {
  await h.waitFor(() => host.runs.length >= count, { message: `${count} runs`, timeout: 30000 });
  await h.waitFor(() => page.evaluate(() => !isRunning), { message: `run ${count} ended`, timeout: 30000 });
  return host.runs[count - 1];
}

async function lastToast(page, kind) {
  const toast = page.locator(`.feedback-toast.${kind}`).last();
  await toast.waitFor();
  const title = await toast.locator('.feedback-toast-title').count() ? await toast.locator('.feedback-toast-title').textContent() : '';
  const message = await toast.locator('.feedback-toast-message').textContent();
  await toast.locator('.feedback-toast-close').click();
  return { title, message };
}

// One row: inputs, a button, the dialogs it asks (buttons to press, in order), then either the
// recorded argument list or the error notice and no run.
async function playRows(page, host, provider, rows) {
  for (const row of rows) {
    await openFresh(page, provider);
    await setInputs(page, provider, row.set || {});
    const before = host.runs.length;
    await page.locator(`#${provider}-${row.button}`).click();
    const dialogs = [];
    for (const button of row.dialogs || []) dialogs.push(await answerDialog(page, button));
    if (row.dialogCheck) row.dialogCheck(dialogs);
    if (row.error) {
      await page.locator(`.feedback-toast.${row.errorKind || 'error'}`).last().waitFor();
      if (row.focus) assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), row.focus, row.name);
      const toast = await lastToast(page, row.errorKind || 'error');
      assert.equal(toast.message, row.error, row.name);
      await new Promise((resolve) => setTimeout(resolve, 150));
      assert.equal(host.runs.length, before, `${row.name}: no run`);
    } else {
      const run = await runCount(page, host, before + 1);
      assert.deepEqual(run.args, row.args, row.name);
      if (row.check) await row.check(run);
    }
    assert.equal(await page.locator('.feedback-dialog').count(), 0, `${row.name}: no dialog left`);
  }
}

// ---- Yuque import -------------------------------------------------------------------------

const YUQUE_BASE = ['--target-book-url', 'https://www.yuque.com/t/b', '--source-dir', '/tmp/md/', '--request-timeout', '90',
  '--upload-timeout', '180', '--retry-attempts', '3', '--retry-delay', '1.2', '--upload-concurrency', '2'];
const YUQUE_CHECKPOINT = ['--checkpoint-file', '/tmp/md/.morvek/yuque-import.sqlite', '--resume', '--checkpoint-task-id', 'yuque-import'];
const YUQUE_SET = { url: 'https://www.yuque.com/t/b', output: '/tmp/md/' };

const YUQUE_ROWS = [
  { name: 'batch import: checkpoint inside the folder and resume', set: YUQUE_SET, button: 'export', dialogs: ['开始写入'],
    args: [...YUQUE_BASE, '--remote-image-policy', 'link', ...YUQUE_CHECKPOINT, '--api-import-all', '--yes', '--update-existing'],
    dialogCheck: ([write]) => {
      assert.equal(write.title, '确认写入目标平台');
      assert.equal(write.message, '请核对本次写入信息：\n\n平台：语雀\n操作：批量导入本地 Markdown 文件\n来源：/tmp/md/\n' +
        '目标：https://www.yuque.com/t/b\n同名文档存在时会更新其内容。\n\n确认后将开始向目标平台写入内容。');
    } },
  { name: 'single test skips existing and keeps remote images', set: { ...YUQUE_SET, 'update-existing': false, 'keep-remote-images': true },
    button: 'import-one', dialogs: ['开始写入'],
    args: [...YUQUE_BASE, '--remote-image-policy', 'keep', ...YUQUE_CHECKPOINT, '--api-import-one', '--max-import', '1', '--yes', '--skip-existing'],
    dialogCheck: ([write]) => {
      assert.ok(write.message.includes('单篇/单文件：目录内第一篇 Markdown\n'));
      assert.ok(write.message.includes('同名文档会跳过，不会覆盖。'));
    } },
  { name: 'plan: no checkpoint, no confirmation', set: YUQUE_SET, button: 'plan', args: [...YUQUE_BASE, '--remote-image-policy', 'link', '--plan'] },
  { name: 'save configuration', set: { ...YUQUE_SET, 'request-timeout': '' }, button: 'save-config',
    args: [...YUQUE_BASE.filter((item, index) => index < 4 || index > 5), '--remote-image-policy', 'link', '--save-config'] },
  { name: 'retry asks twice and adds the retry option', set: YUQUE_SET, button: 'retry', dialogs: ['重试失败项', '开始写入'],
    dialogCheck: ([retry]) => assert.deepEqual([retry.title, retry.message], ['确认重试失败项', '将只重试上次导入报告中的失败文档。确认继续吗？']),
    args: [...YUQUE_BASE, '--remote-image-policy', 'link', '--retry-failures', ...YUQUE_CHECKPOINT, '--api-import-all', '--yes', '--update-existing'] },
  { name: 'no URL', set: { output: '/tmp/md' }, button: 'export', error: '请填写目标语雀知识库 URL' },
  { name: 'no folder', set: { url: 'https://www.yuque.com/t/b' }, button: 'plan', error: '请选择 Markdown 目录' },
];

test('Yuque import: the command line of each button, its confirmations and the report members', async () => {
  const host = standInHost({}, { answers: (argv) => (argv.includes('--plan')
    ? { readOnly: true, remoteImageWillConvertCount: 4, missingLocalResourceCount: 0, remoteImageCount: 4, largeImageCount: 1 }
    : argv.includes('--api-import-one')
      ? { reportFile: '/tmp/md/00-语雀导入报告.json', failureCount: 2, missingLocalResourceCount: 1, remoteImageConvertedCount: 3 }
      : {}) });
  await withPage(host, async (page) => {
    await playRows(page, host, 'yuque-import', YUQUE_ROWS);
    const errors = await logs(page, 'error');
    assert.ok(errors.includes('有 2 个文档失败，完整原因见：/tmp/md/00-语雀导入报告.json'));
    assert.ok(errors.includes('资源提示：缺失本地文件 1 个，远程图片 0 个，大图 0 个。可打开报告查看详情。'));
    const infos = await logs(page, 'info');
    assert.ok(infos.includes('报告已生成：/tmp/md/00-语雀导入报告.json'));
    assert.ok(infos.includes('资源提示：缺失本地文件 0 个，远程图片 4 个，大图 1 个。可打开报告查看详情。'));
    assert.ok(infos.includes('远程图片提示：已将 3 个远程图片转为普通链接，避免语雀抓取 403 图片导致文档创建失败。'));
    assert.ok(infos.some((line) => line.startsWith('远程图片提示：正式导入时会将 4 个远程图片转为普通链接')));
    // The latest report wins over the folder's default report.
    await page.locator('#yuque-import-open-report').click();
    await h.waitFor(() => host.calls('open_path').length === 1, { message: 'report opened' });
    assert.deepEqual(host.calls('open_path')[0].args, { targetPath: '/tmp/md/00-语雀导入报告.json' });
    const tracked = host.runs.map((run) => run.options && run.options.taskId ? 'tracked' : 'plain');
    assert.equal(tracked.length, host.runs.length);
  });
});

test('Yuque import: the saved configuration fills empty inputs; the default report path', async () => {
  const host = standInHost({ [`${DATA}/.yuque_import_config.json`]: JSON.stringify({ targetBookUrl: 'https://www.yuque.com/s/saved', sourceDir: 'C:\\md\\' }) });
  await withPage(host, async (page) => {
    await openFresh(page, 'yuque-import');
    await h.waitFor(() => page.locator('#yuque-import-url').inputValue().then((value) => value !== ''), { message: 'config read' });
    assert.equal(await page.locator('#yuque-import-output').inputValue(), 'C:\\md\\');
    await page.locator('#yuque-import-open-report').click();
    await h.waitFor(() => host.calls('open_path').length === 1, { message: 'report opened' });
    assert.deepEqual(host.calls('open_path')[0].args, { targetPath: 'C:\\md\\00-语雀导入报告.json' });
    await setInputs(page, 'yuque-import', { output: '' });
    await page.locator('#yuque-import-open-report').click();
    assert.equal((await lastToast(page, 'warn')).message, '请先选择 Markdown 目录');
  });
  const broken = standInHost({ [`${DATA}/plugin-data/yuque/.yuque_import_config.json`]: '{broken' });
  await withPage(broken, async (page) => {
    await openFresh(page, 'yuque-import');
    await h.waitFor(() => logs(page, 'warn').then((lines) => lines.some((line) => line.startsWith('读取语雀导入配置失败：'))),
      { message: 'read error logged' });
  });
});

// ---- Yinxiang import ----------------------------------------------------------------------

const YINXIANG_ROWS = [
  { name: 'scan: defaults, folders preserved', set: { source: '/tmp/notes' }, button: 'scan',
    args: ['--source-dir', '/tmp/notes', '--notebook', '墨维克导入', '--request-delay', '0.3', '--progress-every', '1', '--preserve-folders', '--scan-source'] },
  { name: 'single test with file, stack and a limit', set: { source: '/tmp/notes', 'source-file': '/tmp/notes/a.md', stack: '工作', 'max-import': '5' },
    button: 'import-one', dialogs: ['开始写入'],
    args: ['--source-dir', '/tmp/notes', '--source-file', '/tmp/notes/a.md', '--notebook', '墨维克导入', '--stack', '工作', '--max-import', '5',
      '--request-delay', '0.3', '--progress-every', '1', '--preserve-folders', '--import-one', '--yes'],
    dialogCheck: ([write]) => {
      assert.ok(write.message.includes('平台：印象笔记\n操作：创建一篇测试笔记\n来源：/tmp/notes\n单篇/单文件：/tmp/notes/a.md\n目标：工作 / 墨维克导入\n本地目录会映射为笔记本结构。'));
    } },
  { name: 'batch into the default notebook', set: { source: '/tmp/notes', notebook: '', 'preserve-folders': false, delay: '' },
    button: 'export', dialogs: ['开始写入'], args: ['--source-dir', '/tmp/notes', '--progress-every', '1', '--import-all', '--yes'],
    dialogCheck: ([write]) => {
      assert.ok(write.message.includes('目标：默认笔记本\n所有内容会写入所示默认目标笔记本。'));
    } },
  { name: 'no folder', set: {}, button: 'export', error: '请选择 Markdown 目录' },
];

test('Yinxiang import: the command lines, and the password only on standard input', async () => {
  const host = standInHost();
  await withPage(host, async (page) => {
    await playRows(page, host, 'yinxiang-import', YINXIANG_ROWS);
    await openFresh(page, 'yinxiang-import');
    await page.locator('#yinxiang-import-login').click();
    assert.equal((await lastToast(page, 'warn')).message, '请填写印象笔记账号和密码。已有凭证时可以直接扫描目录或导入。');
    await setInputs(page, 'yinxiang-import', { username: 'reader@test', password: 'pw-secret-1' });
    const before = host.runs.length;
    await page.locator('#yinxiang-import-login').click();
    const login = await runCount(page, host, before + 1);
    assert.equal(login.command, 'provider:yinxiang:record.py', 'the export provider initialises the credentials');
    assert.deepEqual(login.args, ['--init-auth', '--username', 'reader@test', '--password-stdin']);
    assert.equal(login.options.stdinText, 'pw-secret-1\n');
    assert.equal(login.options.providerId, 'yinxiang-import');
    assert.ok(!JSON.stringify(login.args).includes('pw-secret-1'));
    assert.equal((await lastToast(page, 'success')).message, '印象笔记凭证已保存，可以开始导入 Markdown');
  });
});

// ---- ima ----------------------------------------------------------------------------------

test('ima import: nothing runs without a knowledge base; the plan needs no credentials; lists and folders', async () => {
  const host = standInHost({}, { answers: (argv) => {
    if (argv.includes('--list-knowledge-bases')) return { knowledgeBases: [{ id: 'kb-1', name: '团队资料' }, { name: '无 id' }, { id: 'kb-2', name: '个人库' }] };
    if (argv.includes('--scan-toc')) {
      return { nodes: [
        { nodeId: 'f1', nodeType: 'folder', folderId: 'fid-1', title: '资料' },
        { nodeId: 'f2', nodeType: 'folder', folderId: 'fid-2', title: '二级', parentNodeId: 'f1' },
        { nodeId: 'd1', nodeType: 'file', title: '说明.md', parentNodeId: 'f2' },
        { nodeId: 'f3', nodeType: 'folder', title: '没有 id' }] };
    }
    return {};
  } });
  await withPage(host, async (page) => {
    await openFresh(page, 'ima-import');
    const state = () => page.evaluate(() => ['list-folders', 'import-one', 'export'].map((suffix) => {
      const button = document.getElementById(`ima-import-${suffix}`);
      return [button.disabled, button.title];
    }).concat([[document.getElementById('ima-import-list-kbs-inline').hidden, document.getElementById('ima-import-guidance').textContent]]));
    assert.deepEqual(await state(), [[true, '请先读取并选择目标知识库'], [true, '请先读取并选择目标知识库'], [true, '请先读取并选择目标知识库'],
      [false, '下一步：读取可写知识库，然后选择本次导入的目标。']]);
    // A direct call fails with the knowledge-base message and runs nothing.
    await setInputs(page, 'ima-import', { 'client-id': 'cid', 'api-key': 'key-1', source: '/tmp/files' });
    await page.evaluate(() => runImaImportCommand(TOOLS['ima-import'], 'all'));
    assert.equal((await lastToast(page, 'error')).message, '请先点击“读取知识库”并选择目标知识库');
    assert.equal(host.runs.length, 0);

    // The plan runs without credentials.
    await setInputs(page, 'ima-import', { 'client-id': '', 'api-key': '' });
    await page.locator('#ima-import-plan').click();
    const plan = await runCount(page, host, 1);
    assert.deepEqual(plan.args, ['--config-file', `${DATA}/plugin-data/ima/ima_config.json`, '--source-dir', '/tmp/files', '--request-delay', '0.2',
      '--request-jitter', '0.2', '--progress-every', '1', '--scan-source']);

    await page.locator('#ima-import-list-kbs').click();
    assert.equal((await lastToast(page, 'error')).message, '请先填写 ima Client ID 和 API Key，或保存过本机配置后再操作。');
    await setInputs(page, 'ima-import', { 'client-id': 'cid', 'api-key': 'key-1' });
    await page.locator('#ima-import-list-kbs-inline').click();
    const list = await runCount(page, host, 2);
    assert.deepEqual(list.args, ['--config-file', IMA_CONFIG, '--client-id', 'cid', '--api-key', 'key-1', '--list-knowledge-bases', '--addable-only']);
    assert.deepEqual(await page.locator('#ima-import-knowledge-base-id option').allTextContents(), ['请选择目标知识库（2 个可写）', '团队资料', '个人库']);
    assert.equal(await page.locator('#ima-import-guidance').textContent(), '请选择一个目标知识库，再读取目标文件夹或开始导入。');
    await page.locator('#ima-import-knowledge-base-id').selectOption('kb-2');
    assert.equal(await page.locator('#ima-import-guidance').textContent(), '已选择“个人库”。现在可以读取目标文件夹，或执行单文件、批量导入。');
    assert.equal(await page.locator('#ima-import-export').isEnabled(), true);
    assert.equal(await page.locator('#ima-import-list-kbs-inline').isHidden(), true);

    await page.locator('#ima-import-list-folders').click();
    const folders = await runCount(page, host, 3);
    assert.deepEqual(folders.args.slice(-3), ['--scan-toc', '--knowledge-base-id', 'kb-2']);
    assert.deepEqual(await page.locator('#ima-import-folder-id option').allTextContents(), ['知识库根目录', '资料', '资料 / 二级']);
    assert.ok((await logs(page, 'success')).includes('目标文件夹读取完成：共 2 个文件夹。'));
    await page.locator('#ima-import-folder-id').selectOption('fid-2');

    await setInputs(page, 'ima-import', { 'skip-existing': false, 'preserve-folders': false, 'include-referenced-assets': true, 'max-import': '3' });
    await page.locator('#ima-import-import-one').click();
    const write = await answerDialog(page, '开始写入');
    assert.ok(write.message.includes('平台：ima 知识库\n操作：上传一个测试文件\n来源：/tmp/files\n单篇/单文件：目录内第一个支持文件\n' +
      '目标：个人库 / 资料 / 二级\n目标已有同名文件时允许覆盖。'), write.message);
    const one = await runCount(page, host, 4);
    assert.deepEqual(one.args, ['--config-file', IMA_CONFIG, '--client-id', 'cid', '--api-key', 'key-1', '--source-dir', '/tmp/files',
      '--knowledge-base-id', 'kb-2', '--folder-id', 'fid-2', '--request-delay', '0.2', '--request-jitter', '0.2', '--max-import', '3',
      '--include-referenced-assets', '--flatten-folders', '--progress-every', '1', '--import-one', '--yes', '--overwrite-existing']);

    // Another knowledge base empties the folder list.
    await page.locator('#ima-import-knowledge-base-id').selectOption('kb-1');
    assert.deepEqual(await page.locator('#ima-import-folder-id option').allTextContents(), ['知识库根目录']);
  });
});

test('ima pages: the saved configuration fills the inputs before the draft; the export command line', async () => {
  const files = { [`${DATA}/ima_config.json`]: JSON.stringify({ client_id: 'saved-cid', api_key: 'saved-key', knowledge_base_id: 'kb-9',
    knowledge_base_name: '已存知识库', folder_id: 'fid-9', folder_name: '存档' }) };
  const host = standInHost(files);
  await withPage(host, async (page) => {
    await openFresh(page, 'ima-import');
    await h.waitFor(() => page.locator('#ima-import-client-id').inputValue().then((value) => value === 'saved-cid'), { message: 'config read' });
    assert.ok(files[IMA_CONFIG], 'the former file was migrated to the plugin data folder');
    assert.deepEqual(await page.locator('#ima-import-knowledge-base-id option').allTextContents(), ['已存知识库']);
    assert.equal(await page.locator('#ima-import-folder-id').inputValue(), 'fid-9');
    assert.ok((await logs(page, 'info')).includes('已读取本机 ima API 配置'));
    assert.equal(await page.locator('#ima-import-export').isEnabled(), true);

    await openFresh(page, 'ima-export');
    await h.waitFor(() => page.locator('#ima-export-api-key').inputValue().then((value) => value === 'saved-key'), { message: 'export config read' });
    assert.equal(await page.locator('#ima-export-knowledge-base-id').inputValue(), 'kb-9');
    await setInputs(page, 'ima-export', { output: '/tmp/ima-out', 'auto-output-folder': false });
    await page.locator('#ima-export-export').click();
    const run = await runCount(page, host, 1);
    assert.deepEqual(run.args, ['--config-file', IMA_CONFIG, '--client-id', 'saved-cid', '--api-key', 'saved-key', '--knowledge-base-id', 'kb-9',
      '--output', '/tmp/ima-out', '--flat-output', '--progress-every', '1', '--request-delay', '0.2', '--request-jitter', '0.2']);
    await page.locator('#ima-export-save-config').click();
    const save = await runCount(page, host, 2);
    assert.deepEqual(save.args, ['--config-file', IMA_CONFIG, '--client-id', 'saved-cid', '--api-key', 'saved-key', '--knowledge-base-id', 'kb-9', '--save-config']);
    await setInputs(page, 'ima-export', { 'api-key': '' });
    await page.locator('#ima-export-export').click();
    assert.equal((await lastToast(page, 'error')).message, '请先填写 ima Client ID 和 API Key，或保存过本机配置后再操作。');
    assert.equal(host.runs.length, 2);
    const drafts = await page.evaluate(() => JSON.stringify(localStorage));
    for (const secret of ['saved-key', 'saved-cid', 'kb-9', 'fid-9']) assert.ok(!drafts.includes(secret), `${secret} kept out of local storage`);
  });
});

// ---- Feishu import ------------------------------------------------------------------------

const FEISHU_TAIL = ['--no-auto-open-permission', '--request-delay', '0.8', '--request-jitter', '0.4', '--move-to-wiki'];
const FEISHU_SET = { url: 'https://x.feishu.cn/wiki/AbC', source: '/tmp/md', 'app-id': 'cli_1', 'app-secret': 'sec-1' };
const FEISHU_HEAD = ['--config-file', FEISHU_CONFIG, '--wiki-url', 'https://x.feishu.cn/wiki/AbC', '--source-dir', '/tmp/md',
  '--app-id', 'cli_1', '--app-secret', 'sec-1'];
const FEISHU_CHECKPOINT = ['--checkpoint-file', '/tmp/md/.morvek/feishu-import.sqlite', '--resume', '--checkpoint-task-id', 'feishu-import'];

const FEISHU_ROWS = [
  { name: 'batch import', set: FEISHU_SET, button: 'export', dialogs: ['开始写入'],
    args: [...FEISHU_HEAD, ...FEISHU_TAIL, ...FEISHU_CHECKPOINT, '--api-import-all', '--yes'],
    dialogCheck: ([write]) => assert.ok(write.message.includes('平台：飞书\n操作：批量创建文档\n来源：/tmp/md\n目标：https://x.feishu.cn/wiki/AbC\n创建后会移动到目标 Wiki。')) },
  { name: 'single test with every option turned', set: { ...FEISHU_SET, 'repair-images': false, 'require-image-repair': true, 'move-to-wiki': false,
    'use-filename-title': true, 'skip-rename': true, 'max-import': '2', delay: '', jitter: '1' }, button: 'import-one', dialogs: ['开始写入'],
  args: [...FEISHU_HEAD, '--max-import', '2', '--no-auto-open-permission', '--request-delay', '0.8', '--request-jitter', '1', ...FEISHU_CHECKPOINT,
    '--use-filename-as-title', '--skip-rename', '--skip-image-repair', '--require-image-repair', '--api-import-one', '--yes'],
  dialogCheck: ([write]) => assert.ok(write.message.includes('单篇/单文件：目录内第一篇 Markdown\n目标：https://x.feishu.cn/wiki/AbC\n文档不会自动移动到目标 Wiki。')) },
  { name: 'plan without a folder has no checkpoint', set: { url: 'https://x.feishu.cn/wiki/AbC' }, button: 'plan',
    args: ['--config-file', FEISHU_CONFIG, '--wiki-url', 'https://x.feishu.cn/wiki/AbC', ...FEISHU_TAIL, '--plan'] },
  { name: 'the wiki first', set: { source: '/tmp/md' }, button: 'probe', error: '请先填写目标飞书 Wiki URL。', errorKind: 'warn' },
  { name: 'the folder for imports', set: { url: 'https://x.feishu.cn/wiki/AbC' }, button: 'export', error: '请先选择本地 Markdown 目录。', errorKind: 'warn' },
  { name: 'never an empty App Secret, even when the saved file lacks it', set: { ...FEISHU_SET, 'app-secret': '' }, button: 'import-one',
    error: '无法开始飞书导入：缺少 App Secret。请填写后点击“保存 API 配置”。', focus: 'feishu-import-app-secret' },
  { name: 'the wiki document app after the dangerous confirmation', set: FEISHU_SET, button: 'setup-wiki-app', dialogs: ['继续授权'],
    dialogCheck: ([asked]) => assert.equal(asked.title, '确认授权目标 Wiki'),
    args: [...FEISHU_HEAD, ...FEISHU_TAIL, ...FEISHU_CHECKPOINT, '--setup-target-wiki-doc-app', '--yes'] },
  { name: 'the permission set-up checks the credentials too', set: {}, button: 'setup-permissions',
    error: '无法开始飞书导入：缺少 App ID、App Secret。请填写后点击“保存 API 配置”。', focus: 'feishu-import-app-id' },
];

// Where the guide section sits: after the whole Feishu import page, inside a template's form.
test('guide section: after the Feishu import page, inside a template form', async () => {
  await withPage(standInHost(), async (page) => {
    const place = () => page.evaluate(() => {
      const section = document.querySelector('#content-area details.provider-guide-section');
      const panel = document.querySelector('#content-area .provider-panel');
      return section && {
        title: section.querySelector('summary').textContent,
        inFormSection: Boolean(section.parentElement.closest('.form-section')),
        lastOfPanel: section.parentElement === panel && panel.lastElementChild === section,
        afterActions: Boolean(panel.querySelector('.action-section')
          .compareDocumentPosition(section) & Node.DOCUMENT_POSITION_FOLLOWING),
      };
    });
    await openFresh(page, 'feishu-import');
    assert.deepEqual(await place(), { title: '平台说明 / 操作教程', inFormSection: false, lastOfPanel: true, afterActions: true });
    await openFresh(page, 'yuque-import');
    assert.deepEqual(await place(), { title: '平台说明 / 操作教程', inFormSection: true, lastOfPanel: false, afterActions: false });
  });
});

test('Feishu import: the command line of each button and the credentials check', async () => {
  const files = { [FEISHU_CONFIG]: JSON.stringify({ obj_type: 'docx', note: 'no credentials here' }) };
  const host = standInHost(files, { answers: (argv) => (argv.includes('--check-app-setup') ? { missingScopes: ['drive:drive', 'wiki:wiki'] } : {}) });
  await withPage(host, async (page) => {
    await playRows(page, host, 'feishu-import', FEISHU_ROWS);
    await openFresh(page, 'feishu-import');
    await setInputs(page, 'feishu-import', FEISHU_SET);
    await page.locator('#feishu-import-check-app').click();
    await runCount(page, host, host.runs.length || 1);
    await h.waitFor(() => logs(page, 'warn').then((lines) => lines.includes('检查飞书应用身份还需操作：仍缺少 2 项开放平台权限，请在飞书后台开通并发布新版本。')),
      { message: 'attention logged' });
  });
});

test('Feishu import: saving keeps the other members; a probe without both members changes nothing', async () => {
  const files = { [`${DATA}/.feishu_import_config.json`]: JSON.stringify({ app_id: 'old', custom_member: { keep: true }, space_id: 'sp-old' }) };
  const host = standInHost(files, { answers: (argv) => (argv.includes('--probe')
    ? (argv.includes('https://x.feishu.cn/wiki/partial') ? { spaceId: 'sp-new' } : { spaceId: 'sp-new', targetWikiToken: 'wik-new' }) : {}) });
  await withPage(host, async (page) => {
    await openFresh(page, 'feishu-import');
    await h.waitFor(() => page.locator('#feishu-import-app-id').inputValue().then((value) => value === 'old'), { message: 'saved values' });
    assert.equal(await page.locator('#feishu-import-space-id').inputValue(), 'sp-old');
    await page.locator('#feishu-import-save-config').click();
    assert.equal((await lastToast(page, 'warn')).message, '请先填写飞书 App ID 和 App Secret。');
    await setInputs(page, 'feishu-import', { 'app-id': 'cli_2', 'app-secret': 'sec-2' });
    await page.locator('#feishu-import-save-config').click();
    assert.equal((await lastToast(page, 'success')).message, '已保存到本机配置文件，下次打开会自动读取。');
    const saved = host.written[host.written.length - 1];
    assert.equal(saved.filePath, FEISHU_CONFIG);
    assert.equal(saved.content, JSON.stringify({ app_id: 'cli_2', custom_member: { keep: true }, space_id: 'sp-old', app_secret: 'sec-2', obj_type: 'docx' }, null, 2));

    const writes = host.written.length;
    await setInputs(page, 'feishu-import', { url: 'https://x.feishu.cn/wiki/partial' });
    await page.locator('#feishu-import-probe').click();
    await runCount(page, host, 1);
    await h.waitFor(() => logs(page, 'warn').then((lines) => lines.includes('探测结果不完整：未同时返回 Space ID 和目标 Wiki Token，未替换现有目标配置。')),
      { message: 'incomplete probe' });
    assert.equal(await page.locator('#feishu-import-space-id').inputValue(), 'sp-old');
    assert.equal(host.written.length, writes, 'nothing written');

    await setInputs(page, 'feishu-import', { url: 'https://x.feishu.cn/wiki/AbC' });
    await page.locator('#feishu-import-probe').click();
    await runCount(page, host, 2);
    await h.waitFor(() => logs(page, 'success').then((lines) => lines.includes('已将目标 Wiki 更新为最新探测结果并保存到本机配置。')), { message: 'probe saved' });
    assert.equal(await page.locator('#feishu-import-parent-wiki-token').inputValue(), 'wik-new');
    const stored = JSON.parse(files[FEISHU_CONFIG]);
    assert.deepEqual([stored.space_id, stored.parent_wiki_token, stored.custom_member], ['sp-new', 'wik-new', { keep: true }]);
  });
});

test('Feishu import: a probe that cannot be saved keeps the new target on screen and says so', async () => {
  const host = standInHost({}, { writeFails: true, answers: () => ({ spaceId: 'sp-new', targetWikiToken: 'wik-new' }) });
  await withPage(host, async (page) => {
    await openFresh(page, 'feishu-import');
    await setInputs(page, 'feishu-import', { url: 'https://x.feishu.cn/wiki/AbC' });
    await page.locator('#feishu-import-probe').click();
    await runCount(page, host, 1);
    const toast = await lastToast(page, 'warn');
    assert.deepEqual(toast, { title: '飞书目标已更新但未保存', message: '已将目标 Wiki 刷新到当前界面，但未能保存到本机配置：磁盘已满' });
    assert.equal(await page.locator('#feishu-import-space-id').inputValue(), 'sp-new');
  });
});

const CONSOLE = 'https://open.feishu.cn/app';
const PERMISSION_CASES = [
  { name: 'parent node without permission', text: 'code=131006 no destination parent node permission', appId: 'cli_1', outcome: 'parent-node', opened: [] },
  { name: 'upload forbidden only explains', text: 'upload failed 1061004 forbidden: see https://open.feishu.cn/app/cli_x/auth', appId: 'cli_1', outcome: 'upload', opened: [] },
  { name: 'an unrelated failure', text: 'HTTP 500 internal error', appId: 'cli_1', outcome: 'none', opened: [] },
  { name: 'scopes from the text, sorted, sheets dropped beside write_only', appId: 'cli 1',
    text: 'Access denied. One of [wiki:wiki, docx:document:write_only, sheets:spreadsheet:write_only, base:app:update, drive:drive] is required',
    outcome: 'scopes', opened: [`${CONSOLE}/cli%201/auth?q=${encodeURIComponent('docx:document:write_only,drive:drive,wiki:wiki')}&op_from=openapi&token_type=tenant`] },
  { name: 'no scope in the text: the required list in priority order', appId: 'cli_1', text: '99991672 permission missing',
    outcome: 'scopes', opened: [`${CONSOLE}/cli_1/auth?q=${encodeURIComponent('docx:document:write_only,drive:file:upload,drive:drive,docs:permission.member:create,docs:document:import,docx:document,wiki:wiki')}&op_from=openapi&token_type=tenant`] },
  { name: 'no App ID: the address in the text without its trailing punctuation', appId: '',
    text: '99991672 应用缺少权限，请前往 https://open.feishu.cn/app/cli_z/auth?q=drive:drive。然后重试', outcome: 'scopes',
    opened: ['https://open.feishu.cn/app/cli_z/auth?q=drive:drive'] },
  { name: 'no App ID and no address: asks for the App ID', appId: '', text: '99991672', outcome: 'scopes', opened: [],
    warn: '请先填写飞书 App ID，再打开 API 权限申请页。' },
];

test('Feishu import: the permission helper on error texts', async () => {
  const host = standInHost();
  await withPage(host, async (page) => {
    await openFresh(page, 'feishu-import');
    for (const row of PERMISSION_CASES) {
      const before = host.calls('open_external').length;
      await setInputs(page, 'feishu-import', { 'app-id': row.appId });
      const outcome = await page.evaluate((text) => handleFeishuPermissionError(text), row.text);
      assert.equal(outcome, row.outcome, row.name);
      const opened = host.calls('open_external').slice(before).map((call) => call.args.url);
      assert.deepEqual(opened, row.opened, row.name);
      if (row.warn) assert.equal((await lastToast(page, 'warn')).message, row.warn, row.name);
    }
    assert.ok((await logs(page, 'info')).some((line) => line.startsWith('已打开飞书 API 权限申请页。建议开通：docx:document:write_only, drive:drive, wiki:wiki')));
    // A failed run hands its error text to the helper.
    await setInputs(page, 'feishu-import', { url: 'https://x.feishu.cn/wiki/AbC', 'app-id': 'cli_1', 'app-secret': 's' });
    host.handlers.run_python_command = (args) => {
      host.runs.push(args);
      return { success: false, code: 1, error: '99991672 Access denied: docx:document is required', data: null };
    };
    const before = host.calls('open_external').length;
    await page.locator('#feishu-import-plan').click();
    await h.waitFor(() => host.calls('open_external').length === before + 1, { message: 'permission page opened' });
    assert.ok(host.calls('open_external')[before].args.url.startsWith(`${CONSOLE}/cli_1/auth?q=docx%3Adocument&`));
    await page.locator('#feishu-import-open-version').click();
    await h.waitFor(() => host.calls('open_external').length === before + 2, { message: 'version page opened' });
    assert.equal(host.calls('open_external')[before + 1].args.url, `${CONSOLE}/cli_1/version`);
  });
});
