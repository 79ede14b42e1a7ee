// The platform centre and the provider pages: cards, the forms of every kind and the argument
// lists they hand to the run, confirmations, the table of contents and guide images.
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

const OFFICIAL = { sourceKind: 'bundled', trustLevel: 'official', status: 'stable' };

function manifest(id, extra = {}) {
  return { id, name: '测试平台', title: `${id} 标题`, description: `${id} 说明`, type: 'automation', group: 'export',
    script: `provider:${id}:record.py`, urlParam: '--url', outputParam: '--output', noUrl: false,
    capabilities: { scanToc: false }, guideMarkdown: '', ...OFFICIAL, ...extra };
}

const FIELDS = [
  { name: 'source_url', label: '文档地址', type: 'text', arg: '--url', required: true, history: 'url' },
  { name: 'api_token', label: '访问令牌', type: 'password', arg: '--token' },
  { name: 'count', label: '数量', type: 'number', arg: '--count', min: 1, max: 1000 },
  { name: 'note', label: '备注', type: 'textarea', arg: '--note' },
  { name: 'output', label: '输出目录', type: 'directory', arg: '--output' },
  { name: 'with_images', label: '下载图片', type: 'checkbox', arg: '--images', checkedValue: 3, falseArg: '--no-images', default: true },
  { name: 'mode', label: '模式', type: 'select', arg: '--mode', options: ['fast', { value: 'full', label: '完整' }], default: 'full' },
  { name: 'tips', type: 'notice', markdown: '提示' },
  { name: 'extra', label: '附加', type: 'text', positional: true, excludeActions: ['scan'] },
  { name: 'only_export', label: '仅导出', type: 'text', arg: '--only', actions: ['export'] },
];

const ACTIONS = [
  { id: 'login', label: '登录', kind: 'login', args: ['--login'], script: 'provider:form-manifest:record.py' },
  { id: 'scan', label: '读取目录', kind: 'scan', args: ['--scan-toc'], script: 'provider:form-manifest:record.py' },
  { id: 'export', label: '开始导出', kind: 'export', script: 'provider:form-manifest:record.py' },
  { id: 'refresh', label: '刷新模式', kind: 'check', args: ['--list-modes'], script: 'provider:form-manifest:record.py',
    updates: [{ field: 'mode', path: 'modes', valueKey: 'key', labelKey: 'title', placeholder: '选择模式' },
      { field: 'note', path: 'summary.0.text' }, { field: 'with_images', path: 'summary.0.flag' }] },
];

const STAND_IN_MANIFESTS = [
  manifest('form-manifest', { platform: 'fixture-forms', fields: FIELDS, actions: ACTIONS,
    capabilities: { scanToc: true, login: true }, toc: { itemsPath: 'nodes', selectionArg: '--doc-id' },
    checkpoint: { supported: true }, defaults: { output: 'exports/fixture' } }),
  manifest('form-generic', { platform: 'fixture-forms', title: '通用导出', capabilities: { login: true, scanToc: false },
    defaults: { delay: 2 } }),
  manifest('form-nourl', { noUrl: true, urlParam: '', title: '无网址导出', platform: 'nourl' }),
  manifest('zsxq-group', { platform: 'zsxq', fields: [{ name: 'auto_output_folder', type: 'checkbox', arg: '--auto-output-folder' }] }),
  manifest('zsxq-column', { platform: 'zsxq', title: '知识星球专栏导出' }),
  manifest('yuque', { platform: 'yuque', capabilities: { scanToc: true }, checkpoint: { supported: true } }),
  manifest('feishu-export', { platform: 'feishu', urlParam: '--wiki-url' }),
  manifest('yinxiang', { platform: 'yinxiang', noUrl: true, urlParam: '' }),
  manifest('my-notes', { sourceKind: 'user', trustLevel: 'community', platform: 'borrowed', name: '借用平台',
    title: '借用语雀模板', templateId: 'template-yuque', capabilities: { scanToc: true } }),
  manifest('user-official', { sourceKind: 'user', trustLevel: 'official', platform: 'user-platform', title: '用户导出' }),
  manifest('aaa-outside', { platform: 'zzz-key', name: '阿尔法平台', title: '阿尔法导出' }),
  manifest('guide-many', { platform: 'guides', type: 'guide', group: 'guide', script: '', actions: [], title: '多图教程',
    trustLevel: 'guide', guideMarkdown: `# 多图\n\n${Array.from({ length: 10 }, (_, i) => `![图 ${i + 1}](images/${i + 1}.png)`).join('\n\n')}` +
      '\n\n![图 1 again](images/1.png)\n\n![坏图](images/坏%20图.png)\n\n![](../x.png)\n\n[外部链接](https://guide.test/docs)' }),
  manifest('notion-guide', { platform: 'notion', type: 'guide', group: 'guide', script: '', actions: [], title: 'Notion 教程',
    guideMarkdown: '# Notion\n\n![第一步](images/1.png)' }),
];

function standInHost(extra = {}) {
  const runs = [];
  const host = new h.StandInHost({
    get_provider_manifests: () => ({ success: true, providers: STAND_IN_MANIFESTS, errors: [] }),
    run_python_command: (args) => {
      runs.push(args);
      const argv = args.args || [];
      const data = { kind: 'morvek.result', schemaVersion: 1 };
      if (argv.includes('--scan-toc')) {
        data.nodes = [
          { nodeId: 'folder-a', title: '文件夹 A', selectable: false },
          { nodeId: 'doc-1', exportId: 'd1', title: '文档一', parentNodeId: 'folder-a' },
          { nodeId: 'doc-2', exportId: 'd2', title: '文档二', parentNodeId: 'folder-a' },
          { nodeId: 'doc-3', exportId: 'd3', title: '文档三' },
        ];
      }
      if (argv.includes('--list-modes')) {
        data.modes = [{ key: 'quick', title: '快速' }, { key: 'deep', title: '深入' }];
        data.summary = [{ text: '已刷新', flag: 0 }];
      }
      return { success: true, code: 0, data, legacyResult: false };
    },
    protect_task_args: () => ({ success: true, payload: { kind: 'test' } }),
    write_file: () => ({ success: true }),
    send_python_input: () => ({ success: false, error: '没有正在运行的任务', stopping: false, cooperative: false }),
    stop_python_process: () => ({ success: true }),
    ...extra,
  });
  host.runs = runs;
  return host;
}

async function withPage(body, options = {}) {
  const host = options.host || standInHost(options.handlers);
  await h.withSession(browser, server, {
    host,
    viewport: options.viewport,
    colorScheme: options.colorScheme,
    storage: { ...standIns.dismissedOnboarding(), ...(options.storage || {}) },
    initScripts: [standIns.recorder, ...(options.initScripts || [])],
    ready: h.pageReady.providers,
    expected: options.expected,
  }, (page, session) => body(page, host, session));
}

function logs(page, type) {
  return page.evaluate((wanted) => window.__trace
    .filter((entry) => entry.kind === 'log' && (!wanted || entry.type === wanted))
    .map((entry) => entry.message), type);
}

async function open(page, id) {
  assert.equal(await page.evaluate((target) => switchTool(target), id), true, `opens ${id}`);
}

// Each row of a table starts from the form's defaults: the draft the last row left is dropped.
async function openFresh(page, id) {
  await open(page, 'platform-center');
  await page.evaluate(() => MorvekFormDrafts.clearAll());
  await open(page, id);
}

async function setChecked(locator, value) {
  await locator.evaluate((element, checked) => {
    const folded = element.closest('details');
    if (folded) folded.open = true;
    if (element.checked === checked) return;
    element.checked = checked;
    element.dispatchEvent(new Event('input', { bubbles: true }));
    element.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
}

// The host adds the job id after a checkpoint file once the task runner owns the run; the form's
// own list is what comes before it.
function formArgs(run) {
  const args = run.args.slice();
  const at = args.indexOf('--checkpoint-task-id');
  if (at >= 0) args.splice(at, 2);
  return args;
}

async function answerDialog(page, button, expectTitle) {
  const dialog = page.locator('.feedback-dialog');
  await dialog.waitFor();
  const title = await dialog.locator('h2').textContent();
  if (expectTitle) assert.equal(title, expectTitle);
  const message = await dialog.locator('.feedback-dialog-message').textContent();
  // The next dialog may open as soon as this one closes: wait for this one by its id.
  const id = await dialog.getAttribute('id');
  await dialog.getByRole('button', { name: button }).evaluate((element) => element.click());
  await page.locator(`[id="${id}"]`).waitFor({ state: 'detached' });
  return { title, message };
}

// The host has answered the run once it is counted; the page ends it (history, report, the
// running lock) a moment later, and no view opens before that.
async function runCount(host, count, page = null) {
  await h.waitFor(() => host.runs.length >= count, { message: `${count} runs`, timeout: 30000 });
  if (page) await h.waitFor(() => page.evaluate(() => !isRunning), { message: `run ${count} ended`, timeout: 30000 });
  return host.runs[count - 1];
}

// ---- Platform centre -----------------------------------------------------------------------

test('platform centre: fixed order, unknown keys by name, one card a platform', async () => {
  await withPage(async (page) => {
    await open(page, 'platform-center');
    assert.equal(await page.locator('#tool-title').textContent(), '平台中心');
    const names = await page.locator('.platform-card h4').allTextContents();
    assert.deepEqual(names.slice(0, 5), ['飞书', '语雀', '知识星球', '印象笔记', 'Notion']);
    assert.equal(names[names.length - 1], '还没有你需要的平台？');
    const keys = await page.locator('.platform-card [data-platform-key]').evaluateAll((buttons) =>
      buttons.map((button) => button.getAttribute('data-platform-key')));
    assert.deepEqual(keys.slice(0, 5), ['feishu', 'yuque', 'zsxq', 'yinxiang', 'notion']);
    const rest = keys.slice(5);
    const restNames = await page.evaluate((list) => list.map((key) => findPlatformGroup(key).name), rest);
    assert.deepEqual(restNames, restNames.slice().sort(new Intl.Collator('zh-Hans-CN').compare), 'outside the order by name');
    assert.ok(rest.includes('zzz-key') && rest.includes('fixture-forms'));
    const zsxq = page.locator('.platform-card[data-platform-card="zsxq"]');
    assert.equal(await zsxq.locator('.platform-count').textContent(), '2 个操作');
    assert.equal(await zsxq.locator('.platform-description').textContent(), '支持 Group 帖子按数量导出，也支持专栏目录按章节导出。');
    const outside = page.locator('.platform-card[data-platform-card="zzz-key"]');
    assert.equal(await outside.locator('h4').textContent(), '阿尔法平台', 'the first provider\'s name');
    assert.equal(await outside.locator('.platform-mark').textContent(), '阿');
    assert.equal(await page.locator('.view-kicker').first().textContent(), `${keys.length} 个平台已经就绪`);
    assert.deepEqual(await page.locator('.platform-discovery-card button').allTextContents(), ['去插件中心找更多平台']);

    await zsxq.getByRole('button', { name: /查看操作/ }).click();
    assert.equal(await page.evaluate(() => currentTool), 'platform:zsxq');
    assert.equal(await page.locator('#tool-title').textContent(), '知识星球');
    assert.equal(await page.locator('.provider-action-card').count(), 2);
    await page.locator('[data-open-provider="zsxq-group"]').click();
    assert.equal(await page.evaluate(() => currentTool), 'zsxq-group');
    const switcher = page.locator('.provider-mode-switcher');
    assert.equal(await switcher.locator('strong').textContent(), '知识星球');
    assert.equal(await switcher.locator('.provider-mode-button.active').getAttribute('data-open-provider'), 'zsxq-group');
    assert.equal(await switcher.locator('.provider-mode-button').count(), 2);
    await open(page, 'feishu-export');
    assert.equal(await page.locator('.provider-mode-switcher').count(), 0, 'a platform of one provider has no switcher');
  });
});

test('platform page and provider view: unknown keys and ids', async () => {
  await withPage(async (page) => {
    assert.equal(await page.evaluate(() => switchTool('platform:nope')), true);
    assert.equal(await page.evaluate(() => currentTool), 'platform-center');
    assert.deepEqual(await logs(page, 'error'), ['未找到平台：nope']);
    assert.equal(await page.evaluate(() => switchTool('nope-provider')), false);
    assert.deepEqual(await logs(page, 'error'), ['未找到平台：nope', '未找到这个平台：nope-provider']);
  });
});

// ---- Manifest forms ------------------------------------------------------------------------

const DEFAULT_OUTPUT = '/home/tester/.local/share/morvek/exports/fixture';

// Each row: the values typed (by field name; a boolean ticks a checkbox), the action clicked,
// and the arguments the run receives, or the message shown at the field and no run.
// The scan comes last among the runs: its table of contents stays loaded, and the actions after
// it carry the selection.
const MANIFEST_CASES = [
  { name: 'export with every field', action: '开始导出',
    values: { source_url: 'https://docs.test/a', api_token: 'tok-1', count: '5', note: '备注', output: '/out/', mode: 'fast',
      extra: 'x1', only_export: 'o' },
    args: ['--url', 'https://docs.test/a', '--token', 'tok-1', '--count', '5', '--note', '备注', '--output', '/out/',
      '--images', '3', '--mode', 'fast', 'x1', '--only', 'o', '--checkpoint-file', '/out/.morvek/checkpoint.sqlite', '--resume'] },
  { name: 'an unticked checkbox gives its false argument; the default output folder', action: '开始导出',
    values: { source_url: 'https://docs.test/b', with_images: false },
    args: ['--url', 'https://docs.test/b', '--output', DEFAULT_OUTPUT, '--no-images', '--mode', 'full',
      '--checkpoint-file', `${DEFAULT_OUTPUT}/.morvek/checkpoint.sqlite`, '--resume'] },
  { name: 'a login action leaves out the output field', action: '登录',
    values: { source_url: 'https://docs.test/d', extra: 'x3' },
    args: ['--login', '--url', 'https://docs.test/d', '--images', '3', '--mode', 'full', 'x3'] },
  { name: 'a scan action leaves out the output field and the fields not meant for it', action: '读取目录',
    values: { source_url: 'https://docs.test/c', extra: 'x2', only_export: 'o' },
    args: ['--scan-toc', '--url', 'https://docs.test/c', '--images', '3', '--mode', 'full'] },
  { name: 'a required field left empty', action: '开始导出', values: {}, error: ['source_url', '请填写：文档地址'] },
  { name: 'text in a number field', action: '开始导出', values: { source_url: 'https://docs.test/e' }, typeCount: '1e',
    error: ['count', '数量必须是数字'] },
  { name: 'below the minimum', action: '开始导出', values: { source_url: 'https://docs.test/f', count: '0' },
    error: ['count', '数量不能小于 1'] },
  { name: 'above the maximum', action: '开始导出', values: { source_url: 'https://docs.test/g', count: '1001' },
    error: ['count', '数量不能大于 1000'] },
];

async function fillManifest(page, values) {
  for (const [name, value] of Object.entries(values)) {
    const input = page.locator(`#form-manifest-field-${name}`);
    if (typeof value === 'boolean') await setChecked(input, value);
    else if (await input.evaluate((element) => element.tagName === 'SELECT')) await input.selectOption(value);
    else await input.fill(value);
  }
}

test('manifest form: the argument list of each action', async () => {
  await withPage(async (page, host) => {
    for (const row of MANIFEST_CASES) {
      await openFresh(page, 'form-manifest');
      await fillManifest(page, row.values);
      if (row.typeCount) {
        await page.locator('#form-manifest-field-count').fill('');
        await page.locator('#form-manifest-field-count').pressSequentially(row.typeCount);
      }
      const before = host.runs.length;
      await page.locator('.action-section').getByRole('button', { name: row.action, exact: true }).click();
      if (row.error) {
        const [field, message] = row.error;
        const line = page.locator(`#form-manifest-field-${field}-error`);
        await line.waitFor();
        assert.equal(await line.textContent(), message, row.name);
        assert.equal(await page.locator(`#form-manifest-field-${field}`).getAttribute('aria-invalid'), 'true');
        assert.equal(await page.evaluate(() => document.activeElement.id), `form-manifest-field-${field}`);
        await new Promise((resolve) => setTimeout(resolve, 100));
        assert.equal(host.runs.length, before, `${row.name}: no run`);
      } else {
        const run = await runCount(host, before + 1, page);
        assert.deepEqual(formArgs(run), row.args, row.name);
        assert.equal(run.command, 'provider:form-manifest:record.py');
      }
    }
  });
});

test('manifest form: a fixed error clears itself; updates after an action; notice and guide markup', async () => {
  await withPage(async (page, host) => {
    await open(page, 'form-manifest');
    await page.locator('.action-section').getByRole('button', { name: '开始导出', exact: true }).click();
    const line = page.locator('#form-manifest-field-source_url-error');
    await line.waitFor();
    await page.locator('#form-manifest-field-source_url').fill('https://docs.test/x');
    assert.equal(await line.isHidden(), true, 'a valid value clears the error');
    assert.equal(await page.locator('#form-manifest-field-source_url').getAttribute('aria-invalid'), null);

    await page.locator('.action-section').getByRole('button', { name: '刷新模式' }).click();
    await runCount(host, 1, page);
    await h.waitFor(() => page.evaluate(() => document.getElementById('form-manifest-field-note').value === '已刷新'),
      { message: 'updates applied' });
    const options = await page.locator('#form-manifest-field-mode option').evaluateAll((list) =>
      list.map((option) => [option.value, option.textContent]));
    assert.deepEqual(options, [['', '选择模式'], ['quick', '快速'], ['deep', '深入']]);
    assert.equal(await page.locator('#form-manifest-field-with_images').isChecked(), false, 'a falsy value unticks');
    assert.equal(await page.locator('.field-notice').count(), 1);
    assert.equal(await page.locator('.action-section button.btn-secondary', { hasText: '刷新模式' }).count(), 1,
      'a side action is shown as secondary');
    assert.equal(await page.locator('.action-section button.btn-primary', { hasText: '开始导出' }).count(), 1);
    assert.equal(await page.locator('#form-manifest-login-done').isHidden(), true);
    assert.equal(await page.locator('#form-manifest-field-api_token').getAttribute('data-draft-sensitive'), 'true');
  });
});

test('table of contents: read by the scan action, a tree, folder clicks and the selection arguments', async () => {
  await withPage(async (page, host) => {
    await open(page, 'form-manifest');
    const section = page.locator('.toc-section');
    assert.equal(await section.locator('.toc-status').textContent(), '目录：未读取，未读取时默认处理全部。');
    await section.getByRole('button', { name: '全选' }).click();
    assert.equal(await page.locator('.feedback-toast-message').last().textContent(), '请先点击“读取目录”。');
    await page.locator('#form-manifest-field-source_url').fill('https://docs.test/toc');
    await page.locator('.action-section').getByRole('button', { name: '读取目录' }).click();
    await runCount(host, 1, page);
    await h.waitFor(() => section.locator('.toc-node').count().then((count) => count === 4), { message: 'tree drawn' });
    assert.equal(await section.locator('.toc-status').textContent(), '目录：共 3 篇，已选择 3 篇');
    const rows = await section.locator('.toc-node').evaluateAll((nodes) => nodes.map((node) => [
      node.querySelector('.toc-title').textContent, node.dataset.tocDepth, node.getAttribute('aria-checked'),
      node.style.getPropertyValue('--toc-indent')]));
    assert.deepEqual(rows, [['文件夹 A', '0', 'true', '0px'], ['文档一', '1', 'true', '40px'], ['文档二', '1', 'true', '40px'],
      ['文档三', '0', 'true', '0px']]);
    const folder = section.locator('[data-toc-node="form-manifest:folder-a"]');
    assert.equal(await folder.locator('.toc-count').textContent(), '2/2');
    await folder.click();
    assert.equal(await section.locator('.toc-status').textContent(), '目录：共 3 篇，已选择 1 篇');
    assert.equal(await folder.getAttribute('aria-checked'), 'false');
    await section.locator('[data-toc-node="form-manifest:doc-1"]').click();
    assert.equal(await folder.getAttribute('aria-checked'), 'mixed');
    await folder.click();
    assert.equal(await section.locator('.toc-status').textContent(), '目录：共 3 篇，已选择 3 篇', 'a partial folder selects all');
    await section.getByRole('button', { name: '反选' }).click();
    assert.equal(await section.locator('.toc-status').textContent(), '目录：共 3 篇，已选择 0 篇');

    await page.locator('.action-section').getByRole('button', { name: '开始导出', exact: true }).click();
    const toast = page.locator('.feedback-toast.error');
    await toast.waitFor();
    assert.equal(await toast.locator('.feedback-toast-title').textContent(), '参数检查失败');
    assert.equal(await toast.locator('.feedback-toast-message').textContent(),
      '目录已读取，但没有选择任何文档。请至少勾选一篇，或重新读取目录。');
    assert.equal(host.runs.length, 1, 'refused before any run');

    await section.locator('[data-toc-node="form-manifest:doc-3"]').click();
    await section.locator('[data-toc-node="form-manifest:doc-1"]').click();
    await page.locator('.action-section').getByRole('button', { name: '开始导出', exact: true }).click();
    const run = await runCount(host, 2, page);
    assert.deepEqual(formArgs(run), ['--url', 'https://docs.test/toc', '--output', DEFAULT_OUTPUT, '--images', '3', '--mode', 'full',
      '--doc-id', 'd3', '--doc-id', 'd1', '--checkpoint-file', `${DEFAULT_OUTPUT}/.morvek/checkpoint.sqlite`, '--resume']);

    await open(page, 'platform-center');
    await open(page, 'form-manifest');
    assert.equal(await page.locator('.toc-status').textContent(), '目录：共 3 篇，已选择 2 篇', 'the selection survives the view');
  });
});

// A tree with a nested folder, a folder without documents and one document id under two
// folders, so that a toggle reaches rows outside the clicked node's own branch.
const TOC_FIXTURE = [
  { nodeId: 'a', title: 'A', selectable: false },
  { nodeId: 'd1', exportId: 'x1', title: 'd1', parentNodeId: 'a' },
  { nodeId: 'b', title: 'B', selectable: false, parentNodeId: 'a' },
  { nodeId: 'd2', exportId: 'x2', title: 'd2', parentNodeId: 'b' },
  { nodeId: 'd3', exportId: 'x3', title: 'd3', parentNodeId: 'b' },
  { nodeId: 'd4', exportId: 'x4', title: 'd4' },
  { nodeId: 'e', title: 'E', selectable: false },
  { nodeId: 'c', title: 'C', selectable: false },
  { nodeId: 'd5', exportId: 'x1', title: 'd5', parentNodeId: 'c' },
  { nodeId: 'd6', exportId: 'x6', title: 'd6', parentNodeId: 'c' },
];

// Rows as "title box count": ✓ checked, ~ partial, · empty.
const TOC_STEPS = [
  { click: null, status: 5, args: ['x1', 'x2', 'x3', 'x4', 'x6'],
    rows: 'A✓3/3 d1✓ B✓2/2 d2✓ d3✓ d4✓ E·无可导出文档 C✓2/2 d5✓ d6✓' },
  { click: 'b', status: 3, args: ['x1', 'x4', 'x6'],
    rows: 'A~1/3 d1✓ B·0/2 d2· d3· d4✓ E·无可导出文档 C✓2/2 d5✓ d6✓' },
  { click: 'd1', status: 2, args: ['x4', 'x6'],
    rows: 'A·0/3 d1· B·0/2 d2· d3· d4✓ E·无可导出文档 C~1/2 d5· d6✓' },
  { click: 'c', status: 3, args: ['x4', 'x6', 'x1'],
    rows: 'A~1/3 d1✓ B·0/2 d2· d3· d4✓ E·无可导出文档 C✓2/2 d5✓ d6✓' },
  { click: '反选', status: 2, args: ['x2', 'x3'],
    rows: 'A~2/3 d1· B✓2/2 d2✓ d3✓ d4· E·无可导出文档 C·0/2 d5· d6·' },
  { click: 'd2', status: 1, args: ['x3'],
    rows: 'A~1/3 d1· B~1/2 d2· d3✓ d4· E·无可导出文档 C·0/2 d5· d6·' },
  { click: '全不选', status: 0, args: null,
    rows: 'A·0/3 d1· B·0/2 d2· d3· d4· E·无可导出文档 C·0/2 d5· d6·' },
  { click: '全选', status: 5, args: ['x1', 'x2', 'x3', 'x4', 'x6'],
    rows: 'A✓3/3 d1✓ B✓2/2 d2✓ d3✓ d4✓ E·无可导出文档 C✓2/2 d5✓ d6✓' },
];

async function loadToc(page, nodes) {
  await page.evaluate((list) => { loadTocState(TOOLS['form-manifest'], { nodes: list }); }, nodes);
}

test('table of contents: node, folder and bulk clicks update the rows they change in place, with their counts', async () => {
  await withPage(async (page) => {
    await open(page, 'form-manifest');
    await loadToc(page, TOC_FIXTURE);
    const section = page.locator('.toc-section');
    await page.evaluate(() => { window.__tocRows = Array.from(document.querySelectorAll('.toc-list .toc-node')); });
    for (const step of TOC_STEPS) {
      const label = `after ${step.click || 'loading'}`;
      if (TOC_FIXTURE.some((node) => node.nodeId === step.click)) {
        await section.locator(`[data-toc-node="form-manifest:${step.click}"]`).click();
      } else if (step.click) {
        await section.getByRole('button', { name: step.click, exact: true }).click();
      }
      const seen = await page.evaluate(() => {
        const rows = Array.from(document.querySelectorAll('.toc-list .toc-node'));
        const box = { true: '✓', mixed: '~', false: '·' };
        let args = null;
        try {
          args = selectedTocArgs(TOOLS['form-manifest']).filter((_, index) => index % 2 === 1);
        } catch (_) { /* an empty selection refuses to build arguments */ }
        return {
          status: document.querySelector('.toc-status').textContent,
          rows: rows.map((row) => {
            const check = row.querySelector('.toc-check');
            const mark = row.getAttribute('aria-checked');
            if (!check.classList.contains(`is-${{ true: 'checked', mixed: 'partial', false: 'empty' }[mark]}`)) return 'box disagrees';
            return `${row.querySelector('.toc-title').textContent}${box[mark]}${(row.querySelector('.toc-count') || {}).textContent || ''}`;
          }).join(' '),
          sameElements: rows.length === window.__tocRows.length && rows.every((row, index) => row === window.__tocRows[index]),
          args,
        };
      });
      assert.deepEqual(seen, { status: `目录：共 5 篇，已选择 ${step.status} 篇`, rows: step.rows, sameElements: true, args: step.args },
        label);
    }
    assert.equal(await section.locator('[data-toc-node="form-manifest:e"]').isDisabled(), true, 'a folder without documents');

    // Coming back to the view draws the tree again from the selection the state kept.
    await open(page, 'platform-center');
    await open(page, 'form-manifest');
    assert.equal(await page.locator('.toc-status').textContent(), '目录：共 5 篇，已选择 5 篇');
    await page.locator('[data-toc-node="form-manifest:b"]').click();
    assert.equal(await page.locator('[data-toc-node="form-manifest:a"] .toc-count').textContent(), '1/3');
  });
});

// Four levels, a folder without documents, a document with documents under it, and two
// documents listed in two folders each (x-a, x-c): the counts of every row after each click
// are checked against a model of the selection kept here.
const TOC_NESTED = [
  { nodeId: 'R1', title: 'R1', selectable: false },
  { nodeId: 'F1', title: 'F1', selectable: false, parentNodeId: 'R1' },
  { nodeId: 'G1', title: 'G1', selectable: false, parentNodeId: 'F1' },
  { nodeId: 'a', exportId: 'x-a', title: 'a', parentNodeId: 'G1' },
  { nodeId: 'b', exportId: 'x-b', title: 'b', parentNodeId: 'G1' },
  { nodeId: 'c', exportId: 'x-c', title: 'c', parentNodeId: 'F1' },
  { nodeId: 'H', title: 'H', selectable: false, parentNodeId: 'F1' },
  { nodeId: 'd', exportId: 'x-d', title: 'd', parentNodeId: 'R1' },
  { nodeId: 'F2', title: 'F2', selectable: false, parentNodeId: 'R1' },
  { nodeId: 'e', exportId: 'x-e', title: 'e', parentNodeId: 'F2' },
  { nodeId: 'a2', exportId: 'x-a', title: 'a2', parentNodeId: 'F2' },
  { nodeId: 'R2', title: 'R2', selectable: false },
  { nodeId: 'f', exportId: 'x-f', title: 'f', parentNodeId: 'R2' },
  { nodeId: 'G2', title: 'G2', selectable: false, parentNodeId: 'R2' },
  { nodeId: 'c2', exportId: 'x-c', title: 'c2', parentNodeId: 'G2' },
  { nodeId: 's', exportId: 'x-s', title: 's', parentNodeId: 'G2' },
  { nodeId: 't', exportId: 'x-t', title: 't', parentNodeId: 's' },
  { nodeId: 'h', exportId: 'x-h', title: 'h' },
];
const TOC_NESTED_CLICKS = ['G1', '反选', 'a', 'c2', 'R1', '反选', 's', 'F2', 't', '全选', 'a2', '反选', 'R2', 'b', '全不选', 'G2', '反选'];

// The rows as the page should draw them ("title box count", as above) for a selection, worked
// out from the node list alone.
function tocNestedModel(selected) {
  const children = (id) => TOC_NESTED.filter((node) => (node.parentNodeId || '') === id);
  const rows = [];
  const walk = (node) => {
    const start = rows.length;
    rows.push(null);
    const docs = node.exportId ? [node.exportId] : [];
    for (const child of children(node.nodeId)) docs.push(...walk(child));
    const chosen = docs.filter((id) => selected.has(id)).length;
    const box = docs.length > 0 && chosen === docs.length ? '✓' : (chosen > 0 ? '~' : '·');
    const count = node.exportId ? '' : (docs.length > 0 ? `${chosen}/${docs.length}` : '无可导出文档');
    rows[start] = `${node.title}${box}${count}`;
    return docs;
  };
  const all = [];
  for (const root of children('')) all.push(...walk(root));
  return { rows: rows.join(' '), all: [...new Set(all)] };
}

function tocNestedClick(selected, click) {
  const { all } = tocNestedModel(selected);
  if (click === '全选') return new Set(all);
  if (click === '全不选') return new Set();
  if (click === '反选') return new Set(all.filter((id) => !selected.has(id)));
  const under = [];
  const collect = (id) => {
    const node = TOC_NESTED.find((item) => item.nodeId === id);
    if (node.exportId) under.push(node.exportId);
    TOC_NESTED.filter((item) => item.parentNodeId === id).forEach((child) => collect(child.nodeId));
  };
  collect(click);
  const next = new Set(selected);
  const allChosen = under.every((id) => next.has(id));
  for (const id of under) {
    if (allChosen) next.delete(id);
    else next.add(id);
  }
  return next;
}

test('table of contents: every row\'s box and count follow clicks and "反选" across nested folders and documents listed twice', async () => {
  await withPage(async (page) => {
    await open(page, 'form-manifest');
    await loadToc(page, TOC_NESTED);
    const section = page.locator('.toc-section');
    let selected = new Set(tocNestedModel(new Set()).all);
    for (const [step, click] of TOC_NESTED_CLICKS.entries()) {
      if (TOC_NESTED.some((node) => node.nodeId === click)) {
        await section.locator(`[data-toc-node="form-manifest:${click}"]`).click();
      } else {
        await section.getByRole('button', { name: click, exact: true }).click();
      }
      selected = tocNestedClick(selected, click);
      const seen = await page.evaluate(() => {
        const box = { true: '✓', mixed: '~', false: '·' };
        let args = [];
        try {
          args = selectedTocArgs(TOOLS['form-manifest']).filter((_, index) => index % 2 === 1);
        } catch (_) { /* an empty selection refuses to build arguments */ }
        return {
          status: document.querySelector('.toc-status').textContent,
          rows: Array.from(document.querySelectorAll('.toc-list .toc-node'), (row) => `${row.querySelector('.toc-title').textContent}` +
            `${box[row.getAttribute('aria-checked')]}${(row.querySelector('.toc-count') || {}).textContent || ''}`).join(' '),
          args,
        };
      });
      const model = tocNestedModel(selected);
      assert.deepEqual(seen, { status: `目录：共 ${model.all.length} 篇，已选择 ${selected.size} 篇`, rows: model.rows, args: [...selected] },
        `step ${step + 1}: ${click}`);
    }
  });
});

// 40 folders of 49 documents: 2,000 rows, far more than the list shows at once.
const TOC_FOLDERS = 40;
const TOC_FOLDER_DOCUMENTS = 49;
const TOC_LONG = Array.from({ length: TOC_FOLDERS }, (_, folder) => [
  { nodeId: `f${folder}`, title: `文件夹 ${folder}`, selectable: false },
  ...Array.from({ length: TOC_FOLDER_DOCUMENTS }, (_, doc) => ({ nodeId: `f${folder}-${doc}`, exportId: `x${folder}-${doc}`,
    title: `文档 ${folder}-${doc}`, parentNodeId: `f${folder}` })),
]).flat();

// What the page shows of a long list: the rows in the document in their order, whether they
// are the elements seen before, the status, the selected ids, and the row that holds the focus.
function tocLongView() {
  const rows = Array.from(document.querySelectorAll('.toc-list .toc-node'));
  const seen = window.__tocSeen || new Set();
  let args = null;
  try {
    args = selectedTocArgs(TOOLS['form-manifest']).filter((_, index) => index % 2 === 1);
  } catch (_) { /* an empty selection refuses to build arguments */ }
  const view = {
    ids: rows.map((row) => row.dataset.tocNode.replace('form-manifest:', '')),
    kept: rows.filter((row) => seen.has(row)).length,
    status: document.querySelector('.toc-status').textContent,
    args,
    focused: document.activeElement && document.activeElement.dataset ? document.activeElement.dataset.tocNode || null : null,
  };
  window.__tocSeen = new Set(rows);
  return view;
}

const tocFolderIds = (folder) => Array.from({ length: TOC_FOLDER_DOCUMENTS }, (_, doc) => `x${folder}-${doc}`);

test('table of contents: a long list keeps only the rows near its window in the document, and what it draws agrees with the whole selection', async () => {
  await withPage(async (page) => {
    await open(page, 'form-manifest');
    await loadToc(page, TOC_LONG);
    const list = page.locator('.toc-list');
    const view = () => page.evaluate(`(${tocLongView.toString()})()`);
    const inOrder = (ids) => ids.every((id, at) => at === 0 ||
      TOC_LONG.findIndex((node) => node.nodeId === ids[at - 1]) < TOC_LONG.findIndex((node) => node.nodeId === id));
    const scrollTo = (share) => list.evaluate((element, part) => { element.scrollTop = element.scrollHeight * part; }, share);

    const top = await view();
    assert.ok(top.ids.length >= 10 && top.ids.length <= 80, `${top.ids.length} rows drawn of ${TOC_LONG.length}`);
    assert.equal(top.ids[0], 'f0');
    const overlaps = await list.evaluate((element) => {
      const boxes = Array.from(element.querySelectorAll('.toc-node'), (row) => row.getBoundingClientRect());
      return boxes.filter((box, at) => at > 0 && box.top < boxes[at - 1].bottom).length;
    });
    assert.equal(overlaps, 0, 'rows stand one below the other');
    assert.equal(top.status, `目录：共 ${TOC_FOLDERS * TOC_FOLDER_DOCUMENTS} 篇，已选择 ${TOC_FOLDERS * TOC_FOLDER_DOCUMENTS} 篇`);

    // 反选 changes every row, drawn or not; the drawn ones stay the same elements.
    await page.getByRole('button', { name: '反选', exact: true }).click();
    const inverted = await view();
    assert.deepEqual(inverted, { ...top, kept: top.ids.length, status: `目录：共 ${TOC_FOLDERS * TOC_FOLDER_DOCUMENTS} 篇，已选择 0 篇`,
      args: null });
    assert.equal(await page.locator('[data-toc-node="form-manifest:f0"] .toc-count').textContent(), `0/${TOC_FOLDER_DOCUMENTS}`);

    // A folder far down, clicked once the list has scrolled to it, is drawn and counted as the
    // rest of the selection has it.
    await scrollTo(30 / TOC_FOLDERS);
    const folder = page.locator('[data-toc-node="form-manifest:f30"]');
    await folder.click();
    const far = await view();
    assert.ok(far.ids.length <= 80 && !far.ids.includes('f0') && inOrder(far.ids), far.ids.join(' '));
    assert.deepEqual([far.status, far.args], [`目录：共 ${TOC_FOLDERS * TOC_FOLDER_DOCUMENTS} 篇，已选择 ${TOC_FOLDER_DOCUMENTS} 篇`,
      tocFolderIds(30)]);
    assert.equal(await folder.getAttribute('aria-checked'), 'true');
    assert.equal(await folder.locator('.toc-count').textContent(), `${TOC_FOLDER_DOCUMENTS}/${TOC_FOLDER_DOCUMENTS}`);
    assert.equal(await page.locator('[data-toc-node="form-manifest:f30-20"]').getAttribute('aria-checked'), 'true');

    // 反选 again covers the rows that are not drawn: back at the top, they show it.
    await page.getByRole('button', { name: '反选', exact: true }).click();
    const all = TOC_LONG.filter((node) => node.exportId).map((node) => node.exportId);
    assert.deepEqual((await view()).args, all.filter((id) => !id.startsWith('x30-')));
    await scrollTo(0);
    const first = page.locator('[data-toc-node="form-manifest:f0"]');
    assert.equal(await first.getAttribute('aria-checked'), 'true');
    assert.equal(await first.locator('.toc-count').textContent(), `${TOC_FOLDER_DOCUMENTS}/${TOC_FOLDER_DOCUMENTS}`);
    assert.equal(await page.locator('.toc-status').textContent(),
      `目录：共 ${TOC_FOLDERS * TOC_FOLDER_DOCUMENTS} 篇，已选择 ${(TOC_FOLDERS - 1) * TOC_FOLDER_DOCUMENTS} 篇`);

    // The keyboard: Tab walks row after row past the drawn ones, each scrolled into the list's
    // view; a focused row scrolled far away stays in the document and keeps the focus.
    await page.locator('[data-toc-node="form-manifest:f0-3"]').focus();
    for (let step = 0; step < 60; step += 1) {
      await page.keyboard.press('Tab');
      await page.evaluate(() => new Promise((resolve) => { requestAnimationFrame(() => setTimeout(resolve, 0)); }));
    }
    const walked = await view();
    assert.equal(walked.focused, 'form-manifest:f1-13', 'f0-3, 45 more documents, f1 and 13 of its documents');
    const shown = await page.locator('[data-toc-node="form-manifest:f1-13"]').evaluate((row) => {
      const frame = row.closest('.toc-list').getBoundingClientRect();
      const box = row.getBoundingClientRect();
      return box.top >= frame.top && box.bottom <= frame.bottom;
    });
    assert.equal(shown, true, 'the focused row is in the list\'s view');
    await scrollTo(0.9);
    await page.locator(`[data-toc-node="form-manifest:f36"]`).waitFor();
    const away = await view();
    assert.ok(away.ids.length <= 81 && inOrder(away.ids), away.ids.join(' '));
    assert.equal(away.focused, 'form-manifest:f1-13');
    assert.equal(away.ids[0], 'f1-13', 'the focused row stays in its place in the order');
    await page.keyboard.press('Space');
    assert.equal(await page.locator('.toc-status').textContent(),
      `目录：共 ${TOC_FOLDERS * TOC_FOLDER_DOCUMENTS} 篇，已选择 ${(TOC_FOLDERS - 1) * TOC_FOLDER_DOCUMENTS - 1} 篇`);

    // Coming back to the view, the list opens at its top with the selection the state kept.
    await open(page, 'platform-center');
    await open(page, 'form-manifest');
    const again = await view();
    assert.deepEqual([again.ids.slice(0, 2), await list.evaluate((element) => element.scrollTop), again.args.length],
      [['f0', 'f0-0'], 0, (TOC_FOLDERS - 1) * TOC_FOLDER_DOCUMENTS - 1]);
  });
});

test('table of contents: the indent stops growing past a depth, so a node 5,000 levels down stays in the list', async () => {
  const depth = 5000;
  const chain = Array.from({ length: depth }, (_, index) => ({ nodeId: `n${index}`, exportId: `x${index}`, title: `第 ${index} 层`,
    parentNodeId: index > 0 ? `n${index - 1}` : '' }));
  await withPage(async (page) => {
    await open(page, 'form-manifest');
    await loadToc(page, chain);
    const indentAt = (levels) => page.evaluate((wanted) => wanted.map((level) => {
      const row = document.querySelector(`[data-toc-node="form-manifest:n${level}"]`);
      return [level, row.dataset.tocDepth, row.style.getPropertyValue('--toc-indent')];
    }), levels);
    assert.deepEqual(await indentAt([0, 1, 9, 10, 11]), [[0, '0', '0px'], [1, '1', '40px'], [9, '9', '360px'], [10, '10', '400px'],
      [11, '11', '400px']]);
    await page.evaluate(() => { const list = document.querySelector('.toc-list'); list.scrollTop = list.scrollHeight; });
    const deepest = page.locator(`[data-toc-node="form-manifest:n${depth - 1}"]`);
    await deepest.waitFor();
    assert.deepEqual(await indentAt([depth - 1]), [[depth - 1, String(depth - 1), '400px']]);
    for (const width of [1180, 700]) {
      await page.setViewportSize({ width, height: 780 });
      const titleShown = await deepest.evaluate((row) => {
        const frame = row.closest('.toc-list').getBoundingClientRect();
        const title = row.querySelector('.toc-title').getBoundingClientRect();
        return Math.min(title.right, frame.right) - Math.max(title.left, frame.left);
      });
      assert.ok(titleShown >= 120, `the deepest title shows ${titleShown} px at ${width} px`);
    }
    await page.evaluate(() => { document.querySelector('.toc-list').scrollTop = 0; });
    await page.locator('[data-toc-node="form-manifest:n0"]').click();
    assert.equal(await page.locator('.toc-status').textContent(), '目录：共 5000 篇，已选择 0 篇');
    await page.evaluate(() => { const list = document.querySelector('.toc-list'); list.scrollTop = list.scrollHeight; });
    assert.equal(await deepest.getAttribute('aria-checked'), 'false');

    // The node model walks the tree without recursion: a far deeper chain neither overflows the stack.
    const far = await page.evaluate((levels) => {
      const nodes = Array.from({ length: levels }, (_, index) => ({ nodeId: `n${index}`, exportId: `x${index}`, selectable: true,
        parentNodeId: index > 0 ? `n${index - 1}` : '' }));
      const roots = MorvekTocTree.buildTree(nodes);
      const ids = MorvekTocTree.exportIdsUnder(roots[0]);
      return [roots.length, ids.length, ids[1], ids[levels - 1]];
    }, 100000);
    assert.deepEqual(far, [1, 100000, 'x1', 'x99999']);
  });
});

// ---- Template and generic forms ------------------------------------------------------------

const ZSXQ_DEFAULT = ['--url', 'https://wx.zsxq.com/group/1', '--incremental', '--auto-output-folder', '--request-delay', '3',
  '--request-jitter', '1', '--progress-every', '1', '--max-depth', '0', '--follow-link-scope', 'none', '--group-scope', 'all',
  '--limit', '50', '--long-sleep-after', '12', '--long-sleep-every', '12', '--long-sleep-min', '180', '--long-sleep-max', '240'];

// Each row: a provider, the inputs set (by suffix; a boolean ticks), and the arguments of the
// export, or the error toast and no run; `confirm` names a dialog answered with its button.
const TEMPLATE_CASES = [
  { name: 'zsxq group defaults', provider: 'zsxq-group', set: { url: 'https://wx.zsxq.com/group/1' }, args: ZSXQ_DEFAULT },
  { name: 'related links unticked always send depth 0 and no scope', provider: 'zsxq-group',
    set: { url: 'https://wx.zsxq.com/group/1', 'max-depth': '5', 'follow-link-scope': 'all' }, args: ZSXQ_DEFAULT },
  { name: 'a short delay becomes 1, an empty jitter sends nothing, no auto folder', provider: 'zsxq-group',
    set: { url: 'https://wx.zsxq.com/group/1', delay: '0.3', jitter: '', 'auto-output-folder': false, incremental: false },
    args: ['--url', 'https://wx.zsxq.com/group/1', '--flat-output', '--request-delay', '1', '--progress-every', '1',
      '--max-depth', '0', '--follow-link-scope', 'none', '--group-scope', 'all', '--limit', '50', '--long-sleep-after', '12',
      '--long-sleep-every', '12', '--long-sleep-min', '180', '--long-sleep-max', '240'] },
  { name: 'related links followed one level', provider: 'zsxq-group',
    set: { url: 'https://wx.zsxq.com/group/1', 'follow-related-links': true, 'group-scope': 'digests', limit: '1000',
      'long-sleep-min': '', 'include-comments': true, 'download-files': true },
    args: ['--url', 'https://wx.zsxq.com/group/1', '--incremental', '--auto-output-folder', '--request-delay', '3',
      '--request-jitter', '1', '--progress-every', '1', '--max-depth', '1', '--follow-link-scope', 'articles',
      '--follow-group-links', '--group-scope', 'digests', '--limit', '1000', '--long-sleep-after', '12', '--long-sleep-every', '12',
      '--long-sleep-max', '240', '--include-comments', '--download-files'] },
  { name: '1001 posts ask for the high-risk confirmation', provider: 'zsxq-group',
    set: { url: 'https://wx.zsxq.com/group/1', limit: '1001' }, confirm: ['高风险批量导出确认', '继续导出'],
    args: ZSXQ_DEFAULT.map((item) => (item === '50' ? '1001' : item)) },
  { name: 'declining the high-risk confirmation runs nothing', provider: 'zsxq-group',
    set: { url: 'https://wx.zsxq.com/group/1', limit: '1001' }, confirm: ['高风险批量导出确认', '取消'] },
  { name: 'a deep recursion asks first', provider: 'zsxq-group',
    set: { url: 'https://wx.zsxq.com/group/1', 'follow-related-links': true, 'max-depth': '2' },
    confirm: ['确认递归抓取关联帖子', '继续递归导出'],
    args: ['--url', 'https://wx.zsxq.com/group/1', '--incremental', '--auto-output-folder', '--request-delay', '3',
      '--request-jitter', '1', '--progress-every', '1', '--max-depth', '2', '--follow-link-scope', 'articles',
      '--follow-group-links', '--group-scope', 'all', '--limit', '50', '--long-sleep-after', '12', '--long-sleep-every', '12',
      '--long-sleep-min', '180', '--long-sleep-max', '240'] },
  { name: 'a limit below one', provider: 'zsxq-group', set: { url: 'https://wx.zsxq.com/group/1', limit: '0' },
    error: ['导出参数检查失败', '知识星球 Group 单次导出数量至少为 1 条。'] },
  { name: 'a column address on the group page', provider: 'zsxq-group', set: { url: 'https://wx.zsxq.com/group/1/columns/2' },
    error: ['导出参数检查失败', '这是知识星球专栏 URL，请切换到“知识星球专栏导出”。'] },
  { name: 'a group address on the column page', provider: 'zsxq-column', set: { url: 'https://wx.zsxq.com/group/1' },
    error: ['导出参数检查失败', '这是知识星球 Group/帖子 URL，请切换到“知识星球 Group 帖子导出”。'] },
  { name: 'zsxq column', provider: 'zsxq-column', set: { url: 'https://wx.zsxq.com/group/1/columns/2', output: '/z' },
    args: ['--url', 'https://wx.zsxq.com/group/1/columns/2', '--output', '/z', '--incremental', '--request-delay', '2.5',
      '--request-jitter', '2.5', '--progress-every', '1', '--max-depth', '2', '--follow-link-scope', 'articles'] },
  { name: 'an empty address', provider: 'feishu-export', set: {}, error: ['导出参数检查失败', '请先填写 URL'] },
  { name: 'an export template without the auto folder field', provider: 'feishu-export',
    set: { url: 'https://x.feishu.cn/wiki/1', output: '/f' },
    args: ['--wiki-url', 'https://x.feishu.cn/wiki/1', '--output', '/f', '--incremental', '--request-delay', '0.8',
      '--request-jitter', '0.4', '--progress-every', '1'] },
  { name: 'yuque with a checkpoint and without attachments or sources', provider: 'yuque',
    set: { url: 'https://www.yuque.com/t/b', output: '/y\\', 'download-attachments': false, 'include-source': false },
    args: ['--url', 'https://www.yuque.com/t/b', '--output', '/y\\', '--incremental', '--request-delay', '0.8',
      '--request-jitter', '0.4', '--progress-every', '1', '--checkpoint-file', '/y/.morvek/checkpoint.sqlite', '--resume',
      '--skip-attachments', '--no-source'] },
  { name: 'the generic form', provider: 'form-generic', set: { url: 'https://g.test/1', output: '/g' },
    args: ['--url', 'https://g.test/1', '--output', '/g', '--incremental', '--request-delay', '2', '--request-jitter', '0.5',
      '--progress-every', '1'] },
  { name: 'a generic form without an address', provider: 'form-nourl', set: { output: '/n', incremental: false, delay: '' },
    args: ['--output', '/n', '--request-jitter', '0.5', '--progress-every', '1'] },
];

async function setToolInputs(page, provider, values) {
  for (const [suffix, value] of Object.entries(values)) {
    const input = page.locator(`#${provider}-${suffix}`);
    if (typeof value === 'boolean') {
      await setChecked(input, value);
    } else if (await input.evaluate((element) => element.tagName === 'SELECT')) {
      await input.evaluate((element) => element.closest('details') && (element.closest('details').open = true));
      await input.selectOption(value);
    } else {
      await input.evaluate((element, text) => { element.value = text; element.dispatchEvent(new Event('input', { bubbles: true })); }, value);
    }
  }
}

test('template and generic forms: the argument list of the export', async () => {
  await withPage(async (page, host) => {
    for (const row of TEMPLATE_CASES) {
      await openFresh(page, row.provider);
      await setToolInputs(page, row.provider, row.set);
      const before = host.runs.length;
      await page.locator(`#${row.provider}-export`).click();
      if (row.confirm) {
        const [title, button] = row.confirm;
        await answerDialog(page, button, title);
      }
      if (row.error) {
        const toast = page.locator('.feedback-toast.error').last();
        await toast.waitFor();
        assert.equal(await toast.locator('.feedback-toast-title').textContent(), row.error[0], row.name);
        assert.equal(await toast.locator('.feedback-toast-message').textContent(), row.error[1], row.name);
        await toast.locator('.feedback-toast-close').click();
      }
      if (row.args) {
        const run = await runCount(host, before + 1, page);
        assert.deepEqual(formArgs(run), row.args, row.name);
      } else {
        await new Promise((resolve) => setTimeout(resolve, 150));
        assert.equal(host.runs.length, before, `${row.name}: no run`);
      }
      assert.equal(await page.locator('.feedback-dialog').count(), 0, `${row.name}: no dialog left`);
    }
    const auto = await page.evaluate(() => {
      switchTool('feishu-export');
      const box = document.getElementById('feishu-export-auto-output-folder');
      return { hidden: box.closest('.form-row').hidden, disabled: box.disabled };
    });
    assert.deepEqual(auto, { hidden: true, disabled: true });
    assert.deepEqual(await page.evaluate(() => [zsxqSeconds('abc'), zsxqSeconds('0.3'), zsxqSeconds('4')]), ['2.5', '1', '4']);
  });
});

test('template forms: login hand-off, the Yinxiang password on standard input, open-dir and the scan button', async () => {
  const pending = h.deferred();
  await withPage(async (page, host) => {
    await open(page, 'zsxq-group');
    await page.locator('#zsxq-group-login').click();
    const toast = page.locator('.feedback-toast.warn').last();
    await toast.waitFor();
    assert.equal(await toast.locator('.feedback-toast-message').textContent(), '请先填写 URL。');
    await setToolInputs(page, 'zsxq-group', { url: 'https://wx.zsxq.com/group/1' });
    await page.locator('#zsxq-group-login').click();
    const login = await runCount(host, 1);
    assert.deepEqual(login.args, ['--url', 'https://wx.zsxq.com/group/1', '--login']);
    const done = page.locator('#zsxq-group-login-done');
    await done.waitFor();
    assert.equal(await done.textContent(), '我已完成登录，保存凭证');
    await done.click();
    await h.waitFor(() => host.calls('send_python_input').length === 1, { message: 'input sent' });
    assert.deepEqual(host.calls('send_python_input')[0].args, { text: '\n' });
    pending.resolve({ success: true, code: 0, data: {} });
    await h.waitFor(() => done.isHidden(), { message: 'hand-off hidden after the run' });

    await open(page, 'yinxiang');
    await setToolInputs(page, 'yinxiang', { username: 'reader@test', password: 'pw-secret' });
    await page.locator('#yinxiang-login').click();
    const sync = await runCount(host, 2);
    assert.deepEqual(sync.args, ['--init-auth', '--username', 'reader@test', '--password-stdin']);
    assert.equal(sync.options.stdinText, 'pw-secret\n');
    assert.ok(!JSON.stringify(sync.args).includes('pw-secret'));

    await open(page, 'feishu-export');
    await page.locator('#feishu-export-open-dir').click();
    const warn = page.locator('.feedback-toast.warn').last();
    await h.waitFor(() => warn.locator('.feedback-toast-message').textContent().then((text) => text === '请先指定输出目录。'),
      { message: 'open-dir notice' });
    assert.equal(host.calls('open_path').length, 0);

    await open(page, 'yuque');
    const actions = await page.locator('.action-section button:visible').allTextContents();
    assert.deepEqual(actions, ['登录并保存凭证', '读取目录', '开始导出', '停止', '打开目录']);
    assert.equal(await page.locator('.toc-status').textContent(), '目录：未读取，未读取时默认导出全部。');
    await setToolInputs(page, 'yuque', { url: 'https://www.yuque.com/t/b' });
    await page.locator('#yuque-scan-toc').click();
    const scan = await runCount(host, 3);
    assert.deepEqual(scan.args, ['--url', 'https://www.yuque.com/t/b', '--scan-toc', '--request-delay', '0.8', '--request-jitter', '0.4']);
    await h.waitFor(() => page.locator('.toc-node').count().then((count) => count === 4), { message: 'tree' });
  }, { handlers: {
    run_python_command: (() => {
      let first = true;
      return (args, self) => {
        self.runs.push(args);
        if (first) {
          first = false;
          return pending.promise;
        }
        return { success: true, code: 0, data: args.args.includes('--scan-toc') ? { nodes: [
          { nodeId: 'f', title: '夹', selectable: false }, { nodeId: 'a', exportId: 'a', parentNodeId: 'f', title: 'A' },
          { nodeId: 'b', exportId: 'b', parentNodeId: 'f', title: 'B' }, { nodeId: 'c', exportId: 'c', title: 'C' }] } : {} };
      };
    })(),
    send_python_input: () => ({ success: true }),
  } });
});

// A provider borrowing another's template gets the form under its own ids, and the behaviour
// keyed by the owner's id (yuque's attachment and source options) stays with the owner.
test('template forms: a borrowed template reads the borrower\'s own fields', async () => {
  await withPage(async (page, host) => {
    await open(page, 'my-notes');
    const ids = await page.locator('#content-area [id]').evaluateAll((elements) => elements.map((element) => element.id));
    assert.ok(ids.includes('my-notes-url') && ids.includes('my-notes-scan-toc'), ids.join(' '));
    assert.deepEqual(ids.filter((id) => id.startsWith('yuque-')), []);
    assert.equal(await page.locator('label[for="my-notes-url"]').count(), 1);
    assert.equal(await page.locator('[data-provider-form="my-notes"]').count(), 1);

    await setToolInputs(page, 'my-notes', { url: 'https://www.yuque.com/me/notes', output: '/m',
      'download-attachments': false, 'include-source': false });
    await page.locator('#my-notes-scan-toc').click();
    await answerDialog(page, '运行脚本', '确认运行本地插件脚本');
    const scan = await runCount(host, 1, page);
    assert.deepEqual(scan.args.slice(0, 3), ['--url', 'https://www.yuque.com/me/notes', '--scan-toc']);
    await h.waitFor(() => page.locator('.toc-node').count().then((count) => count === 4), { message: 'tree' });

    await page.locator('#my-notes-export').click();
    await answerDialog(page, '运行脚本', '确认运行本地插件脚本');
    const run = await runCount(host, 2, page);
    assert.deepEqual(formArgs(run), ['--url', 'https://www.yuque.com/me/notes', '--output', '/m', '--incremental',
      '--request-delay', '0.8', '--request-jitter', '0.4', '--progress-every', '1',
      '--doc-id', 'd1', '--doc-id', 'd2', '--doc-id', 'd3']);
  });
});

// ---- Confirmation, restored values and drafts ----------------------------------------------

test('confirmation: a user provider marked official asks before it runs; official built-in ones do not', async () => {
  await withPage(async (page, host) => {
    await open(page, 'user-official');
    assert.match(await page.locator('.provider-safety-notice').textContent(), /本地 Provider 执行提醒/);
    await setToolInputs(page, 'user-official', { url: 'https://u.test/1' });
    await page.locator('#user-official-export').click();
    const declined = await answerDialog(page, '取消', '确认运行本地插件脚本');
    assert.match(declined.message, /^\u2068用户导出\u2069 将在本机执行脚本。/);
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(host.runs.length, 0);
    await page.locator('#user-official-export').click();
    await answerDialog(page, '运行脚本');
    await runCount(host, 1, page);

    await open(page, 'feishu-export');
    await setToolInputs(page, 'feishu-export', { url: 'https://x.feishu.cn/wiki/1' });
    await page.locator('#feishu-export-export').click();
    await runCount(host, 2, page);
    assert.equal(await page.locator('.feedback-dialog').count(), 0);
  });
});

test('running task: empty inputs take its arguments; taskArgValue', async () => {
  await withPage(async (page) => {
    const values = await page.evaluate(() => [
      taskArgValue(['--output', '--incremental'], '--output'),
      taskArgValue(['--output=D:/x'], '--output'),
      taskArgValue(['--url', ' https://a.test '], '--url'),
      taskArgValue(['--url'], '--url'),
      taskArgValue([], '--url'),
    ]);
    assert.deepEqual(values, ['', 'D:/x', 'https://a.test', '', '']);
    await page.evaluate(() => {
      activeHistoryTask = { id: 't1', providerId: 'form-generic', status: 'running', args: ['--url', 'https://run.test/1', '--output=/r'] };
    });
    await open(page, 'form-generic');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('form-generic-url').value,
      document.getElementById('form-generic-output').value]), ['https://run.test/1', '/r']);
    assert.ok((await logs(page, 'info')).includes('已恢复正在运行任务的目标参数。'));
    await page.evaluate(() => {
      activeHistoryTask = { id: 't2', providerId: 'form-manifest', status: 'stopping', args: ['--url', 'https://run.test/2', '--count', '7'] };
    });
    await open(page, 'form-manifest');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('form-manifest-field-source_url').value,
      document.getElementById('form-manifest-field-count').value]), ['https://run.test/2', '7']);
  });
});

test('drafts on a provider form: saved after typing, restored with a notice, never the token', async () => {
  await withPage(async (page) => {
    await open(page, 'form-manifest');
    await page.locator('#form-manifest-field-source_url').fill('https://draft.test/1');
    await page.locator('#form-manifest-field-api_token').fill('tok-never-stored');
    await page.locator('#form-manifest-field-note').fill('草稿备注');
    await h.waitFor(() => page.evaluate(() => (localStorage.getItem('morvek-form-drafts-v1') || '').includes('草稿备注')),
      { message: 'draft saved' });
    await open(page, 'platform-center');
    const stored = await page.evaluate(() => localStorage.getItem('morvek-form-drafts-v1'));
    assert.ok(!stored.includes('tok-never-stored'));
    await open(page, 'form-manifest');
    assert.equal(await page.locator('#form-manifest-field-source_url').inputValue(), 'https://draft.test/1');
    assert.equal(await page.locator('#form-manifest-field-api_token').inputValue(), '');
    assert.equal(await page.locator('.form-section > .form-draft-status').textContent(),
      '已恢复上次未提交的填写（2 项）。请在执行前核对目标；可在“设置 > 表单记忆”中清除。');
    const recent = await page.evaluate(() => MorvekRecentInputs.listValues('bundled:builtin:form-manifest', 'source_url'));
    assert.deepEqual(recent, ['https://draft.test/1'], 'leaving the view recorded the address');
    assert.equal(await page.locator('.recent-inputs .recent-inputs-value').first().textContent(), 'draft.test/1');
  });
});

// ---- Table-of-contents adapters ------------------------------------------------------------

// Each row: a provider (built-in, so without sourceKind), its scan data and the nodes
// [nodeId, exportId, title, parentNodeId, selectable] it gives.
const TOC_ADAPTER_CASES = [
  { provider: { id: 'zsxq-column' }, data: { groups: [{ groupTitle: '第一章', topics: [{ key: 'k1', title: '文一' }, { topicIndex: 4 }] },
    { groupIndex: 7, topics: [] }] },
  nodes: [['zsxq-column-group:0', '', '第一章', '', false], ['zsxq-column:k1', 'k1', '文一', 'zsxq-column-group:0', true],
    ['zsxq-column:toc:0:4', 'toc:0:4', '未命名文章 2', 'zsxq-column-group:0', true], ['zsxq-column-group:7', '', '分组 2', '', false]] },
  { provider: { id: 'yuque' }, data: { toc: [{ uuid: 'u1', title: '目录', type: 'TITLE' }, { uuid: 'u2', doc_id: 9, parent_uuid: 'u1', type: 'DOC', title: '文' },
    { title: '无标识' }, { id: 3, type: 'DOC' }] },
  nodes: [['yuque:u1', 'u1', '目录', '', false], ['yuque:u2', '9', '文', 'yuque:u1', true], ['yuque:3', '', '未命名', '', false]] },
  { provider: { id: 'feishu-export' }, data: { ordered: [{ wiki_token: 'w1', url: 'https://f/1', title: '一' },
    { token: 'w2', url: 'https://f/2', obj_type: 0, parent_wiki_token: 'w1' }, { url: 'https://f/3' }, { wiki_token: 'w4', name: '四' }] },
  nodes: [['feishu:w1', 'w1', '一', '', true], ['feishu:w2', 'w2', '未命名', 'feishu:w1', false], ['feishu:w4', 'w4', '四', '', false]] },
  { provider: { id: 'aliyun' }, data: { nodes: [{ id: 'a', type: 'folder', title: '夹' }, { id: 'b', parent_id: 'a', type: 'document', title: '文' }, { type: 'document' }] },
    nodes: [['aliyun:a', 'a', '夹', '', false], ['aliyun:b', 'b', '文', 'aliyun:a', true]] },
  { provider: { id: 'yinxiang' }, data: { notebooks: [{ stack: '工作', guid: 'n1', name: '本一', notes: [{ guid: 'x1', title: '记' }, { title: '无' }, { guid: 'x2' }] },
    { stack: '工作', notes: [] }] },
  nodes: [['yinxiang-stack:工作', '', '工作', '', false], ['yinxiang-notebook:n1', '', '本一', 'yinxiang-stack:工作', false],
    ['yinxiang-note:x1', 'x1', '记', 'yinxiang-notebook:n1', true], ['yinxiang-note:x2', 'x2', '未命名笔记 3', 'yinxiang-notebook:n1', true],
    ['yinxiang-notebook:notebook-1', '', '笔记本 2', 'yinxiang-stack:工作', false]] },
  { provider: { id: 'wiz' }, data: { nodes: [{ title: 'a', exportId: 'e', selectable: true }, { nodeId: 'wiz:n', title: 'b', selectable: true }] },
    nodes: [['wiz-node:0', 'e', 'a', '', true], ['wiz:n', '', 'b', '', false]] },
  { name: 'standard: ids with a colon stay, others are prefixed; a type list decides',
    provider: { id: 'p', sourceKind: 'plugin', toc: { selectableTypes: ['doc'] } },
    data: { items: [{ id: 'x:1', type: 'doc', title: 't' }, { id: '2', parentId: 'x:1', type: 'dir' }] },
    nodes: [['x:1', 'x:1', 't', '', true], ['p:2', '2', '未命名', 'x:1', false]] },
  { name: 'standard: an export id makes an item selectable, unless told otherwise',
    provider: { id: 'p', sourceKind: 'user', toc: { nodePrefix: 'pre' } },
    data: { nodes: [{ nodeId: 'a', exportId: 'ea' }, { nodeId: 'b', exportId: 'eb', selectable: false }, { nodeId: 'c' }] },
    nodes: [['pre:a', 'ea', '未命名', '', true], ['pre:b', 'eb', '未命名', '', false], ['pre:c', '', '未命名', '', false]] },
  { name: 'standard: selectableWhenExportId false',
    provider: { id: 'p', sourceKind: 'user', toc: { selectableWhenExportId: false, itemsPath: 'data.list', titleKey: 'meta.name' } },
    data: { data: { list: [{ exportId: 'e', meta: { name: '深层标题' } }] } },
    nodes: [['p:p-node-0', 'e', '深层标题', '', false]] },
  { name: 'a named adapter with English fallback titles',
    provider: { id: 'p', sourceKind: 'plugin', toc: { adapter: 'zsxq-column-groups' } },
    data: { groups: [{ topics: [{}] }] },
    nodes: [['zsxq-column-group:0', '', 'Group 1', '', false], ['zsxq-column:toc:0:0', 'toc:0:0', 'Untitled article 1', 'zsxq-column-group:0', true]] },
  { name: 'a plugin provider falls back to the built-in adapter when the standard one finds nothing',
    provider: { id: 'aliyun', sourceKind: 'plugin' }, data: { other: [], nodes: 'none', items: 'none' },
    nodes: [] },
];

test('table of contents: the adapters', async () => {
  await withPage(async (page) => {
    const results = await page.evaluate((cases) => cases.map(({ provider, data }) =>
      normalizeTocNodes({ toc: {}, ...provider }, data).map((node) =>
        [node.nodeId, node.exportId, node.title, node.parentNodeId, node.selectable])), TOC_ADAPTER_CASES);
    TOC_ADAPTER_CASES.forEach((row, index) => assert.deepEqual(results[index], row.nodes, row.name || row.provider.id));
    const cycle = await page.evaluate(() => MorvekTocTree.buildTree([
      { nodeId: 'a', parentNodeId: 'b', exportId: 'a', selectable: true },
      { nodeId: 'b', parentNodeId: 'a', exportId: 'b', selectable: true }]).map((entry) => entry.node.nodeId));
    assert.deepEqual(cycle, ['a'], 'a cycle of parents is shown from one of its nodes instead of vanishing');
  });
});

// ---- Guides --------------------------------------------------------------------------------

const PINNED = 'https://raw.githubusercontent.com/vostrelin/morvek/5b7e0c2d9a41f3e86c1d0b4a7f92e3c58d6a1b07/plugins/feishu/providers/feishu-import/images/';
const GUIDE_PATH_CASES = [
  ['images/3.png', 'images/3.png'], ['  images/3.png  ', 'images/3.png'], ['a\\b.png', 'a\\b.png'],
  ['../x.png', ''], ['images/../../x.png', ''], ['a\\..\\x.png', ''], ['C:/x.png', ''], ['/x.png', ''], ['\\x.png', ''],
  ['<img>.png', ''], ['a"b.png', ''], ["a'b.png", ''], ['a&b.png', ''], ['a\u0001.png', ''], ['', ''],
  ['data:image/png;base64,AAAA', ''], ['https://example.com/x.png', ''],
  [`${PINNED}1.png`, `${PINNED}1.png`], [`${PINNED}20.png`, `${PINNED}20.png`], [`${PINNED}21.png`, ''],
  [`${PINNED}03.png`, ''], [`${PINNED}0.png`, ''], [`${PINNED.replace('https', 'http')}1.png`, ''],
  // The engine's percent-encoded forms are judged decoded; what does not decode is dropped.
  ['images/a%22b.png', ''], ['images/a%3Cb.png', ''], ['images/%2e%2e/x.png', ''], ['images%2F..%2Fx.png', ''],
  ['%2Fx.png', ''], ['C%3A/x.png', ''], ['images/%zz.png', ''], ['images/%E5%9B%BE.png', 'images/%E5%9B%BE.png'],
];

// As a guide writes them, through the Markdown engine: only the plain references stay.
const GUIDE_MARKDOWN_REFERENCES = [
  ['images/a"b.png', false], ['<images/a<b.png>', false], ['images/%2e%2e/x.png', false], ['images/%E0%A4%A.png', false],
  ['a%22b.png', false], ['images/ok.png', true], ['images/图1.png', true],
];

test('guides: which image references are kept', async () => {
  await withPage(async (page) => {
    const answers = await page.evaluate((cases) => cases.map(([reference]) => safeGuideImagePath(reference)), GUIDE_PATH_CASES);
    GUIDE_PATH_CASES.forEach(([reference, expected], index) => assert.equal(answers[index], expected, JSON.stringify(reference)));
    const kept = await page.evaluate(async (cases) => {
      const box = document.createElement('div');
      box.innerHTML = markdownToHtml(cases.map(([reference], index) => `![图${index}](${reference})`).join('\n\n'));
      document.body.appendChild(box);
      await mountMarkdownPreviews(box);
      const alts = Array.from(box.querySelectorAll('img[data-guide-image]'), (image) => image.alt);
      box.remove();
      return alts;
    }, GUIDE_MARKDOWN_REFERENCES);
    assert.deepEqual(kept, GUIDE_MARKDOWN_REFERENCES.map(([, stays], index) => (stays ? `图${index}` : null)).filter(Boolean),
      GUIDE_MARKDOWN_REFERENCES.map(([reference]) => reference).join(' '));
  });
});

test('guides: images three at a time, one request a reference, a failed one retried', async () => {
  const state = { inFlight: 0, most: 0, calls: [], failBad: true };
  const gate = h.deferred();
  await withPage(async (page, host) => {
    await open(page, 'guide-many');
    await h.waitFor(() => state.calls.length >= 3, { message: 'first loaders', timeout: 30000 });
    await new Promise((resolve) => setTimeout(resolve, 150));
    assert.equal(state.inFlight, 3, 'three loaders wait');
    gate.resolve();
    await h.waitFor(() => page.locator('.guide-image-placeholder').count().then((count) => count === 1), { message: 'placeholder', timeout: 30000 });
    await h.waitFor(() => page.locator('img.guide-image[data-guide-image]').count().then((count) => count === 0), { message: 'all loaded', timeout: 30000 });
    assert.equal(state.most, 3);
    const references = state.calls.map((call) => call.relativePath);
    assert.equal(references.length, 11, 'ten images and the broken one; the repeated one is asked once');
    assert.equal(new Set(references).size, 11);
    assert.ok(!references.includes('../x.png'), 'a reference outside the provider is never asked for');
    assert.equal(await page.locator('img.guide-image[src^="data:image/png"]').count(), 11);
    const placeholder = page.locator('.guide-image-placeholder');
    assert.equal(await placeholder.locator('strong').textContent(), '坏图暂时无法加载');
    assert.equal(await placeholder.getAttribute('title'), '教程图片不存在');
    assert.equal(await placeholder.getByRole('button', { name: '在 GitHub 查看原图' }).count(), 0);
    state.failBad = false;
    await placeholder.getByRole('button', { name: '重新加载这张教程图片' }).click();
    await h.waitFor(() => page.locator('.guide-image-placeholder').count().then((count) => count === 0), { message: 'retried' });
    assert.equal(await page.locator('img.guide-image[alt="坏图"]').getAttribute('src'), 'data:image/png;base64,YmFk');
    await page.locator('.guide-content [data-external-link]').click();
    await h.waitFor(() => host.calls('open_external').length === 1, { message: 'link opened' });
    assert.deepEqual(host.calls('open_external')[0].args, { url: 'https://guide.test/docs' });
    assert.equal(await page.locator('.provider-overview-card h3').textContent(), '多图教程');
  }, { handlers: {
    read_provider_guide_image: async (args) => {
      state.calls.push(args);
      state.inFlight += 1;
      state.most = Math.max(state.most, state.inFlight);
      await gate.promise;
      await new Promise((resolve) => setTimeout(resolve, 20));
      state.inFlight -= 1;
      // As the host does, the file is looked up by its own name: the retry must hand over the
      // decoded reference too.
      const bad = args.relativePath === 'images/坏 图.png';
      if ((bad && state.failBad) || (!bad && !/^images\/([1-9]|10)\.png$/.test(args.relativePath))) {
        return { success: false, error: '教程图片不存在', fallbackUrl: null };
      }
      const body = bad ? 'YmFk' : 'iVBORw0KGgo=';
      return { success: true, dataUrl: `data:image/png;base64,${body}` };
    },
    open_external: () => ({ success: true }),
  } });
});

// ---- Narrow windows ------------------------------------------------------------------------

test('narrow window: at 760 px the switcher, the table of contents and the form rows stack', async () => {
  const path = require('node:path');
  for (const theme of ['light', 'dark']) {
    await withPage(async (page) => {
      await open(page, 'platform-center');
      assert.equal(await page.locator('.platform-grid').evaluate((grid) => getComputedStyle(grid).gridTemplateColumns.split(' ').length), 1);
      await page.screenshot({ path: path.join(h.SCREENSHOT_DIR, `platform-centre-760-${theme}.png`), fullPage: true });
      await open(page, 'form-manifest');
      const facts = await page.evaluate(() => ({
        switcher: getComputedStyle(document.querySelector('.provider-mode-switcher')).flexDirection,
        modeButtons: getComputedStyle(document.querySelector('.provider-mode-buttons')).justifyContent,
        toc: getComputedStyle(document.querySelector('.toc-header')).flexDirection,
        row: getComputedStyle(document.querySelector('.form-row')).display,
        actions: getComputedStyle(document.querySelector('.action-section')).position,
        button: document.querySelector('.action-section button').getBoundingClientRect().width,
        section: document.querySelector('.action-section').getBoundingClientRect().width,
        pageWidth: document.documentElement.scrollWidth,
      }));
      assert.equal(facts.switcher, 'column');
      assert.equal(facts.modeButtons, 'flex-start');
      assert.equal(facts.toc, 'column');
      assert.equal(facts.row, 'block');
      assert.equal(facts.actions, 'static');
      assert.ok(facts.button >= (facts.section - 32) / 2 - 4 - 1, `buttons share the row: ${JSON.stringify(facts)}`);
      assert.ok(facts.pageWidth <= 760, 'nothing runs off the side of the page');
      await page.screenshot({ path: path.join(h.SCREENSHOT_DIR, `provider-form-760-${theme}.png`), fullPage: true });
    }, { viewport: { width: 760, height: 900 }, colorScheme: theme });
  }
});

// The narrow padding is declared with the breakpoint; the base rules of these boxes must not
// win over it by coming later in the sheet.
test('narrow window: at 700 px panels, form sections and guides are padded 24 px', async () => {
  const padding = (page, selector) => page.locator(selector).first().evaluate((element) => {
    const style = getComputedStyle(element);
    return [style.paddingTop, style.paddingRight, style.paddingBottom, style.paddingLeft].join(' ');
  });
  await withPage(async (page) => {
    await open(page, 'form-manifest');
    assert.deepEqual([await padding(page, '.view-panel'), await padding(page, '.form-section')],
      ['24px 24px 24px 24px', '24px 24px 24px 24px']);
    await open(page, 'guide-many');
    assert.equal(await padding(page, 'article.guide-content'), '24px 24px 24px 24px');
  }, { viewport: { width: 700, height: 900 } });
  await withPage(async (page) => {
    await open(page, 'form-manifest');
    assert.deepEqual([await padding(page, '.view-panel'), await padding(page, '.form-section')],
      ['28px 28px 28px 28px', '22px 22px 22px 22px'], 'the wide window keeps the base padding');
  }, { viewport: { width: 1200, height: 900 } });
});
