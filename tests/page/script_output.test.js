// A running script's output on the page: chunks, lines, structured records, user lines and
// progress, loaded without a browser; progress goes to a recording stand-in.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadPageScripts, plain } = require('./page_scripts');

const MARKER = '@@MORVEK_LOG@@';

function outputScripts() {
  const progress = [];
  const scripts = loadPageScripts([
    'tasks/error_protocol.js', 'tasks/structured_logs.js', 'tasks/task_report.js', 'tasks/error_messages.js',
    'tasks/task_log.js', 'tasks/script_output.js',
  ], {
    updateProgress: (done, total, detail) => progress.push([done, total, detail]),
    // The task centre's running record, which these scripts read: no task is running here.
    activeHistoryTask: null,
  });
  const run = (code) => plain(require('node:vm').runInContext(code, scripts));
  return {
    scripts,
    progress,
    feed: (...chunks) => chunks.forEach((chunk) => scripts.handlePythonOutput(chunk)),
    user: () => run('taskLogState.user.map((entry) => [entry.type, entry.message])'),
    detail: () => run('taskLogState.detail.map((entry) => [entry.source, entry.type, entry.message, entry.event])'),
  };
}

function structured(record) {
  return `${MARKER}${JSON.stringify(record)}`;
}

test('a structured line split across two chunks is handled once, when its line feed arrives', () => {
  const output = outputScripts();
  const line = structured({ event: 'task.started', level: 'info', message: '开始导出', provider: 'demo', taskId: '1700000000000-abc123',
    totals: { documents: 12 } });
  output.feed(line.slice(0, 25));
  assert.deepEqual(output.detail(), []);
  output.feed(`${line.slice(25)}\n`);
  assert.deepEqual(output.detail(), [['demo#abc123', 'info', '开始导出', 'task.started']]);
  assert.deepEqual(output.user(), [['info', '开始导出']]);
  assert.deepEqual(output.progress, [[0, 12, '开始导出']]);
});

test('a marker line with broken JSON adds one detailed error and no user line', () => {
  const output = outputScripts();
  output.feed(`${MARKER}{"event": "task.started",\n${MARKER}[1, 2]\n`);
  const detail = output.detail();
  assert.equal(detail.length, 2);
  assert.ok(detail.every(([source, type]) => source === 'python' && type === 'error'));
  assert.match(detail[0][2], /^结构化日志解析失败：.+；原始内容：\{"event": "task\.started",$/);
  assert.equal(detail[1][2], '结构化日志解析失败：不是 JSON 对象；原始内容：[1, 2]');
  assert.deepEqual(output.user(), []);
});

test('plain lines: detailed entry, user summary, then the progress parser', () => {
  const output = outputScripts();
  output.feed('progress 3/10 exported=2 failures=1\r\nTraceback (most recent call last):\n  File "x.py", line 1\nplain english line\n');
  assert.deepEqual(output.progress, [[3, 10, '已处理 3/10，导出 2，失败 1']]);
  assert.deepEqual(output.detail().map((entry) => entry[2]),
    ['progress 3/10 exported=2 failures=1', 'Traceback (most recent call last):', '  File "x.py", line 1', 'plain english line']);
  const user = output.user();
  assert.equal(user.length, 1);
  assert.equal(user[0][0], 'error');
  assert.match(user[0][1], /^任务执行失败：任务执行失败。请查看详细日志.*\n原始摘要：Traceback \(most recent call last\):$/);
});

test('a bar redrawn with carriage returns shows as it is drawn; the last redraw of a chunk wins', () => {
  const output = outputScripts();
  output.feed('[1/4] 下载 a.png\r');
  output.feed('[2/4] 下载 b.png\r[3/4] 下载 c.png\r[4/4] 下载');
  assert.deepEqual(output.progress, [[1, 4, '正在处理 1/4：下载 a.png'], [3, 4, '正在处理 3/4：下载 c.png']]);
  output.feed(' d.png\r');
  output.feed('\n完成\n');
  assert.deepEqual(output.progress.slice(2), [[4, 4, '正在处理 4/4：下载 d.png']]);
  assert.deepEqual(output.detail().map((entry) => entry[2]),
    ['[1/4] 下载 a.png', '[3/4] 下载 c.png', '[4/4] 下载 d.png', '完成'], 'a split CR LF makes no empty line');
  const record = structured({ event: 'task.completed', level: 'success', message: '全部完成' });
  output.feed(`${record}\r`);
  assert.equal(output.detail().length, 4, 'a structured line ends only at a line feed');
  output.feed('\n');
  assert.deepEqual(output.detail().at(-1), ['python', 'success', '全部完成', 'task.completed']);
});

test('a progress record without total leaves the bar open and adds no user line', () => {
  const output = outputScripts();
  output.feed(`${structured({ event: 'task.progress', progress: { current: 5, total: 0 }, stats: { failureCount: 0 } })}\n`);
  assert.deepEqual(output.progress, [[5, 0, '已处理 5/?']]);
  assert.deepEqual(output.user(), []);
  output.feed(`${structured({ event: 'task.progress', progress: { current: 4, total: 8 },
    stats: { exportedDocs: 3, skippedDocs: 1, failureCount: 2, imageFailed: 0, attachmentFailed: 1 } })}\n`);
  assert.deepEqual(output.progress[1], [4, 8, '已处理 4/8，导出 3，跳过 1，失败 2']);
  assert.deepEqual(output.user(), [['info', '进度 4/8，导出 3，跳过 1，附件失败 1，失败 2']]);
});

test('table-of-contents records count the nodes found since the last start', () => {
  const output = outputScripts();
  output.feed([
    structured({ event: 'toc.started', message: '开始读取目录' }),
    structured({ event: 'toc.progress', stats: { discovered: 7 }, message: '已发现 9 个节点' }),
    structured({ event: 'toc.page', message: '第 2 页' }),
    structured({ event: 'toc.root' }),
    '',
  ].join('\n'));
  assert.deepEqual(output.progress, [
    [0, 0, '正在读取目录…'], [0, 0, '正在读取目录，已发现 9 个节点'], [0, 0, '正在读取目录，已发现 9 个节点，第 2 页'],
    [0, 0, '正在读取目录…'],
  ]);
  assert.deepEqual(output.user(), [['info', '开始读取目录'], ['info', '已发现 9 个节点']]);
});

const EVENT_CASES = [
  [{ event: 'log.message', level: 'error', message: '文档 API 调用失败，改用网页导出' }, ['warn', '文档 API 调用失败，改用网页导出']],
  [{ event: 'log.message', message: 'Loaded 12 auth cookies' }, ['info', '已加载登录凭证。']],
  [{ event: 'log.message', message: 'just noise' }, null],
  [{ event: 'task.started' }, ['info', '任务已开始。']],
  [{ event: 'task.completed', message: '  导出  完成 ' }, ['success', '导出 完成']],
  [{ event: 'task.stopped' }, ['warn', '任务已停止。']],
  [{ event: 'task.failed', message: '失败了' }, ['error', '失败了']],
  [{ event: 'task.failed' }, ['error', '任务执行失败']],
  [{ event: 'task.failed', errorInfo: { kind: 'morvek.error', code: 'AUTH_REQUIRED', category: 'auth', userMessage: '登录状态可能已失效',
    recovery: '请重新登录。' } }, ['error', '未登录或登录失效：登录状态可能已失效。请重新登录。']],
  [{ event: 'task.diagnostic', level: 'warn' }, ['warn', '任务诊断信息']],
  [{ event: 'task.progress', progress: { current: 30 }, stats: { groupPage: 2 } }, ['info', '帖子列表读取：已读取 30 篇']],
  [{ event: 'task.progress', progress: { current: 30, total: 90 }, stats: { groupBatchTopics: 1 } },
    ['info', '帖子列表读取：已读取 30 篇，预计 90 篇左右']],
  [{ event: 'toc.cache.hit', level: 'success', message: '使用缓存目录' }, ['success', '使用缓存目录']],
  [{ event: 'toc.completed' }, null],
  [{ event: 'document.export.failed', level: 'warn', doc: { title: '视频' }, kind: 'video-topic' }, ['warn', '已跳过视频帖：视频']],
  [{ event: 'document.export.failed', level: 'warn', doc: { path: 'a/b.md' }, error: { status: 404, message: 'gone' } },
    ['warn', '已跳过：a/b.md（HTTP 404：gone）']],
  [{ event: 'document.export.failed', level: 'info', message: '不支持的类型' }, ['info', '已跳过：不支持的类型']],
  [{ event: 'auth.ready', message: '已登录' }, ['info', '已登录']],
  [{ event: 'browser.opened' }, null],
  [{ event: 'other.thing', message: 'x' }, null],
];

test('the user line of each kind of record', () => {
  const output = outputScripts();
  const processor = output.scripts.MorvekStructuredLogs.createProcessor({
    formatUserError: output.scripts.formatUserError,
    summarizePythonLine: output.scripts.summarizePythonLine,
    compactDiagnostic: output.scripts.compactDiagnostic,
  });
  const outcomes = EVENT_CASES.map(([record]) => {
    const summary = processor.summarizeEvent(record);
    return summary ? [summary.type, summary.message] : null;
  });
  assert.deepEqual(plain(outcomes), EVENT_CASES.map((entry) => entry[1]));
  const failed = processor.summarizeEvent({ event: 'document.export.failed', level: 'error', doc: { title: '周报' },
    error: { status: 404, message: 'Not Found' } });
  assert.equal(failed.type, 'error');
  assert.match(failed.message, /^远端内容不存在：目标平台上找不到这个内容。.*\n原始摘要：周报：HTTP 404：Not Found$/);
  const coded = processor.summarizeEvent({ event: 'page.failed', error: { errorInfo: { code: 'E1', userMessage: '坏了' }, code: 'X', status: 500 } });
  assert.match(coded.message, /原始摘要：E1：坏了：HTTP 500$/, 'the raw code only where the protocol object has none');
});

const PLAIN_LINE_CASES = [
  ['', null], ['{', null], ['],', null], ['"title": "x",', null], ['42,', null], ['Progress: 50%', null],
  ['Saved 3 auth cookies', ['success', '登录凭证已保存。']],
  ['Chrome 120 is ready', ['info', '浏览器已打开，请按页面提示完成登录或授权。']],
  ['Created   doc   1', ['info', 'Created doc 1']],
  ['已导出 3 篇', ['info', '已导出 3 篇']],
  ['这是一行说明', ['info', '这是一行说明']],
  [`说明${'x'.repeat(200)}`, null],
  ['GET /api returned 200', null],
];

test('plain line summaries', () => {
  const { scripts } = outputScripts();
  assert.deepEqual(plain(PLAIN_LINE_CASES.map(([line]) => {
    const summary = scripts.summarizePythonLine(line);
    return summary ? [summary.type, summary.message] : null;
  })), PLAIN_LINE_CASES.map((entry) => entry[1]));
  const error = scripts.summarizePythonLine('HTTP 503 from server');
  assert.equal(error.type, 'error');
});

const PROGRESS_LINE_CASES = [
  ['progress 3 / 10', [3, 10, '已处理 3/10']],
  ['PROGRESS 1/2 Exported=1 skipped=0', [1, 2, '已处理 1/2，导出 1，跳过 0']],
  ['progress done=4 queued=6 source_links=8 eta=3m', [4, 10, '已处理 4/10，预计剩余 3m']],
  ['progress done=2 sourceLinkCount=9 failures=1', [2, 9, '已处理 2/9，失败 1']],
  ['progress done=0', [0, 0, '已处理 0/?']],
  ['[7/20]   整理附件', [7, 20, '正在处理 7/20：整理附件']],
  ['开始批量导入，total=15', [0, 15, '准备批量导入，共 15 篇']],
  ['progressing nicely', null],
  ['[7/20]', null],
];

test('progress lines in their four forms', () => {
  const output = outputScripts();
  const outcomes = PROGRESS_LINE_CASES.map(([line]) => {
    output.progress.length = 0;
    output.scripts.parsePythonProgressLine(line);
    return output.progress[0] || null;
  });
  assert.deepEqual(outcomes, PROGRESS_LINE_CASES.map((entry) => entry[1]));
});

test('clearing the log resets the processor: a pending partial line is dropped', () => {
  const output = outputScripts();
  output.feed('半行');
  output.scripts.clearLog();
  output.feed('新行\n');
  assert.deepEqual(output.detail().map((entry) => entry[2]), ['新行']);
});
