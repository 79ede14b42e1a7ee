// The task history: search and filters, paging, the list's drawing at the narrow widths, and
// the file task_history.json against the real host (protected arguments, the 80 kept records,
// the 500 kept log entries of a record, records left running by an earlier page).
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const fx = require('./fixtures');
const standIns = require('./stand_ins');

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

function record(id, overrides = {}) {
  return {
    id,
    runId: id,
    jobId: id,
    parentRunId: '',
    providerId: 'page-demo',
    providerTitle: '页面演示导出',
    title: `任务 ${id}`,
    action: '导出',
    script: 'provider:page-demo:structured.py',
    originView: 'page-demo',
    status: 'completed',
    args: [],
    startedAt: new Date(Date.UTC(2026, 0, 1, 8, 0, 0) + Number(String(id).replace(/\D/g, '') || 0) * 60000).toISOString(),
    finishedAt: '',
    elapsedMs: 1000,
    resultData: { exported: 1, total: 1 },
    error: '',
    errorInfo: null,
    report: null,
    stats: {},
    progress: { current: 0, total: 0, detail: '' },
    logs: [],
    ...overrides,
  };
}

async function standInPage(options = {}) {
  const host = new h.StandInHost(options.handlers || {});
  const session = await h.openPage(browser, server, {
    host,
    viewport: options.viewport,
    storage: standIns.dismissedOnboarding(),
    initScripts: [standIns.recorder, ...(options.initScripts || [])],
  });
  await h.waitFor(() => session.page.evaluate(() => appPathsStatus === 'ready'), { message: 'ready' });
  return session;
}

async function showRecords(page, records) {
  await page.evaluate((list) => {
    taskHistory = list;
    switchTool('task-center');
  }, records);
}

function visibleTitles(page) {
  return page.$$eval('#task-history-list .task-history-title', (nodes) => nodes.map((node) => node.textContent));
}

const SEARCH_RECORDS = [
  record('t1', { title: '导出飞书知识库', providerTitle: '飞书', providerId: 'feishu' }),
  record('t2', { title: '导出语雀文档', providerTitle: '语雀', providerId: 'yuque', status: 'failed', error: 'HTTP 403 Forbidden', resultData: null }),
  record('t3', { title: 'Export Notion Pages', providerTitle: 'Notion', providerId: 'notion' }),
  record('t4', { title: '导入飞书文档', providerTitle: '飞书', providerId: 'feishu', action: '导入', status: 'partial' }),
];

const SEARCH_CASES = [
  { name: 'two words find only records holding both', query: '飞书 导出', titles: ['导出飞书知识库'] },
  { name: 'letter case is ignored', query: 'NOTION pages', titles: ['Export Notion Pages'] },
  { name: 'full-width letters and spaces are folded', query: 'ｎｏｔｉｏｎ　ｅｘｐｏｒｔ', titles: ['Export Notion Pages'] },
  { name: 'the error text is searched', query: 'forbidden', titles: ['导出语雀文档'] },
  { name: 'the provider id is searched', query: 'yuque', titles: ['导出语雀文档'] },
  { name: 'a status filter keeps its status only', status: 'partial', titles: ['导入飞书文档'] },
  { name: 'a platform filter with a query', providerId: 'feishu', query: '导入', titles: ['导入飞书文档'] },
  { name: 'no match shows the empty block', query: '钉钉', titles: [], empty: '没有找到匹配任务。' },
];

test('task history: search and filters', async (t) => {
  const session = await standInPage();
  try {
    const { page } = session;
    await showRecords(page, SEARCH_RECORDS);
    const options = await page.$$eval('#task-history-provider option', (nodes) => nodes.map((node) => [node.value, node.textContent]));
    assert.deepEqual(options, [['', '全部平台'], ['feishu', '飞书'], ['yuque', '语雀'], ['notion', 'Notion']], 'in Chinese collation');
    assert.equal(await page.isDisabled('#btn-history-clear-filters'), true, 'nothing to clear without a filter');
    for (const item of SEARCH_CASES) {
      await t.test(item.name, async () => {
        await page.evaluate(() => clearTaskHistoryFilters());
        await page.fill('#task-history-search', item.query || '');
        await page.selectOption('#task-history-status', item.status || '');
        await page.selectOption('#task-history-provider', item.providerId || '');
        assert.deepEqual(await visibleTitles(page), item.titles);
        const summary = await page.textContent('#task-history-filter-summary');
        assert.equal(summary, item.titles.length ? `找到 ${item.titles.length} 个任务，按最近开始时间排序。` : '没有任务符合当前筛选条件。');
        if (item.empty) assert.match(await page.textContent('#task-history-list'), new RegExp(item.empty));
        assert.equal(await page.isDisabled('#btn-history-clear-filters'), false);
      });
    }
    await page.click('#task-history-list [data-history-action="clear-filters"]');
    assert.equal((await visibleTitles(page)).length, 4);
    assert.equal(await page.inputValue('#task-history-search'), '');
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

test('task history: 20 records at first, 20 more on each "加载更多任务", a filter starts again at 20', async () => {
  const session = await standInPage();
  try {
    const { page } = session;
    const records = Array.from({ length: 45 }, (_, index) => record(`r${index + 1}`));
    await showRecords(page, records);
    const more = '#task-history-list [data-history-action="load-more"]';
    assert.equal((await visibleTitles(page)).length, 20);
    assert.equal((await visibleTitles(page))[0], '任务 r45', 'newest first');
    assert.equal(await page.textContent(more), '加载更多任务（还有 25 条）');
    assert.match(await page.textContent('.task-history-more'), /已显示 20 \/ 45 条任务/);
    await page.click(more);
    assert.equal((await visibleTitles(page)).length, 40);
    assert.equal(await page.textContent(more), '加载更多任务（还有 5 条）');
    await page.click(more);
    assert.equal((await visibleTitles(page)).length, 45);
    assert.equal(await page.locator(more).count(), 0);
    await page.fill('#task-history-search', '任务');
    assert.equal((await visibleTitles(page)).length, 20);
    const ids = await page.$$eval('#task-history-list [data-task-id]', (nodes) => nodes.map((node) => node.getAttribute('data-task-id')));
    assert.equal(ids[0], 'r45', 'each record carries its id');
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

// What the list shows after a load: the titles in order, the count line, the button's label,
// whether the records shown before are the same elements, where the focus is and whether the
// button has come into view.
async function afterLoadMore(page, before) {
  const more = page.locator('#task-history-list [data-history-action="load-more"]');
  if (await more.count() > 0) {
    // Within the scrolled pane, give or take the fraction of a pixel the scroll ends on.
    await h.waitFor(() => more.evaluate((button) => {
      const box = button.getBoundingClientRect();
      const pane = document.getElementById('main-content').getBoundingClientRect();
      return box.top >= pane.top - 1 && box.bottom <= pane.bottom + 1;
    }), { message: 'the button scrolled into view' });
  }
  return page.evaluate((kept) => {
    const items = Array.from(document.querySelectorAll('#task-history-list .task-history-item'));
    const button = document.querySelector('#task-history-list [data-history-action="load-more"]');
    const line = document.querySelector('#task-history-list .task-history-more');
    return {
      titles: items.map((item) => item.querySelector('.task-history-title').textContent),
      shown: line ? line.firstElementChild.textContent : null,
      label: button ? button.textContent : null,
      keptElements: window.__historyItems.slice(0, kept).every((item, index) => items[index] === item),
      focused: button ? document.activeElement === button : null,
    };
  }, before);
}

test('task history: "加载更多任务" adds the next records below those shown, in order, with the count, the focus and the button in view', async () => {
  const session = await standInPage({ viewport: { width: 1180, height: 700 } });
  try {
    const { page } = session;
    const titles = (from, to) => Array.from({ length: from - to + 1 }, (_, index) => `任务 r${from - index}`);
    await showRecords(page, Array.from({ length: 45 }, (_, index) => record(`r${index + 1}`)));
    const more = '#task-history-list [data-history-action="load-more"]';
    const remember = () => page.evaluate(() => { window.__historyItems = Array.from(document.querySelectorAll('#task-history-list .task-history-item')); });
    await remember();
    await page.click(more);
    assert.deepEqual(await afterLoadMore(page, 20), { titles: titles(45, 6), shown: '已显示 40 / 45 条任务',
      label: '加载更多任务（还有 5 条）', keptElements: true, focused: true });

    // A record that arrived under the list meanwhile goes first, and nothing shows twice.
    await page.evaluate((added) => { taskHistory.unshift(added); }, record('r46'));
    await remember();
    await page.click(more);
    const full = await afterLoadMore(page, 0);
    assert.deepEqual([full.titles, full.shown, full.label], [titles(46, 1), null, null]);

    // A filter typed and not yet applied is applied by the load, which then starts from it.
    await page.evaluate(() => { resetTaskHistoryVisibleLimit(); renderTaskHistory(); });
    await page.evaluate(() => { document.getElementById('task-history-search').value = 'r1'; });
    await page.click(more);
    assert.deepEqual((await visibleTitles(page)).slice(0, 3), ['任务 r19', '任务 r18', '任务 r17']);
    assert.equal(await page.textContent('#task-history-filter-summary'), '找到 11 个任务，按最近开始时间排序。');
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

test('task history: a record shows status, times, summary, breakdown and its buttons', async () => {
  const session = await standInPage();
  try {
    const { page } = session;
    const failed = record('f1', {
      title: '导出带失败项', status: 'partial', elapsedMs: 65000,
      resultData: {
        total: 5, exported: 3, failureCount: 2, output: '/tmp/out',
        failures: [{ document: '第三篇', error: 'HTTP 404' }, { document: '第四篇', error: '超时' }],
        imageFailures: [{ document: '第一篇', url: 'https://example.invalid/a.png', error: '图片下载失败' }],
      },
    });
    await showRecords(page, [failed, record('e1', { title: '', providerTitle: '' })]);
    const item = page.locator('[data-task-id="f1"]');
    assert.equal(await item.locator('.task-history-status').textContent(), '部分完成');
    assert.match(await item.locator('.task-history-meta').textContent(), /，耗时 1 分 5 秒$/);
    const buttons = await item.locator('.task-history-buttons button').allTextContents();
    assert.deepEqual(buttons, ['复制报告', '复制失败项', '导出失败日志', '打开输出', '继续任务']);
    const chips = await item.locator('.task-history-chip').allTextContents();
    assert.ok(chips.includes('文档失败2') && chips.includes('图片失败1'), chips.join(' | '));
    assert.equal(await item.locator('.task-history-breakdown').getAttribute('aria-label'), '任务分项统计');
    assert.equal(await page.locator('[data-task-id="e1"] .task-history-title').textContent(), '未命名任务');
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

const WIDTHS = [
  { width: 1180, filterColumns: 4, stacked: false },
  { width: 900, filterColumns: 3, stacked: false },
  { width: 760, filterColumns: 2, stacked: true },
  { width: 520, filterColumns: 2, stacked: true, breakdownColumns: 2 },
];

test('task history: a long title is drawn cut, the whole of it in the tooltip, and nothing scrolls sideways', async () => {
  const session = await standInPage();
  try {
    const { page } = session;
    const whole = `${'长'.repeat(600)}尾`;
    await showRecords(page, [record('long', { title: whole }), record('huge', { title: 'x'.repeat(200000) })]);
    const facts = await page.$$eval('#task-history-list .task-history-title', (titles) => titles.map((title) => ({
      text: title.textContent, tooltip: title.title,
    })));
    const byTooltip = new Map(facts.map((fact) => [fact.tooltip.slice(0, 4), fact]));
    const long = byTooltip.get('长长长长');
    assert.equal(long.tooltip, whole, 'the whole title is reachable');
    assert.equal(long.text, `${'长'.repeat(160)}…`);
    assert.equal(byTooltip.get('xxxx').text.length, 161);
    assert.equal(await page.evaluate(() => {
      const main = document.querySelector('.app-main');
      return main.scrollWidth > main.clientWidth + 1 || document.documentElement.scrollWidth > innerWidth;
    }), false, 'nothing scrolls sideways');
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

test('task history: the layout at the narrow widths', async (t) => {
  for (const item of WIDTHS) {
    await t.test(`${item.width} px`, async () => {
      const session = await standInPage({ viewport: { width: item.width, height: 900 } });
      try {
        const { page } = session;
        await showRecords(page, [record('w1', {
          title: '导出一个标题较长的知识库以检查换行', status: 'partial',
          resultData: { exported: 3, failureCount: 1, imageSuccess: 4, imageFailed: 1, failures: [{ document: 'x', error: 'y' }] },
        })]);
        const layout = await page.evaluate(() => {
          const columns = (selector) => getComputedStyle(document.querySelector(selector)).gridTemplateColumns.split(' ').length;
          const header = getComputedStyle(document.querySelector('.task-history-header')).flexDirection;
          const breakdown = document.querySelector('.task-history-breakdown');
          return {
            filters: columns('.task-history-filters'),
            header,
            breakdown: getComputedStyle(breakdown).display === 'grid' ? columns('.task-history-breakdown') : 0,
            overflow: document.documentElement.scrollWidth > window.innerWidth,
          };
        });
        assert.equal(layout.filters, item.filterColumns);
        assert.equal(layout.header, item.stacked ? 'column' : 'row');
        assert.equal(layout.breakdown, item.breakdownColumns || 0);
        assert.equal(layout.overflow, false, 'nothing sticks out sideways');
        await page.screenshot({ path: path.join(h.SCREENSHOT_DIR, `task-history-${item.width}.png`), fullPage: true });
        h.assertClean(session);
      } finally {
        await h.closeSession(session);
      }
    });
  }
});

// ---- The file, against the real host -----------------------------------------------------

async function hostPage(host) {
  const session = await h.openPage(browser, server, {
    host,
    storage: standIns.dismissedOnboarding(),
    initScripts: [standIns.recorder],
  });
  await h.waitFor(() => session.page.evaluate(() => appPathsStatus === 'ready'), { message: 'ready', timeout: 20000 });
  return session;
}

function historyFile(host) {
  return path.join(host.dataDir, 'task_history.json');
}

function readHistory(host) {
  return JSON.parse(fs.readFileSync(historyFile(host), 'utf8'));
}

function writeHistory(dataDir, tasks) {
  fx.writeFile(path.join(dataDir, 'task_history.json'), JSON.stringify({ version: 1, updatedAt: '', tasks }, null, 2));
}

test('task history file: raw arguments of an older build are rewritten in protected form', needsHost, async () => {
  const resources = fx.makeResources();
  const dataDir = fx.scratchDir('morvek-page-data-');
  writeHistory(dataDir, [
    record('old1', { args: ['--url', 'https://example.invalid/doc', '--output', '/tmp/out'] }),
    record('old2', { args: ['***'], argsUnavailable: true }),
  ]);
  const host = new h.HeadlessHost({ resources, dataDir });
  let session;
  try {
    session = await hostPage(host);
    await h.waitFor(() => readHistory(host).tasks[0].protectedArgs, { message: 'rewrite' });
    const [first, second] = readHistory(host).tasks;
    assert.deepEqual(first.args, []);
    assert.equal(typeof first.protectedArgs, 'string');
    assert.ok(!JSON.stringify(readHistory(host)).includes('example.invalid/doc'), 'no raw argument stays in the file');
    assert.deepEqual([second.args, second.argsUnavailable, second.protectedArgs], [[], true, undefined]);
    const restored = await session.page.evaluate((payload) => electronAPI.restoreTaskArgs(payload), first.protectedArgs);
    assert.deepEqual(restored.args, ['--url', 'https://example.invalid/doc', '--output', '/tmp/out']);
    assert.deepEqual(await session.page.evaluate(() => findHistoryTask('old1').args),
      ['--url', 'https://example.invalid/doc', '--output', '/tmp/out'], 'the page keeps them for a resume');
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
    fx.removeDir(dataDir);
    fx.removeDir(`${dataDir}.desktop`);
    fx.removeDir(resources);
  }
});

test('task history file: 1200 log entries are stored as 500 with logsTruncated and logsTotal', needsHost, async () => {
  const resources = fx.makeResources();
  const dataDir = fx.scratchDir('morvek-page-data-');
  // Errors and warnings only in the middle: the kept head, important part and tail do not overlap.
  const logs = Array.from({ length: 1200 }, (_, index) => ({
    time: new Date(Date.UTC(2026, 0, 1) + index).toISOString(),
    source: 'python',
    type: index >= 300 && index < 900 && index !== 890 ? (index % 2 ? 'warn' : 'error') : 'info',
    message: `第 ${index} 条`,
    event: index === 890 ? 'document.export.failed' : '',
  }));
  writeHistory(dataDir, [record('long1', { logs }), record('interrupted1', { status: 'running' })]);
  const host = new h.HeadlessHost({ resources, dataDir });
  let session;
  try {
    session = await hostPage(host);
    await h.waitFor(() => readHistory(host).tasks[0].logsTruncated, { message: 'rewrite' });
    const [stored, interrupted] = readHistory(host).tasks;
    assert.equal(stored.logs.length, 500);
    assert.equal(stored.logsTotal, 1200);
    const numbers = stored.logs.map((entry) => Number(/第 (\d+) 条/.exec(entry.message)[1]));
    const range = (from, count) => Array.from({ length: count }, (_, index) => from + index);
    assert.deepEqual(numbers, [...range(0, 150), ...range(700, 200), ...range(1050, 150)],
      'the first 150, the last 200 important ones (an event named for a failure among them), the last 150');
    assert.deepEqual([interrupted.status, interrupted.error], ['interrupted', '上次运行未正常结束，可以继续执行。']);
    assert.ok(interrupted.finishedAt, 'an interrupted record gets its end time');
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
    fx.removeDir(dataDir);
    fx.removeDir(`${dataDir}.desktop`);
    fx.removeDir(resources);
  }
});

// ---- Saving order and masking ------------------------------------------------------------

// A stand-in host whose "disk" is the last write it was handed; the first protection of
// arguments waits, as a busy host thread would.
function slowFirstProtectionHandlers(store) {
  let protections = 0;
  return {
    protect_task_args: async () => {
      protections += 1;
      if (protections === 1) await new Promise((resolve) => setTimeout(resolve, 300));
      return { success: true, payload: `sealed-${protections}` };
    },
    write_file: (args) => {
      store.writes.push(JSON.parse(args.content));
      return { success: true };
    },
    copy_text: (args) => {
      store.copies.push(args.text);
      return { success: true };
    },
  };
}

test('task history file: overlapping saves end with the newest state, each call settled by a write begun after it', async () => {
  const store = { writes: [], copies: [] };
  const session = await standInPage({ handlers: slowFirstProtectionHandlers(store) });
  try {
    const { page } = session;
    const outcome = await page.evaluate(async (first) => {
      const settled = [];
      taskHistory = [first];
      const stopping = saveTaskHistory().then(() => settled.push('stopping'));
      // Changed while the first write still waits for the host.
      taskHistory[0].status = 'stopped';
      taskHistory[0].resultData = { stopped: true };
      const stopped = saveTaskHistory().then(() => settled.push('stopped'));
      taskHistory[0].progress = { current: 2, total: 2, detail: '最后一次' };
      const latest = saveTaskHistory().then(() => settled.push('latest'));
      await Promise.all([stopping, stopped, latest]);
      return settled;
    }, record('race1', { status: 'stopping', args: ['--url', 'https://example.invalid/doc'] }));
    assert.deepEqual(outcome, ['stopping', 'stopped', 'latest'], 'each call settles in the order of its writes');
    assert.equal(store.writes.length, 2, 'calls made while a write waits share the next write');
    const last = store.writes.at(-1).tasks[0];
    assert.deepEqual([last.status, last.resultData, last.progress.detail], ['stopped', { stopped: true }, '最后一次']);
    assert.equal(store.writes[0].tasks[0].status, 'stopping', 'the first write holds the state when it began');
    assert.equal(store.writes[0].tasks[0].resultData.stopped, undefined, 'a write copies its record at once, not after the host answered');
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

// Each row puts one secret where a record keeps a text; the list rows echo arguments as the
// scripts do: a real array, and JSON text compact and pretty-printed (and a script's own form).
const STORED_SECRETS = [
  ['a failure item of the stats', 'CK-LEAK-3333', (r, s) => { r.stats.failureItems = [{ document: '第一篇', error: `cookie=${s} 失败` }]; }],
  ['the progress line', 'PD-LEAK-2', (r, s) => { r.progress.detail = `[1/2] 文档 password=${s}`; }],
  ['the title', 'TI-LEAK-4', (r, s) => { r.title = `导出 token: ${s}`; }],
  ['an argument array in the result', 'RA-LEAK-6', (r, s) => { r.resultData = { args: ['--output', '/tmp/o', '--password', s] }; }],
  ['an argument array in the stats', 'SA-LEAK-7', (r, s) => { r.stats.command = ['--api-key', s, '--verbose']; }],
  ['compact JSON in a log', 'LC-LEAK-8', (r, s) => { r.logs.push({ type: 'info', source: 'python', message: `参数 ["--password","${s}"]` }); }],
  ['pretty JSON in a log', 'LP-LEAK-9', (r, s) => {
    r.logs.push({ type: 'info', source: 'python', message: JSON.stringify(['--url', 'u', '--auth-token', s], null, 2) });
  }],
  ['compact JSON in the error', 'ER-LEAK-10', (r, s) => { r.error = `启动失败：["--cookie", "${s}"]`; }],
  ['a list in the error object', 'EI-LEAK-11', (r, s) => {
    r.errorInfo = { kind: 'morvek.error', code: 'UNKNOWN_ERROR', technicalMessage: `argv=['--secret-key', '${s}']` };
  }],
  ['pretty JSON in the progress line', 'PP-LEAK-12', (r, s) => { r.progress.detail = `命令：${JSON.stringify(['--access-key', s], null, 2)}`; }],
  ['JSON in the report summary', 'RS-LEAK-13', (r, s) => { r.report = { summary: `参数 ["--api_key", "${s}"]`, stats: {}, failures: [] }; }],
];

test('task history file and copied reports: no secret of any stored field, in either list shape', async (t) => {
  const store = { writes: [], copies: [] };
  const session = await standInPage({ handlers: slowFirstProtectionHandlers(store) });
  try {
    const { page } = session;
    await showRecords(page, []);
    for (const [name, secret, place] of STORED_SECRETS) {
      await t.test(name, async () => {
        const base = record('m1', { stats: {}, logs: [], status: 'failed' });
        // The record is built here and shipped as JSON: the placing function runs in node.
        place(base, secret);
        store.writes.length = 0;
        store.copies.length = 0;
        await page.evaluate(async (given) => {
          taskHistory = [given];
          renderTaskHistory();
          await saveTaskHistory();
        }, base);
        const disk = JSON.stringify(store.writes.at(-1));
        assert.ok(!disk.includes(secret), `${secret} reached the file`);
        await page.click('[data-task-id="m1"] [data-history-action="copy"]');
        await h.waitFor(() => store.copies.length === 1, { message: 'the copied report' });
        assert.ok(!store.copies[0].includes(secret), `${secret} reached the copied report`);
      });
    }
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});

test('the maskers: a flag holding a key word has its value masked in a list, and nothing else', async () => {
  const session = await standInPage();
  try {
    const masked = await session.page.evaluate(() => [
      maskSensitiveText('["--password", "X1", "--output", "/tmp/a"]'),
      maskSensitiveText('[\n  "--auth-token",\n  "X2"\n]'),
      maskSensitiveText("['--cookie-file', 'X3']"),
      maskSensitiveText('["--token", 12345, "--limit", 10]'),
      maskSensitiveValue({ args: ['--password', 'X4', '--output', '/tmp/a', '--passwd=X5'], list: ['--page', '2'] }),
      maskSensitiveText(['--api-key', 'X6']),
    ]);
    assert.deepEqual(masked, [
      '["--password", "***", "--output", "/tmp/a"]',
      '[\n  "--auth-token",\n  "***"\n]',
      "['--cookie-file', '***']",
      '["--token", "***", "--limit", 10]',
      { args: ['--password', '***', '--output', '/tmp/a', '--passwd=***'], list: ['--page', '2'] },
      '[\n  "--api-key",\n  "***"\n]',
    ]);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});
