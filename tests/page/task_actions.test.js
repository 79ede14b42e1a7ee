// What a task record of the task centre does, against morvek-headless and the fixture providers
// of fixtures/task_actions: continuing and retrying (the arguments and ids the script really
// receives), the failure details with their links and locate buttons, the copied report, the
// failure log written where the save dialog pointed, and opening outputs and source pages.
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
const FIXTURES = path.join(__dirname, 'fixtures', 'task_actions');
const MANIFESTS = JSON.parse(fs.readFileSync(path.join(FIXTURES, 'manifests.json'), 'utf8'));
const OUTSIDE_REFUSED = '只允许访问墨维克应用数据目录中的配置文件。';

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

// The fixture providers in the user's providers folder, each running task_fixture.py.
function installProviders(dataDir) {
  for (const [id, extra] of Object.entries(MANIFESTS)) {
    const folder = path.join(dataDir, 'providers', id);
    fs.mkdirSync(folder, { recursive: true });
    fs.copyFileSync(path.join(FIXTURES, 'task_fixture.py'), path.join(folder, 'run.py'));
    fx.writeFile(path.join(folder, 'provider.json'), JSON.stringify({
      schemaVersion: 1, id, name: extra.title, description: '任务中心测试用的导出平台', type: 'automation',
      group: 'export', trustLevel: 'local', status: 'stable', script: 'run.py',
      fields: [{ name: 'output', type: 'directory', arg: '--output' }],
      actions: [{ id: 'export', label: '开始导出', kind: 'export' }],
      ...extra,
    }, null, 2));
  }
}

function recorded(dataDir, providerId) {
  const file = path.join(dataDir, 'providers', providerId, 'argv.jsonl');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

function record(id, overrides = {}) {
  const providerId = overrides.providerId || 'resume-demo';
  return {
    id,
    runId: `run-${id}`,
    jobId: `job-${id}`,
    parentRunId: '',
    providerId,
    providerTitle: (MANIFESTS[providerId] || {}).title || providerId,
    title: `导出 ${id}`,
    action: '导出',
    script: `provider:${providerId}:run.py`,
    originView: providerId,
    status: 'completed',
    args: ['--output', `/tmp/morvek-out-${id}`],
    startedAt: '2026-01-05T08:00:00.000Z',
    finishedAt: '2026-01-05T08:01:05.000Z',
    elapsedMs: 65000,
    resultData: { total: 1, exported: 1 },
    error: '',
    errorInfo: null,
    report: null,
    stats: {},
    progress: { current: 0, total: 0, detail: '' },
    logs: [],
    ...overrides,
  };
}

const THREE_FAILURES = {
  status: 'partial', total: 5, exported: 2, failureCount: 3,
  failures: [{ document: '第一篇', error: 'HTTP 404' }, { document: '第二篇', error: '超时' }, { document: '第三篇', error: '权限不足' }],
};

function writeHistory(dataDir, tasks) {
  fx.writeFile(path.join(dataDir, 'task_history.json'), JSON.stringify({ version: 1, updatedAt: '', tasks }, null, 2));
}

function readHistory(dataDir) {
  return JSON.parse(fs.readFileSync(path.join(dataDir, 'task_history.json'), 'utf8'));
}

// One host on a fresh data folder holding the fixture providers and the given records, the
// page on the task centre.
async function withTaskCentre(tasks, body, options = {}) {
  const resources = fx.makeResources({ providers: false });
  const dataDir = fx.scratchDir('morvek-page-data-');
  installProviders(dataDir);
  writeHistory(dataDir, tasks);
  const host = new h.HeadlessHost({ resources, dataDir, dialogAnswer: options.dialogAnswer });
  let session;
  try {
    session = await h.openPage(browser, server, {
      host,
      colorScheme: options.colorScheme,
      storage: standIns.dismissedOnboarding(),
      initScripts: [standIns.recorder],
    });
    const { page } = session;
    await h.waitFor(() => page.evaluate(() => appPathsStatus === 'ready' && taskHistory.length > 0 &&
      Boolean(TOOLS['resume-demo'])), { message: 'ready', timeout: 20000 });
    await page.evaluate(() => switchTool('task-center'));
    await body(session, host, dataDir);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
    fx.removeDir(dataDir);
    fx.removeDir(`${dataDir}.desktop`);
    fx.removeDir(resources);
  }
}

function userLog(page) {
  return page.evaluate(() => taskLogState.user.map((entry) => `${entry.type} ${entry.message}`));
}

function toasts(page) {
  return page.$$eval('.feedback-toast', (nodes) => nodes.map((node) => node.textContent));
}

async function confirmDialog(page) {
  await page.waitForSelector('.feedback-dialog .btn-primary');
  const text = await page.textContent('.feedback-dialog');
  await page.click('.feedback-dialog .btn-primary');
  return text;
}

async function waitForRuns(dataDir, providerId, count) {
  return h.waitFor(() => (recorded(dataDir, providerId).length >= count ? recorded(dataDir, providerId) : null),
    { message: `${count} run(s) of ${providerId}`, timeout: 20000 });
}

async function waitIdle(page) {
  await h.waitFor(() => page.evaluate(() => !isRunning && !taskCommandOwner && !activeHistoryTask), { message: 'idle', timeout: 20000 });
}

// ---- Decisions ----------------------------------------------------------------------------

const DECISIONS = [
  {
    name: 'a stopped export continues without the retry flag it held',
    record: record('s1', { status: 'stopped', args: ['--output', '/tmp/o', '--retry-failures'], resultData: THREE_FAILURES }),
    expected: { can: true, label: '继续任务', args: ['--output', '/tmp/o'], retrying: false, reason: '' },
  },
  {
    name: 'a partial export with 3 failures is retried with the text flag appended once',
    record: record('p1', { status: 'partial', resultData: THREE_FAILURES }),
    expected: { can: true, label: '重试失败项（3）', args: ['--output', '/tmp/morvek-out-p1', '--retry-failures'], retrying: true, reason: '' },
  },
  {
    name: 'a retry that already held the flag keeps it once',
    record: record('p2', { status: 'partial', args: ['--output', '/tmp/o', '--retry-failures'], resultData: THREE_FAILURES }),
    expected: { can: true, label: '重试失败项（3）', args: ['--output', '/tmp/o', '--retry-failures'], retrying: true, reason: '' },
  },
  {
    name: 'a cursor checkpoint run with --resume is continued, never retried',
    record: record('c1', { providerId: 'cursor-demo', status: 'partial', args: ['--output', '/tmp/o', '--resume'], resultData: THREE_FAILURES }),
    expected: { can: true, label: '继续任务', args: ['--output', '/tmp/o', '--resume'], retrying: false, reason: '' },
  },
  {
    name: 'deferred documents are continued and counted',
    record: record('d1', { status: 'partial', resultData: { ...THREE_FAILURES, deferred: [{ document: 'a' }, { document: 'b' }] } }),
    expected: { can: true, label: '继续任务（2 篇待处理）', args: ['--output', '/tmp/morvek-out-d1'], retrying: false, reason: '' },
  },
  {
    name: 'a completed task without failures',
    record: record('k1'),
    expected: { can: false, label: '继续任务', args: ['--output', '/tmp/morvek-out-k1'], retrying: false, reason: '任务已完成且没有失败项。' },
  },
  {
    name: 'a provider without a retry flag',
    record: record('n1', { providerId: 'plain-demo', status: 'partial', resultData: THREE_FAILURES }),
    expected: { can: false, label: '继续任务', args: ['--output', '/tmp/morvek-out-n1'], retrying: false,
      reason: '该平台暂未声明失败项重试能力，请复制报告后重新执行或反馈给开发者。' },
  },
  {
    name: 'arguments that could not be restored',
    record: record('u1', { status: 'failed', args: [], argsUnavailable: true, resultData: null, error: '网络错误' }),
    expected: { can: false, label: '继续任务', reason: '任务参数无法解密，请回到平台页面重新填写后执行。' },
  },
  {
    name: 'a failed run counts its error as a failure and is retried under the plain label',
    record: record('f1', { status: 'failed', resultData: null, error: '网络错误' }),
    expected: { can: true, label: '继续任务', args: ['--output', '/tmp/morvek-out-f1', '--retry-failures'], retrying: true, reason: '' },
  },
  // A record the page is running, or stopping, from its last report on: a second start would
  // run the script twice over the same output. (Stored so, it would be read back interrupted.)
  {
    name: 'a running record cannot be started again',
    record: record('r1', { status: 'partial', resultData: THREE_FAILURES }),
    live: 'running',
    expected: { can: false, label: '继续任务', reason: '任务正在运行或停止中，不能重复启动。' },
  },
  {
    name: 'nor a stopping one',
    record: record('r2', { status: 'failed', resultData: null, error: '网络错误' }),
    live: 'stopping',
    expected: { can: false, label: '继续任务', reason: '任务正在运行或停止中，不能重复启动。' },
  },
];

test('resume decisions: arguments, labels, reasons and the drawn button', needsHost, async (t) => {
  const SUBJECTS = [
    ['继续任务：重试失败项（3）：导出周报', '导出周报'],
    ['继续任务 (2): 继续任务：导出周报', '导出周报'],
    ['继续任务', '继续任务'],
  ];
  await withTaskCentre(DECISIONS.map((item) => item.record), async ({ page }) => {
    for (const item of DECISIONS) {
      await t.test(item.name, async () => {
        if (item.live) {
          await page.evaluate(([id, status]) => {
            findHistoryTask(id).status = status;
            renderTaskHistory();
          }, [item.record.id, item.live]);
        }
        const seen = await page.evaluate((id) => {
          const task = findHistoryTask(id);
          const provider = TOOLS[task.providerId];
          return {
            can: canResumeTask(task),
            label: taskResumeActionLabel(task),
            args: resumeTaskArgs(task),
            retrying: MorvekTaskResume.shouldRetryFailureItems(task, providerRetryFailureArg(provider), taskFailureCount(task), provider),
            reason: canResumeTask(task) ? '' : resumeTaskDisabledReason(task),
          };
        }, item.record.id);
        const compared = Object.fromEntries(Object.keys(item.expected).map((key) => [key, seen[key]]));
        assert.deepEqual(compared, item.expected);
        const button = page.locator(`[data-task-id="${item.record.id}"] [data-history-action="resume"]`);
        assert.equal(await button.textContent(), item.expected.label);
        assert.equal(await button.isDisabled(), !item.expected.can);
        if (item.expected.reason) assert.equal(await button.getAttribute('title'), item.expected.reason);
      });
    }
    const flags = await page.evaluate(() => [
      providerRetryFailureArg({ capabilities: { retryFailures: true }, retryFailures: '--redo' }),
      providerRetryFailureArg({ capabilities: { retryFailures: true }, retryFailures: { arg: '--again' } }),
      providerRetryFailureArg({ capabilities: { retryFailures: true } }),
      providerRetryFailureArg({ capabilities: {}, retryFailures: '--redo' }),
      MorvekTaskResume.buildResumeArgs({ status: 'partial', args: ['--x', '--redo'] }, '--redo', 3, null),
    ]);
    assert.deepEqual(flags, ['--redo', '--again', '--retry-failures', '', ['--x', '--redo']]);
    const subjects = await page.evaluate((titles) => titles.map((title) => taskResumeSubject({ title })), SUBJECTS.map(([title]) => title));
    assert.deepEqual(subjects, SUBJECTS.map(([, subject]) => subject));
    assert.equal(await page.evaluate(() => latestResumableTask().id), 's1', 'the newest resumable record');
    await page.evaluate(() => resumeTask(findHistoryTask('u1')));
    await h.waitFor(async () => (await toasts(page)).some((text) => text.includes('任务参数无法解密，请回到平台页面重新填写后执行。')),
      { message: 'an unrestorable record is refused, not run without its arguments' });
    assert.equal(await page.locator('.feedback-dialog').count(), 0, 'nothing asked');
    // Drawn again now that two of the records run: those two are not counted.
    await page.evaluate(() => renderTaskCenterPage());
    assert.match(await page.textContent('.task-center-summary'), /6 条可继续或重试/);
  });
});

// ---- Running a resume ---------------------------------------------------------------------

test('a stopped export resumes with the same job id, its parent run and without the retry flag', needsHost, async () => {
  const stopped = record('s1', {
    status: 'stopped', args: ['--output', '/tmp/morvek-out-s1', '--outcome', 'completed', '--retry-failures'],
    resultData: { stopped: true, total: 5, exported: 1 },
  });
  await withTaskCentre([stopped], async ({ page }, host, dataDir) => {
    await page.click('[data-task-id="s1"] [data-history-action="resume"]');
    const dialog = await confirmDialog(page);
    assert.match(dialog, /确认继续任务/);
    assert.match(dialog, /继续任务：导出 s1\n?将按历史命令重新执行，适合增量任务或中断后继续。/);
    const [run] = await waitForRuns(dataDir, 'resume-demo', 1);
    assert.deepEqual(run, { argv: ['--output', '/tmp/morvek-out-s1', '--outcome', 'completed'], jobId: 'job-s1', parentRunId: 'run-s1' });
    await waitIdle(page);
    const [newest] = readHistory(dataDir).tasks;
    assert.deepEqual([newest.jobId, newest.parentRunId, newest.status, newest.title, newest.action],
      ['job-s1', 'run-s1', 'completed', '继续任务：导出 s1', '导出']);
    const log = await userLog(page);
    assert.ok(log.includes('info 继续任务：导出 s1'), log.join('\n'));
    assert.ok(log.includes('success 历史任务继续执行完成'), log.join('\n'));
  });
});

test('a partial export with 3 failures is retried from its button, the flag appended once', needsHost, async () => {
  const partial = record('p1', { status: 'partial', resultData: THREE_FAILURES });
  await withTaskCentre([partial], async ({ page }, host, dataDir) => {
    const button = page.locator('[data-task-id="p1"] [data-history-action="resume"]');
    assert.equal(await button.textContent(), '重试失败项（3）');
    await button.click();
    const dialog = await confirmDialog(page);
    assert.match(dialog, /确认重试失败项/);
    assert.match(dialog, /将只重试上次报告中的失败项，共 3 个。/);
    assert.match(dialog, /开始重试/);
    const [run] = await waitForRuns(dataDir, 'resume-demo', 1);
    assert.deepEqual(run.argv, ['--output', '/tmp/morvek-out-p1', '--retry-failures']);
    await waitIdle(page);
    const [newest] = readHistory(dataDir).tasks;
    assert.deepEqual([newest.action, newest.title, newest.status], ['重试失败项', '重试失败项：导出 p1', 'completed']);
    assert.ok((await userLog(page)).includes('info 重试失败项：导出 p1'));
  });
});

test('a cursor checkpoint run is continued with its own arguments even with failures', needsHost, async () => {
  const cursor = record('c1', { providerId: 'cursor-demo', status: 'partial', args: ['--output', '/tmp/o', '--resume', '--outcome', 'completed'], resultData: THREE_FAILURES });
  await withTaskCentre([cursor], async ({ page }, host, dataDir) => {
    await page.click('[data-task-id="c1"] [data-history-action="resume"]');
    assert.match(await confirmDialog(page), /将按历史命令重新执行/);
    const [run] = await waitForRuns(dataDir, 'cursor-demo', 1);
    assert.deepEqual(run.argv, ['--output', '/tmp/o', '--resume', '--outcome', 'completed']);
    await waitIdle(page);
  });
});

test('"继续上次任务": the newest resumable record, else a notice; a declined confirmation runs nothing', needsHost, async () => {
  await withTaskCentre([record('k1'), record('k2')], async ({ page }, host, dataDir) => {
    await page.click('#btn-history-resume-last');
    await h.waitFor(async () => (await toasts(page)).some((text) => text.includes('没有可继续的失败或中断任务。')), { message: 'notice' });
    await page.evaluate(() => {
      taskHistory.unshift({ ...findHistoryTask('k1'), id: 'i1', runId: 'run-i1', status: 'interrupted', title: '导出 i1' });
      renderTaskHistory();
    });
    await page.click('#btn-history-resume-last');
    await page.waitForSelector('.feedback-dialog .btn-secondary');
    assert.match(await page.textContent('.feedback-dialog'), /继续任务：导出 i1/);
    await page.click('.feedback-dialog .btn-secondary');
    await new Promise((resolve) => { setTimeout(resolve, 500); });
    assert.deepEqual(recorded(dataDir, 'resume-demo'), [], 'nothing ran');
  });
});

// ---- Failure details ----------------------------------------------------------------------

test('failure details: groups of 12 with "继续展开", the error object, the next step, links and locate buttons', needsHost, async () => {
  const images = Array.from({ length: 30 }, (_, index) => ({ document: '相册', url: `https://img.example.invalid/${index + 1}.png`, error: '图片下载失败' }));
  const WIZ = 'https://www.wiz.cn/wapp/';
  const tasks = [
    record('img', { status: 'partial', resultData: { total: 1, exported: 1, imageFailures: images } }),
    record('err', {
      status: 'failed', resultData: null, error: '导出失败：凭据已过期',
      errorInfo: { kind: 'morvek.error', code: 'AUTH_EXPIRED', userMessage: '登录已过期', recovery: '请重新登录后再试。', retryable: true, correlationId: 'corr-9' },
    }),
    record('doc', {
      status: 'partial', resultData: {
        total: 3, exported: 1, failureCount: 2, failures: [
          { document: '第一篇', error: '导出超时，见 https://docs.example.invalid/a', documentUrl: 'https://docs.example.invalid/a' },
          { document: '第二篇', error: 'HTTP 404', documentUrl: 'https://docs.example.invalid/b', documentUrlLabel: '原文' },
        ],
      },
    }),
    record('wiz', {
      providerId: 'wiz', status: 'partial', resultData: {
        total: 3, exported: 1, failureCount: 2, failures: [
          { document: '周报', error: '正文读取失败', documentId: 'a1b2-c3d4', knowledgeBaseId: 'kb-77', documentUrl: WIZ, documentUrlKind: 'platform_entry' },
          { document: '月报', error: '正文读取失败', documentId: 'bad_id', documentUrl: WIZ, documentUrlKind: 'platform_entry' },
        ],
      },
    }),
    record('ok'),
  ];
  await withTaskCentre(tasks, async ({ page }) => {
    const item = (id) => page.locator(`[data-task-id="${id}"]`);
    assert.equal(await item('ok').locator('.task-failure-details').count(), 0, 'a clean record has no details');
    assert.equal(await item('ok').locator('[data-history-action="export-failure-log"]').count(), 0);

    // A closed box holds only its summary; it is filled however it opens: a click, the
    // keyboard, a script.
    for (const id of ['img', 'err', 'doc', 'wiz']) {
      assert.equal(await item(id).locator('.task-failure-details > :not(summary)').count(), 0, `${id} closed`);
    }
    await item('err').locator('summary').focus();
    await page.keyboard.press('Enter');
    await item('doc').locator('summary').click();
    // Filled before the frame that shows it open.
    assert.ok(await item('wiz').locator('.task-failure-details').evaluate((details) => {
      details.open = true;
      return new Promise((resolve) => requestAnimationFrame(() => resolve(details.querySelector('.task-failure-section') !== null)));
    }), 'the box a script opened is filled');

    const shown = () => item('img').locator('.task-failure-list li').count();
    await item('img').locator('summary').click();
    assert.equal(await item('img').locator('.task-failure-heading').first().textContent(), '图片失败（30）');
    const more = item('img').locator('[data-history-action="expand-failures"]');
    const counts = [await shown()];
    assert.equal(await more.textContent(), '继续展开（还有 18 项）');
    assert.equal(await more.getAttribute('aria-label'), '继续展开图片失败');
    await more.click();
    counts.push(await shown());
    assert.equal(await more.textContent(), '继续展开（还有 6 项）');
    await more.click();
    counts.push(await shown());
    assert.deepEqual(counts, [12, 24, 30]);
    assert.equal(await more.count(), 0, 'the button goes once all are shown');
    const firstImage = item('img').locator('.task-failure-list li').first();
    assert.equal(await firstImage.textContent(), '相册 / https://img.example.invalid/1.png：图片下载失败');
    assert.equal(await firstImage.locator('a').getAttribute('href'), 'https://img.example.invalid/1.png', 'the reason stays out of the link');

    const headings = await item('err').locator('.task-failure-heading').allTextContents();
    assert.ok(headings.includes('错误信息：AUTH_EXPIRED'), headings.join(' | '));
    const pairs = await item('err').locator('.task-failure-pairs div').allTextContents();
    assert.deepEqual(pairs, ['用户提示登录已过期', '恢复建议请重新登录后再试。', '可重试是', '关联 IDcorr-9']);
    assert.equal(await item('err').locator('.task-failure-section').last().textContent(),
      '下一步继续任务后，墨维克会尽量保留已完成内容，只处理仍需处理的项目。');

    const documents = item('doc').locator('.task-failure-list li');
    const first = await documents.nth(0).textContent();
    assert.ok(!first.includes('；页面：'), `the address is already in the description: ${first}`);
    assert.equal(await documents.nth(0).locator('a[data-external-link]').getAttribute('href'), 'https://docs.example.invalid/a');
    assert.match(await documents.nth(1).textContent(), /第二篇：HTTP 404；页面：原文/);
    assert.equal(await item('doc').locator('[data-history-action="locate-source-page"]').first().getAttribute('data-document-url'),
      'https://docs.example.invalid/a');

    const wizButtons = item('wiz').locator('[data-history-action="locate-wiz-note"]');
    assert.equal(await wizButtons.count(), 1, 'no button for an id holding "_"');
    assert.deepEqual([await wizButtons.getAttribute('data-document-id'), await wizButtons.getAttribute('data-knowledge-base-id')],
      ['a1b2-c3d4', 'kb-77']);
    assert.match(await item('wiz').locator('.task-failure-list li').first().textContent(), /；平台：打开平台（文档 ID：a1b2-c3d4）/);
    assert.equal(await item('wiz').locator('[data-history-action="locate-source-page"]').count(), 0);
  });
});

// ---- Reports, logs and openers ------------------------------------------------------------

test('failure log: its name, written where the save dialog pointed, a cancel writes nothing, a second write is refused', needsHost, async () => {
  const outside = fx.scratchDir('morvek-failure-log-');
  const target = path.join(outside, 'chosen.log');
  const requests = [];
  let answer = target;
  const failed = record('e1', {
    providerTitle: '续跑 / 演示', status: 'partial', resultData: THREE_FAILURES,
    logs: [{ time: '2026-01-05T08:00:30.000Z', source: 'python', type: 'error', event: 'document.export.failed', message: '第三篇：权限不足' }],
  });
  try {
    await withTaskCentre([failed], async ({ page }) => {
      const name = await page.evaluate(() => taskFailureLogFilename(findHistoryTask('e1')));
      assert.match(name, /^morvek-失败日志-续跑-演示-\d{8}-\d{6}\.log$/);
      await page.click('[data-task-id="e1"] [data-history-action="export-failure-log"]');
      await h.waitFor(() => fs.existsSync(target), { message: 'log written' });
      assert.deepEqual(requests[0].options.filters, [{ name: '日志文件', extensions: ['log'] }, { name: '文本文件', extensions: ['txt'] }]);
      assert.deepEqual([requests[0].request, requests[0].options.title, requests[0].options.defaultName], ['save-file', '导出失败日志', name]);
      const text = fs.readFileSync(target, 'utf8');
      assert.match(text, /^墨维克失败日志\n生成时间：/);
      for (const line of ['平台：续跑 / 演示', '## 失败项', '文档失败 #3：第三篇：权限不足', '## 错误协议', '## 本任务详细日志', '## 建议']) {
        assert.ok(text.includes(line), `${line} in\n${text}`);
      }
      assert.ok(!/\n\n/.test(text), 'no empty line');
      assert.equal(fs.statSync(target).mode & 0o777, 0o600, 'written for the user alone');
      await h.waitFor(async () => (await userLog(page)).includes('success 已导出失败日志。'), { message: 'logged' });

      const refused = await page.evaluate((file) => electronAPI.writeFile(file, 'again'), target);
      assert.deepEqual([refused.success, refused.error], [false, OUTSIDE_REFUSED], 'the choice was used up');

      answer = null;
      fs.rmSync(target);
      const before = (await userLog(page)).length;
      await page.click('[data-task-id="e1"] [data-history-action="export-failure-log"]');
      await h.waitFor(() => requests.length === 2, { message: 'second dialog' });
      await new Promise((resolve) => { setTimeout(resolve, 300); });
      assert.equal(fs.existsSync(target), false, 'a cancelled dialog writes nothing');
      assert.equal((await userLog(page)).length, before, 'and logs nothing');
    }, { dialogAnswer: (request) => { requests.push(request); return answer; } });
  } finally {
    fx.removeDir(outside);
  }
});

test('copy report, copy failures, open output and report, locate the source page and in WizNote', needsHost, async () => {
  const secretive = record('r1', {
    status: 'partial', args: ['--output', '/tmp/out-r1', '--password', 'Pa55-SEKRIT', '--app-secret', 'App-SEKRIT'],
    resultData: { ...THREE_FAILURES, output: '/tmp/out-r1', reportFile: '/tmp/out-r1/report.json' },
    logs: [{ time: '2026-01-05T08:00:30.000Z', source: 'python', type: 'warn', event: 'document.export.failed', message: '第三篇失败', data: { document: '第三篇' } }],
  });
  const wiz = record('w1', {
    providerId: 'wiz', status: 'partial', resultData: {
      total: 2, exported: 1, failureCount: 1,
      failures: [{ document: '周报', error: '正文读取失败', documentId: 'a1b2-c3d4', knowledgeBaseId: 'kb-77', documentUrl: 'https://www.wiz.cn/wapp/', documentUrlKind: 'platform_entry' }],
    },
  });
  await withTaskCentre([secretive, wiz], async ({ page }, host, dataDir) => {
    const inRecord = (id, action) => page.click(`[data-task-id="${id}"] [data-history-action="${action}"]`);
    await inRecord('r1', 'copy');
    await h.waitFor(() => host.effectsOf('clipboard').length === 1, { message: 'report copied' });
    const report = host.effectsOf('clipboard')[0].value;
    assert.ok(!report.includes('SEKRIT'), report);
    assert.match(report, /^# 墨维克任务报告\n任务 ID：r1\n平台：续跑演示导出\n任务：导出 r1\n状态：部分完成\n/);
    for (const line of ['耗时：1 分 5 秒', '## 统计', '报告文件：/tmp/out-r1/report.json', '输出目录：/tmp/out-r1', '## 错误\n无',
      '## 失败项\n[', '## 资源失败（单独统计）\n无', '## 结构化事件\n[', '"event": "document.export.failed"', '## 结果数据\n{',
      '## 本任务详细日志\n[']) {
      assert.ok(report.includes(line), `${line} in\n${report}`);
    }
    assert.match(report, /参数：\["--output","\/tmp\/out-r1","--password","\*\*\*","--app-secret","\*\*\*"\]/);
    assert.match(report, /\] \[python\] \[warn\] \[document\.export\.failed\] 第三篇失败$/);

    await inRecord('r1', 'copy-failures');
    await h.waitFor(() => host.effectsOf('clipboard').length === 2, { message: 'failures copied' });
    assert.match(host.effectsOf('clipboard')[1].value, /^文档失败 #1：第一篇：HTTP 404\n文档失败 #2/);

    // One after the other: the host runs commands side by side, so two asked at once may open
    // in either order.
    await inRecord('r1', 'open-output');
    await h.waitFor(() => host.effectsOf('open-path').length === 1, { message: 'output opened' });
    await inRecord('r1', 'open-report');
    await h.waitFor(() => host.effectsOf('open-path').length === 2, { message: 'report opened' });
    assert.deepEqual(host.effectsOf('open-path').map((entry) => entry.value), ['/tmp/out-r1', '/tmp/out-r1/report.json']);

    await page.evaluate(() => handleTaskAction(findHistoryTask('r1'), 'locate-source-page', { documentUrl: ' https://docs.example.invalid/a ' }));
    assert.deepEqual(host.effectsOf('open-url').map((entry) => entry.value), ['https://docs.example.invalid/a']);
    const refused = await page.evaluate(() => handleTaskAction(findHistoryTask('r1'), 'locate-source-page', { documentUrl: 'javascript:alert(1)' })
      .then(() => '', (error) => error.message));
    assert.equal(refused, '失败项没有可用于定位的有效原文链接。');

    await page.locator('[data-task-id="w1"] summary').click();
    await inRecord('w1', 'locate-wiz-note');
    const [run] = await waitForRuns(dataDir, 'wiz', 1);
    assert.deepEqual(run.argv, ['--locate-doc', 'a1b2-c3d4', '--locate-kb', 'kb-77']);
    await h.waitFor(async () => (await toasts(page)).some((text) => text.includes('已在为知笔记中定位到“周报 2026-01”。')), { message: 'located' });
    assert.equal(readHistory(dataDir).tasks.length, 2, 'locating is no task of its own');
    const wrong = await page.evaluate(() => Promise.all([
      locateWizFailureDocument(findHistoryTask('r1'), 'a1b2').catch((error) => error.message),
      locateWizFailureDocument(findHistoryTask('w1'), 'bad_id').catch((error) => error.message),
      locateWizFailureDocument(findHistoryTask('w1'), 'a1b2', 'kb_1').catch((error) => error.message),
    ]));
    assert.deepEqual(wrong, ['只有为知笔记失败项支持页面内精确定位。', '失败项没有可用于定位的有效为知文档 ID。', '失败项包含无效的为知知识库 ID。']);
    assert.equal(fs.statSync(path.join(dataDir, 'task_history.json')).mode & 0o777, 0o600);
  });
});

test('task centre with a partial report: screenshots light and dark', needsHost, async (t) => {
  const tasks = [
    record('p1', { title: '导出知识库“产品手册”', status: 'partial', resultData: { ...THREE_FAILURES, imageSuccess: 12, imageFailed: 2,
      imageFailures: [{ document: '第一篇', url: 'https://img.example.invalid/1.png', error: '图片下载失败' }, { document: '第一篇', url: 'https://img.example.invalid/2.png', error: '图片下载失败' }],
      failures: THREE_FAILURES.failures.map((item, index) => ({ ...item, documentUrl: `https://docs.example.invalid/${index}` })), output: '/tmp/out' } }),
    record('e1', {
      title: '导出团队空间', status: 'failed', resultData: null, error: '导出失败：凭据已过期',
      errorInfo: { kind: 'morvek.error', code: 'AUTH_EXPIRED', userMessage: '登录已过期', recovery: '请重新登录后再试。', retryable: true, correlationId: 'corr-9' },
    }),
    record('k1', { title: '导出周报' }),
  ];
  for (const colorScheme of ['light', 'dark']) {
    await t.test(colorScheme, async () => {
      await withTaskCentre(tasks, async ({ page }) => {
        await page.locator('[data-task-id="p1"] summary').click();
        await page.locator('[data-task-id="e1"] summary').click();
        await page.locator('[data-task-id="p1"]').screenshot({ path: path.join(h.SCREENSHOT_DIR, `task-actions-partial-${colorScheme}.png`) });
        await page.locator('[data-task-id="e1"]').screenshot({ path: path.join(h.SCREENSHOT_DIR, `task-actions-failed-${colorScheme}.png`) });
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
        assert.equal(overflow, false);
      }, { colorScheme });
    });
  }
});
