// Report normalisation of task results and records, loaded without a browser.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadPageScripts, plain } = require('./page_scripts');

function reportScripts() {
  return loadPageScripts(['tasks/error_protocol.js', 'tasks/task_report.js', 'tasks/error_messages.js',
    'tasks/task_summary.js']);
}

const IMAGE_URL = 'https://img.example.test/a.png';

// [name, data, options, what to read from the report, expected]
const NORMALISATION_CASES = [
  ['top-level counters win over the nested ones', { stats: { exported: 5 }, exported: 7 }, {},
    (report) => [report.stats.exported, report.stats.success], [7, 7]],
  ['nested counters alone count, and success falls back to exported', { stats: { exported: 5 } }, {},
    (report) => [report.stats.exported, report.stats.success], [5, 5]],
  ['an image failure listed twice is one image and no document failure', {
    imageFailures: [{ url: IMAGE_URL, error: 'HTTP 404', document: '笔记' }],
    failures: [{ url: IMAGE_URL, error: 'HTTP 404', document: '笔记' }],
  }, {}, (report) => [report.imageFailures.length, report.resourceFailures.length, report.documentFailures.length,
    report.stats.imageFailed, report.stats.failed], [1, 1, 0, 1, 0]],
  ['a generic resource and an image of the same address merge into one image', {
    resourceFailures: [{ kind: 'resource', url: IMAGE_URL, error: '超时' }],
    imageFailures: [{ url: IMAGE_URL, error: '超时', target: '' }],
  }, {}, (report) => report.resourceFailures.map((item) => [item.type, item.kind, item.url]),
  [['image', 'image', IMAGE_URL]]],
  ['an imageWarnings count of 4 with two listed items counts 4', {
    imageWarnings: { count: 4, items: [{ url: 'a.png', error: 'x' }, { url: 'b.png', error: 'y' }] },
  }, {}, (report) => [report.imageFailures.length, report.stats.imageFailed, report.stats.resourceFailed], [2, 4, 4]],
  ['an imageFailed of 2 with three listed images gives 3', {
    imageFailed: 2, imageFailures: ['a.png', 'b.png', 'c.png'],
  }, {}, (report) => [report.stats.imageFailed, report.imageFailures.map((item) => item.message)],
  [3, ['a.png', 'b.png', 'c.png']]],
  ['warnings deep in the data carry the context of their path', {
    documents: [{ title: '第一篇', documentUrl: 'https://note.test/1', result: { attachmentWarnings: [{ file: 'a.pdf', reason: '403' }] } }],
  }, {}, (report) => report.attachmentFailures.map((item) => [item.title, item.documentUrl, item.file, item.type]),
  [['第一篇', 'https://note.test/1', 'a.pdf', 'attachment']]],
  ['counters nested in stats are not counted twice', { stats: { imageWarnings: { count: 4 } } }, {},
    (report) => report.stats.imageFailed, 4],
  ['an error text about images adds no document failure', {}, { errorText: '图片下载失败' },
    (report) => [report.stats.failed, report.errorInfo.code], [0, 'RESOURCE_DOWNLOAD_FAILED']],
  ['an error text about a timeout counts as one failure', { success: false, exported: 3 }, { errorText: 'connection timed out' },
    (report) => [report.stats.failed, report.errorInfo.code], [1, 'TIMEOUT']],
  ['counters of several names take the largest, texts and negatives ignored', {
    totalDocs: '12', total: 10, failureCount: -3, failedDocs: 2, skippedDocs: 'x', imageUploads: 0, imageUploadsCount: 6,
  }, {}, (report) => [report.stats.total, report.stats.failed, report.stats.skipped, report.stats.imageSuccess], [12, 2, 0, 6]],
  ['provider, mode, paths and flags', {
    platform: 'yuque', outputDir: '/out', reportFile: '/out/report.md', stopped: true, rateLimitedPaused: 'yes',
    errorInfo: { code: 'task stopped', userMessage: '任务已停止', recovery: '' },
  }, { provider: 'ignored', mode: '导出' },
  (report) => [report.provider, report.mode, report.output, report.reportFile, report.stopped, report.rateLimitedPaused,
    report.errorInfo.code, report.errorInfo.provider, report.errorInfo.operation, report.errorInfo.recovery],
  ['yuque', '导出', '/out', '/out/report.md', true, false, 'TASK_STOPPED', 'yuque', '导出', '']],
  ['document failures are listed once per subject and error', {
    failures: [{ title: 'A', error: 'e1' }, { title: 'A', error: 'e1' }, { title: 'A', error: 'e2' }, 'text'],
  }, {}, (report) => [report.documentFailures.length, report.stats.failed, report.failures.map((item) => item.failureIndex)],
  [2, 2, [1, 2]]],
  ['a local image reference and its failure entry are one image', {
    localImageReferenceFailures: [{ document: 'a.md', reference: 'img/x.png', reason: '本地图片引用未修复：img/x.png（缺少文件）' }],
    failures: [{ document: 'a.md', message: '本地图片引用未修复：img/x.png（缺少文件）', kind: 'image' }],
  }, {}, (report) => [report.imageFailures.length, report.documentFailures.length], [1, 0]],
];

test('report normalisation: counters, failures and their kinds', () => {
  const { MorvekTaskReport } = reportScripts();
  for (const [name, data, options, read, expected] of NORMALISATION_CASES) {
    assert.deepEqual(plain(read(MorvekTaskReport.normalizeTaskReport(data, options))), expected, name);
  }
});

// [name, record, options, expected status]
const STATUS_CASES = [
  ['success false with failures and completed documents is partial',
    { resultData: { exported: 10, failures: [{ title: 'a', error: 'x' }, { title: 'b', error: 'x' }, { title: 'c', error: 'x' }] } },
    { result: { success: false } }, 'partial'],
  ['success false with failures and nothing completed is failed',
    { resultData: { failures: [{ title: 'a', error: 'x' }] } }, { result: { success: false } }, 'failed'],
  ['code 130 is stopped whatever the counts',
    { resultData: { exported: 10, failures: [{ title: 'a', error: 'x' }] } }, { result: { success: true, code: 130 } }, 'stopped'],
  ['stopped in the data', { resultData: { stopped: true } }, { result: { success: true, data: { stopped: true } } }, 'stopped'],
  ['a running record stays running with failures', {
    status: 'running', resultData: { failures: [{ title: 'a', error: 'x' }] } }, {}, 'running'],
  ['interrupted stays', { status: 'INTERRUPTED' }, {}, 'interrupted'],
  ['rate-limited pause', { resultData: { rateLimitedPaused: true } }, { result: { success: true } }, 'paused'],
  ['a thrown error with nothing done is failed', {}, { thrownError: new Error('x') }, 'failed'],
  ['completed with failures is partial', { status: 'completed', resultData: { imageFailed: 1, exported: 4 } }, {}, 'partial'],
  ['a clean success is completed', { resultData: { exported: 4 } }, { result: { success: true } }, 'completed'],
  ['no status at all is failed', {}, {}, 'failed'],
  ['an unknown explicit status stays', { status: 'queued' }, {}, 'queued'],
  ['a stored report with counters is used as it is', {
    status: 'completed', report: { stats: { failed: 0, resourceFailed: 2 }, documentFailures: [], resourceFailures: [] },
    resultData: { failures: [{ title: 'ignored', error: 'x' }] } }, {}, 'partial'],
];

test('derived task status', () => {
  const { MorvekTaskReport } = reportScripts();
  for (const [name, record, options, expected] of STATUS_CASES) {
    assert.equal(MorvekTaskReport.deriveTaskStatus(record, options), expected, name);
  }
});

test('failure diagnostics: 100 document failures give 80 lines and the closing pointer', () => {
  const { MorvekTaskReport } = reportScripts();
  const failures = Array.from({ length: 100 }, (_, index) => ({ title: `文档 ${index + 1}`, error: '  HTTP   500 ' }));
  const lines = MorvekTaskReport.collectFailureDiagnostics({ failures, reportFile: ' /out/report.md ' });
  assert.equal(lines.length, 81);
  assert.equal(lines[0], '文档失败 #1：文档 1：HTTP 500');
  assert.equal(lines[79], '文档失败 #80：文档 80：HTTP 500');
  assert.equal(lines[80], '还有更多失败项未展示，请打开报告文件查看完整内容：/out/report.md');
});

test('failure diagnostics: resources, counters without items and the error object', () => {
  const { MorvekTaskReport } = reportScripts();
  const lines = MorvekTaskReport.collectFailureDiagnostics({
    resourceFailures: [{ type: 'attachment', document: '周报', url: 'https://x.test/a.pdf', error: 'HTTP 403' }],
    imageFailed: 2,
    errorInfo: { code: 'PROCESS_FAILED', userMessage: '任务执行失败', recovery: '请查看详细日志' },
  });
  assert.deepEqual(plain(lines), [
    '附件失败 #1：周报 / https://x.test/a.pdf：HTTP 403',
    '图片失败统计：imageFailureCount=2，脚本没有返回逐项图片失败原因。',
    '错误协议：PROCESS_FAILED：任务执行失败；请查看详细日志',
  ]);
  assert.deepEqual(plain(MorvekTaskReport.collectFailureDiagnostics({ failureCount: 3 })),
    ['失败统计：failureCount=3，脚本没有返回逐项失败原因，请查看 Python 原始日志。']);
});

test('summaries, status texts, durations and masked arguments', () => {
  const { MorvekTaskReport } = reportScripts();
  assert.equal(MorvekTaskReport.summarizeStats({ total: 5, exported: 4, failed: 1, imageFailed: 0 }), '总数 5，导出 4，失败 1');
  assert.equal(MorvekTaskReport.summarizeStats({}, '  网络  超时 '), '网络 超时');
  assert.equal(MorvekTaskReport.summarizeStats({}), '暂无统计信息');
  assert.deepEqual(['running', 'partial', 'paused', 'stopped', 'queued', ''].map(MorvekTaskReport.statusText),
    ['进行中', '部分完成', '因风控暂停', '已停止', 'queued', '未知']);
  assert.deepEqual([0, 59400, 59600, 125000, 'x'].map(MorvekTaskReport.formatDuration),
    ['0 秒', '59 秒', '1 分 0 秒', '2 分 5 秒', '0 秒']);
  assert.deepEqual(plain(MorvekTaskReport.maskArgs(['--url', 'u', '--password', 'p', '--app-secret', 's', '--api-key', 'k',
    '--token', 't', '--cookie', 'c', '--client-secret', 'cs', '--password-stdin', 'ps', '--last'])),
  ['--url', 'u', '--password', '***', '--app-secret', '***', '--api-key', '***', '--token', '***', '--cookie', '***',
    '--client-secret', '***', '--password-stdin', '***', '--last']);
});

test('failure items, descriptions and page links', () => {
  const { MorvekTaskReport } = reportScripts();
  const items = MorvekTaskReport.collectFailureItems({
    failures: [{ title: '文档', error: 'e' }],
    imageFailures: [{ url: 'a.png', error: 'x', pageUrl: 'https://note.test/p', pageUrlKind: 'PLATFORM_ENTRY', pageUrlLabel: '打开为知笔记' }],
  });
  assert.deepEqual(plain(items.map((item) => [item.source, item.failureIndex, item.type || ''])),
    [['failures', 1, ''], ['resourceFailures', 2, 'image']]);
  assert.deepEqual(plain(MorvekTaskReport.resourcePageLink(items[1])),
    { url: 'https://note.test/p', kind: 'platform_entry', label: '打开为知笔记' });
  assert.deepEqual(plain(MorvekTaskReport.resourcePageLink({ resource: { sourceUrl: 'https://s.test' } })),
    { url: 'https://s.test', kind: 'direct_page', label: '' });
  assert.deepEqual(plain(MorvekTaskReport.resourcePageLink({})), { url: '', kind: '', label: '' });
  assert.equal(MorvekTaskReport.describeFailureItem({ kind: 'image', url: 'a.png', document: 'd', reason: 'r' }, 'd'), 'd / a.png：r');
  assert.equal(MorvekTaskReport.describeFailureItem({ title: 'T' }), 'T');
  assert.equal(MorvekTaskReport.describeFailureItem('  plain   text '), 'plain text');
  assert.equal(MorvekTaskReport.warningCount({ a: { imageWarnings: ['x', '', 3, false] }, b: [{ imageWarnings: 2 }] }, 'imageWarnings'), 4);
});

test('record wrappers of the page: report, summary, status, counts and paths', () => {
  const scripts = reportScripts();
  const record = {
    status: 'completed', providerId: 'demo-export', action: '导出', error: '',
    resultData: { stats: { exported: 3 }, failures: [{ title: 'A', error: 'x' }], output: '/out' },
    report: { raw: { imageWarnings: [{ url: 'a.png', error: '404' }] }, reportFile: '/out/r.md' },
  };
  const report = scripts.normalizedTaskReport(record);
  assert.deepEqual([report.stats.exported, report.stats.failed, report.stats.imageFailed, report.reportFile, report.provider],
    [3, 1, 1, '/out/r.md', 'demo-export']);
  assert.equal(scripts.taskSummary(record), '导出 3，图片失败 1，资源失败 1，失败 1');
  assert.equal(scripts.taskDisplayStatus(record), 'partial');
  assert.equal(scripts.taskHistoryStatusText(record), '部分完成');
  assert.equal(scripts.taskDisplayStatus({}), 'failed');
  assert.deepEqual(plain(scripts.taskArtifactPaths(record)), { output: '/out', reportFile: '/out/r.md' });
  const stored = { report: { stats: { failed: 2, resourceFailed: 1, imageFailed: 1, attachmentFailed: 1 }, documentFailures: [], resourceFailures: [] } };
  assert.deepEqual([scripts.taskFailureCount(stored), scripts.taskDocumentFailureCount(stored), scripts.taskResourceFailureCount(stored)],
    [4, 2, 2]);
  assert.deepEqual(plain(scripts.MorvekTaskReport.taskFailurePreview({ error: ' 出错  了 ' })), ['出错 了']);
});

// "加载更多任务" draws reports worked out while the list stood idle: each is the one the record
// gives now, and a record that took a new result, report or error is worked out again.
test('reports worked out ahead: used while the record holds the same values, worked out again after', async () => {
  const scripts = reportScripts();
  const idle = () => new Promise((resolve) => setTimeout(resolve, 20));
  const record = {
    status: 'completed', providerId: 'demo-export', action: '导出', error: '',
    resultData: { stats: { exported: 3 }, failures: [{ title: 'A', error: 'x' }], output: '/out' }, report: null,
  };
  const untouched = { status: 'completed', providerId: 'demo-export', action: '导出', error: '', resultData: { exported: 9 } };
  assert.notEqual(scripts.normalizedTaskReport(record), scripts.normalizedTaskReport(record), 'nothing kept before');
  scripts.workOutTaskReportsAhead([record, null, untouched]);
  await idle();
  const ahead = scripts.normalizedTaskReport(record);
  assert.equal(scripts.normalizedTaskReport(record), ahead, 'the report worked out ahead is the one drawn');
  assert.deepEqual(plain(ahead), plain(scripts.workOutTaskReport(record)));
  const cases = [
    ['a new result', (r) => { r.resultData = { stats: { exported: 5 }, output: '/out' }; }, (rep) => rep.stats.exported, 5],
    ['a new report', (r) => { r.report = { reportFile: '/out/new.md' }; }, (rep) => rep.reportFile, '/out/new.md'],
    ['a new error', (r) => { r.error = '登录已过期'; }, (rep) => rep.errorInfo && rep.errorInfo.technicalMessage, '登录已过期'],
  ];
  for (const [name, change, read, expected] of cases) {
    const before = scripts.normalizedTaskReport(record);
    change(record);
    const after = scripts.normalizedTaskReport(record);
    assert.notEqual(after, before, name);
    assert.equal(read(after), expected, name);
  }
});
