// The log panel in the page: its two views, paging, entries, the developer report, page
// diagnostics, host notices and script output that reaches it through the shell.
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

async function withPage(body, options = {}) {
  const host = new h.StandInHost({
    copy_text: (args, self) => {
      self.copied = (self.copied || []).concat([args.text]);
      return options.copyFails ? { success: false, error: '剪贴板被占用' } : { success: true };
    },
    open_external: () => ({ success: true }),
    ...(options.handlers || {}),
  });
  await h.withSession(browser, server, {
    host,
    storage: { ...standIns.dismissedOnboarding(), ...(options.storage || {}) },
    reducedMotion: 'reduce',
    viewport: options.viewport,
    colorScheme: options.colorScheme,
    initScripts: options.initScripts,
    ready: h.pageReady.home,
    expected: options.expected,
  }, body);
}

function panel(page) {
  return page.evaluate(() => {
    const section = document.getElementById('log-section');
    const content = document.getElementById('log-content');
    const earlier = document.getElementById('btn-load-earlier-log');
    const toggle = document.getElementById('btn-toggle-log');
    const omitted = content.querySelector('.log-entry-omitted');
    return {
      collapsed: section.classList.contains('is-collapsed'),
      title: document.getElementById('log-title').textContent,
      switchText: document.getElementById('btn-settings').textContent,
      toggle: [toggle.textContent, toggle.getAttribute('aria-expanded')],
      earlier: earlier.hidden ? null : earlier.textContent,
      omitted: omitted ? omitted.textContent : null,
      entries: Array.from(content.querySelectorAll('.log-entry')).map((entry) => [
        entry.className.replace('log-entry ', ''), entry.querySelector('.log-entry-message').textContent]),
      stored: localStorage.getItem('morvek-log-view'),
    };
  });
}

// New entries are drawn together in an animation frame, at most a few times a second: they
// are drawn once nothing waits to be drawn and a frame asked for after that has run.
function logDrawn(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const check = () => {
      if (taskLogState.pending || taskLogState.frame || taskLogState.wait) setTimeout(check, 20);
      else requestAnimationFrame(() => resolve());
    };
    check();
  }));
}

function userMessages(page) {
  return page.evaluate(() => taskLogState.user.map((entry) => [entry.type, entry.message]));
}

// ---- Views --------------------------------------------------------------------------------

const STORED_VIEW_CASES = [
  [null, '用户日志', '详细日志'],
  ['detail', '详细日志', '用户日志'],
  ['Detail', '用户日志', '详细日志'],
  ['user', '用户日志', '详细日志'],
];

test('the panel opens collapsed on the stored view; other stored values open the user view', async () => {
  for (const [stored, title, switchText] of STORED_VIEW_CASES) {
    await withPage(async (page) => {
      const state = await panel(page);
      assert.deepEqual([state.collapsed, state.title, state.switchText, state.toggle], [true, title, switchText, ['展开日志', 'false']],
        `stored ${stored}`);
    }, { storage: stored === null ? {} : { 'morvek-log-view': stored } });
  }
});

test('expanding, switching and storing the view', async () => {
  await withPage(async (page) => {
    await page.click('#btn-toggle-log');
    let state = await panel(page);
    assert.deepEqual([state.collapsed, state.toggle], [false, ['收起日志', 'true']]);
    assert.ok(await page.isVisible('#log-content'));
    await page.evaluate(() => {
      log('用户看到的提示', 'info');
      appendDetailedLog('python', 'warn', '只在详细日志里', { event: 'task.progress' });
    });
    await logDrawn(page);
    state = await panel(page);
    assert.ok(state.entries.some(([, message]) => message === '用户看到的提示'));
    assert.ok(!state.entries.some(([, message]) => message === '只在详细日志里'));
    await page.click('#btn-settings');
    state = await panel(page);
    assert.deepEqual([state.title, state.switchText, state.stored], ['详细日志', '用户日志', 'detail']);
    assert.deepEqual(state.entries.at(-1), ['log-warn', '只在详细日志里']);
    const meta = await page.evaluate(() => document.querySelector('#log-content .log-entry:last-child .log-entry-meta').textContent);
    assert.match(meta, /^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}（.+）\] \[python\] \[task\.progress\] $/);
    await page.click('#btn-settings');
    assert.equal((await panel(page)).stored, 'user');
    await page.click('#btn-toggle-log');
    assert.equal((await panel(page)).collapsed, true);
    assert.equal(await page.isVisible('#log-content'), false);
  });
});

// ---- Paging and limits --------------------------------------------------------------------

test('paging: 900 entries show 400, then 800, and the button offers 400, then 100', async () => {
  await withPage(async (page) => {
    await page.evaluate(() => {
      clearLog();
      for (let index = 1; index <= 900; index += 1) appendUserLog(`第 ${index} 条`);
    });
    await logDrawn(page);
    await page.click('#btn-toggle-log');
    let state = await panel(page);
    assert.equal(state.entries.length, 400);
    assert.deepEqual([state.entries[0][1], state.entries.at(-1)[1]], ['第 501 条', '第 900 条']);
    assert.equal(state.earlier, '加载更早（400 条）');
    assert.equal(state.omitted, '为保持界面流畅，当前已加载最近 400 条日志；可点击“加载更早”继续查看。');
    assert.ok(await page.evaluate(() => {
      const content = document.getElementById('log-content');
      return content.scrollTop + content.clientHeight >= content.scrollHeight - 2;
    }), 'a redraw scrolls to the end');

    await page.click('#btn-load-earlier-log');
    state = await panel(page);
    assert.equal(state.entries.length, 800);
    assert.equal(state.earlier, '加载更早（100 条）');
    assert.equal(await page.evaluate(() => document.getElementById('log-content').scrollTop), 0, 'loading earlier scrolls to the top');

    await page.evaluate(() => appendUserLog('第 901 条'));
    await logDrawn(page);
    state = await panel(page);
    assert.equal(state.entries.length, 800, 'a new entry keeps the render count');
    assert.deepEqual([state.entries[0][1], state.entries.at(-1)[1]], ['第 102 条', '第 901 条']);

    await page.click('#btn-load-earlier-log');
    state = await panel(page);
    assert.deepEqual([state.entries.length, state.earlier, state.omitted], [901, null, null]);
  });
});

// After `prefill` entries at once, appends `perFrame` entries at each of 40 frames (with `mixed`,
// some long and some errors) and counts the frames in which the panel changed.
function feedFrames(page, options) {
  return page.evaluate(({ prefill, perFrame, mixed }) => new Promise((resolve) => {
    clearLog();
    for (let index = 1; index <= prefill; index += 1) appendUserLog(`第 ${index} 条`);
    const content = document.getElementById('log-content');
    const redraws = new Set();
    let frame = 0;
    new MutationObserver(() => redraws.add(frame)).observe(content, { childList: true, subtree: true, characterData: true });
    let next = prefill + 1;
    const started = performance.now();
    const step = () => {
      frame += 1;
      if (frame > 40) {
        resolve({ frames: frame - 1, redraws: redraws.size, ms: performance.now() - started, last: next - 1 });
        return;
      }
      for (let count = 0; count < perFrame; count += 1, next += 1) {
        if (mixed && next % 397 === 0) appendUserLog(`第 ${next} 条 ${'长'.repeat(700)}`);
        else if (mixed && next % 389 === 0) appendUserLog(`第 ${next} 条`, 'error');
        else appendUserLog(`第 ${next} 条`);
      }
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }), options);
}

// The panel was drawn at most four times a second, whatever each frame brought.
function assertFewRedraws(fed) {
  assert.ok(fed.redraws <= Math.ceil(fed.ms / 250) + 1 && fed.redraws < fed.frames / 2,
    `${fed.redraws} redraws in ${fed.frames} frames over ${Math.round(fed.ms)} ms`);
}

test('a flood: frames that each bring hundreds of entries redraw the panel a few times a second, and its end is drawn', async () => {
  await withPage(async (page) => {
    await page.click('#btn-toggle-log');
    const flood = await feedFrames(page, { prefill: 400, perFrame: 300, mixed: true });
    assertFewRedraws(flood);
    await logDrawn(page);
    const state = await panel(page);
    assert.equal(state.entries.length, 400);
    const numbers = state.entries.map(([, message]) => Number(/第 (\d+) 条/.exec(message)[1]));
    assert.deepEqual(numbers, Array.from({ length: 400 }, (_, index) => flood.last - 399 + index), 'the newest 400, in order');
    assert.equal(state.omitted, '为保持界面流畅，当前已加载最近 400 条日志；可点击“加载更早”继续查看。');
    const rows = await page.evaluate(() => Array.from(document.querySelectorAll('#log-content .log-entry'))
      .filter((row) => row.querySelector('details') || row.classList.contains('log-error'))
      .map((row) => [row.className, row.querySelector('details') ? row.querySelector('summary').textContent : '',
        row.querySelectorAll('.log-entry-message').length]));
    const long = (n) => n % 397 === 0 && n > flood.last - 400;
    const error = (n) => n % 389 === 0 && n % 397 !== 0 && n > flood.last - 400;
    const expected = numbers.filter((n) => long(n) || error(n)).map((n) => (long(n)
      ? ['log-entry log-info', `查看完整内容（${`第 ${n} 条 `.length + 700} 字）`, 1]
      : ['log-entry log-error', '', 1]));
    assert.ok(expected.length > 0, 'the newest rows hold a long and an error entry');
    assert.deepEqual(rows, expected, 'a row drawn over another takes its kind and its fold');
  });
});

test('a run printing a few lines a frame: the panel is drawn a few times a second, and its end is drawn', async () => {
  await withPage(async (page) => {
    await page.click('#btn-toggle-log');
    const trickle = await feedFrames(page, { prefill: 0, perFrame: 3, mixed: false });
    assertFewRedraws(trickle);
    await logDrawn(page);
    const state = await panel(page);
    assert.deepEqual(state.entries.map(([, message]) => message),
      Array.from({ length: trickle.last }, (_, index) => `第 ${index + 1} 条`), 'every entry, in order');
  });
});

test('rows that overflow the panel hold it at its largest height, kept to itself; fewer let it grow again', async () => {
  await withPage(async (page) => {
    await page.click('#btn-toggle-log');
    const sizes = await page.evaluate(async () => {
      const content = document.getElementById('log-content');
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
      const measure = () => [content.classList.contains('is-full'), Math.round(content.getBoundingClientRect().height),
        getComputedStyle(content).contain];
      const seen = {};
      clearLog();
      appendUserLog('第 1 条');
      renderLogPanel();
      seen.one = measure();
      for (let index = 2; index <= 60; index += 1) appendUserLog(`第 ${index} 条`);
      renderLogPanel();
      seen.many = measure();
      appendUserLog('第 61 条');
      await frame();
      await frame();
      seen.more = measure();
      clearLog();
      seen.cleared = measure();
      return seen;
    });
    assert.deepEqual(sizes.one.slice(0, 2), [false, 120]);
    assert.notEqual(sizes.one[2], 'strict');
    assert.deepEqual(sizes.many, [true, 320, 'strict']);
    assert.deepEqual(sizes.more, [true, 320, 'strict']);
    assert.deepEqual(sizes.cleared.slice(0, 2), [false, 120]);
  });
});

test('each log keeps its newest 10000 entries; the running task keeps its own copy', async () => {
  await withPage(async (page) => {
    const counts = await page.evaluate(() => {
      clearLog();
      activeHistoryTask = { id: 't1', logs: [] };
      for (let index = 1; index <= 10001; index += 1) {
        appendUserLog(`用户 ${index}`);
        appendDetailedLog('python', 'info', `详细 ${index}`);
      }
      const task = activeHistoryTask;
      activeHistoryTask = null;
      appendDetailedLog('python', 'info', '任务结束之后');
      return [taskLogState.user.length, taskLogState.user[0].message, taskLogState.detail.length, taskLogState.detail[0].message,
        task.logs.length, task.logs[0].message, task.logs.at(-1).message];
    });
    assert.deepEqual(counts, [10000, '用户 2', 10000, '详细 3', 10000, '详细 2', '详细 10001']);
  });
});

test('clearing empties both logs but not the running task\'s entries', async () => {
  await withPage(async (page) => {
    const state = await page.evaluate(() => {
      activeHistoryTask = { id: 't1' };
      log('运行中');
      clearLog();
      const kept = activeHistoryTask.logs.map((entry) => entry.message);
      activeHistoryTask = null;
      return [taskLogState.user.length, taskLogState.detail.length, kept];
    });
    assert.deepEqual(state, [0, 0, ['运行中']]);
    await page.click('#btn-toggle-log');
    assert.deepEqual((await panel(page)).entries, []);
  });
});

// ---- Entries ------------------------------------------------------------------------------

test('log: structured dumps, forced display, classified errors and errors shown as written', async () => {
  await withPage(async (page) => {
    const logged = await page.evaluate(() => {
      clearLog();
      log({ provider: 'demo', count: 3 });
      log({ provider: 'demo' }, 'error');
      log({ shown: true }, 'info', { forceDisplay: true });
      log('name: a\nvalue = 2\n"quoted": 1\n普通的一行', 'warn');
      log('HTTP 404', 'error');
      log('HTTP 404 原样', 'error', { classify: false });
      log('自定义来源', 'success', { source: 'settings' });
      return [taskLogState.user.map((entry) => [entry.type, entry.message]),
        taskLogState.detail.map((entry) => [entry.source, entry.type, entry.message])];
    });
    const hint = '任务明细已记录到详细日志；需要反馈问题时请点击“提交错误报告给开发者”。';
    assert.deepEqual(logged[0], [
      ['info', hint], ['error', hint], ['info', '{\n  "shown": true\n}'], ['info', hint],
      ['error', '远端内容不存在：目标平台上找不到这个内容。链接可能填错、内容已被删除或迁移，也可能当前账号看不到它。请在浏览器打开同一个链接确认后重试。\n原始摘要：HTTP 404'],
      ['error', 'HTTP 404 原样'], ['success', '自定义来源'],
    ]);
    assert.deepEqual(logged[1][0], ['ui', 'info', '{\n  "provider": "demo",\n  "count": 3\n}']);
    assert.deepEqual(logged[1].at(-1), ['settings', 'success', '自定义来源']);
  });
});

test('a long message is a preview with the full text folded away', async () => {
  await withPage(async (page) => {
    await page.click('#btn-toggle-log');
    await page.evaluate(() => {
      clearLog();
      appendUserLog(`${'长'.repeat(639)}尾${'x'.repeat(60)}`);
    });
    await logDrawn(page);
    const drawn = await page.evaluate(() => {
      const entry = document.querySelector('#log-content .log-entry');
      return [entry.querySelector('.log-entry-message').textContent, entry.querySelector('summary').textContent,
        entry.querySelector('.log-entry-full pre').textContent.length, entry.querySelector('.log-entry-full').open];
    });
    assert.deepEqual(drawn, [`${'长'.repeat(639)}尾…`, '查看完整内容（700 字）', 700, false]);
  });
});

test('a resource-failure entry links web addresses only; a link opens through the host', async () => {
  await withPage(async (page, session) => {
    await page.click('#btn-toggle-log');
    await page.evaluate(() => {
      clearLog();
      appendUserLog('1. 页面：[周报 \\[草稿\\]](https://note.test/p?id=1)；资源：[打开资源](https://img.test/a.png)；' +
        '平台：[ftp 文件](ftp://files.test/a)；地址 https://bare.test/x，后文 [不是链接](javascript:alert(1)) <b>粗体</b>',
      'warn', 'export-resource-recovery');
      appendUserLog('[普通条目](https://plain.test) 不是链接', 'info');
    });
    await logDrawn(page);
    const drawn = await page.evaluate(() => {
      const entries = document.querySelectorAll('#log-content .log-entry');
      return [Array.from(entries[0].querySelectorAll('a')).map((link) => [link.textContent, link.getAttribute('href')]),
        entries[0].querySelector('.log-entry-message').textContent, entries[1].querySelectorAll('a').length];
    });
    assert.deepEqual(drawn[0], [
      ['周报 [草稿]', 'https://note.test/p?id=1'], ['打开资源', 'https://img.test/a.png'], ['https://bare.test/x', 'https://bare.test/x'],
    ]);
    assert.match(drawn[1], /平台：\[ftp 文件\]\(ftp:\/\/files\.test\/a\)；.*\[不是链接\]\(javascript:alert\(1\)\) <b>粗体<\/b>$/);
    assert.equal(drawn[2], 0);
    await page.click('#log-content a[href="https://img.test/a.png"]');
    await h.waitFor(() => session.host.calls('open_external').length === 1, { message: 'open_external' });
    assert.deepEqual(session.host.calls('open_external')[0].args, { url: 'https://img.test/a.png' });
    assert.equal(page.url().startsWith(server.origin), true, 'the page itself does not navigate');
  });
});

test('resource failures after a partial export: headline, details and links', async () => {
  await withPage(async (page) => {
    const entries = await page.evaluate(() => {
      clearLog();
      const report = MorvekTaskReport.normalizeTaskReport({
        exported: 40, imageSuccess: 95,
        imageFailures: [
          { document: '周报', url: 'https://img.test/a.png', error: 'HTTP 404', documentUrl: 'https://note.test/p1' },
          { title: '笔记', src: 'local/b.png', pageUrl: 'https://wiz.test/open', pageUrlKind: 'platform_entry', pageUrlLabel: '打开为知笔记',
            docGuid: 'g-1' },
        ],
      });
      const results = [
        appendExportResourceRecoveryLog('partial', { kind: 'Export' }, report),
        appendExportResourceRecoveryLog('partial', '导出', report, true),
        appendExportResourceRecoveryLog('completed', '导出', report),
        appendExportResourceRecoveryLog('partial', '导入', report),
      ];
      return [results, taskLogState.user.map((entry) => [entry.type, entry.presentation, entry.message])];
    });
    assert.deepEqual(entries[0], [true, true, false, false]);
    const lines = [
      '1. 页面：[周报](https://note.test/p1)；资源：[打开资源](https://img.test/a.png)；原因：HTTP 404',
      '2. 页面：笔记；平台：[打开为知笔记](https://wiz.test/open)（文档 ID：g-1；可在任务中心展开失败项后点击“定位到为知笔记”）；资源：local/b.png',
    ];
    assert.deepEqual(entries[1], [
      ['warn', 'export-resource-recovery', ['由于网络波动或资源不存在，部分资源未导出；如影响阅读效果，可以点击“重试失败项”再次尝试。',
        '失败资源明细：', ...lines].join('\n')],
      ['warn', 'export-resource-recovery', ['重试后仍有 2 个资源未导出，请确认资源本身是否不可导出：', '失败资源明细：', ...lines].join('\n')],
    ]);
  });
});

// ---- Developer report ---------------------------------------------------------------------

test('the developer report: its lines, both logs, and no secret', async () => {
  await withPage(async (page, session) => {
    await page.evaluate(() => {
      clearLog();
      log('--app-secret AppS3cret --api-key Key-123 --password Pa55word --token Tok-456 已开始');
      appendDetailedLog('demo#abc123', 'error', 'Authorization: Bearer eyJ0b2tlbg.payload', {
        event: 'task.failed', provider: 'demo',
        errorInfo: { code: 'AUTH_REQUIRED', correlationId: 'c0ffee' },
        data: { appSecret: 'AppS3cret', command: 'run --api-key Key-123', note: 'password=Pa55word', nested: { token: 'Tok-456' } },
      });
      appendDetailedLog('python', 'info', '多行\n\n消息');
      taskLogState.detail.push({ time: new Date().toISOString(), source: 'ui', type: 'info', message: '循环数据', event: '',
        provider: '', errorInfo: null, data: { big: 10n } });
    });
    await page.click('#btn-copy-error-report');
    await h.waitFor(() => (session.host.copied || []).length === 1, { message: 'copy_text' });
    const report = session.host.copied[0];
    const lines = report.split('\n');
    assert.equal(lines[0], '# 墨维克错误报告');
    assert.ok(lines.every((line) => line.trim() !== ''), 'no empty line');
    for (const expected of ['当前功能：首页', '当前工具 ID：home', 'Morvek 版本：1.5.1', '当前插件：主程序内置功能',
      '应用数据目录：/home/tester/.local/share/morvek', '项目目录：/opt/morvek', '## 用户日志', '## 详细日志', '## 说明',
      '请把这份内容发给开发者，并补充你正在导入/导出的目标平台、入口链接类型以及点击了哪个按钮。']) {
      assert.ok(lines.includes(expected), expected);
    }
    assert.ok(lines.some((line) => /^生成时间：\d{4}-\d{2}-\d{2} /.test(line)));
    assert.ok(lines.some((line) => /^浏览器内核：Mozilla\//.test(line)));
    const failed = lines.find((line) => line.includes('[demo#abc123]'));
    assert.match(failed, /^\[.+\] \[demo#abc123\] \[error\] \[task\.failed\] \[provider:demo\] Authorization: Bearer \*\*\* \| errorCode=AUTH_REQUIRED \| correlationId=c0ffee \| data=\{.*\}$/);
    assert.ok(lines.some((line) => line.includes('data={"serializationError":') && line.includes('"valueType":"object"')));
    assert.ok(lines.some((line) => line.endsWith('[python] [info] 多行')) && lines.includes('消息'));
    for (const secret of ['AppS3cret', 'Key-123', 'Pa55word', 'Tok-456', 'eyJ0b2tlbg']) {
      assert.ok(!report.includes(secret), `the report holds ${secret}`);
    }
    assert.deepEqual((await userMessages(page)).at(-1), ['success', '已复制错误报告。你可以直接粘贴给开发者，敏感字段已自动脱敏。']);
  });
});

test('a failed copy of the developer report is logged once', async () => {
  await withPage(async (page) => {
    await page.evaluate(() => clearLog());
    await page.click('#btn-copy-error-report');
    await h.waitFor(async () => (await userMessages(page)).length > 0, { message: 'the log line' });
    await page.waitForTimeout(50);
    const messages = await userMessages(page);
    assert.equal(messages.length, 1);
    assert.equal(messages[0][0], 'error');
    assert.match(messages[0][1], /剪贴板被占用/);
    assert.match((await page.evaluate(() => taskLogState.detail.at(-1).message)), /^复制错误报告失败：剪贴板被占用$/);
  }, { copyFails: true });
});

test('without known paths the report asks the host for them first', async () => {
  await withPage(async (page, session) => {
    await page.evaluate(() => { appPaths = null; });
    const before = session.host.calls('get_app_path').length;
    await page.evaluate(() => copyDeveloperReport());
    assert.equal(session.host.calls('get_app_path').length, before + 1);
    assert.ok(session.host.copied[0].includes('应用数据目录：/home/tester/.local/share/morvek'));
  });
});

// ---- From the shell -----------------------------------------------------------------------

test('host notices and script output reach the logs through the shell', async () => {
  await withPage(async (page, session) => {
    await page.evaluate(() => clearLog());
    await session.host.emit('app-info', '已复制微信号：morvek');
    await session.host.emit('app-info', '没有正在运行的任务');
    await session.host.emit('python-log', 'Loaded 3 auth cookies\n@@MORVEK_LOG@@{"event":"task.completed","level":"success"}\n');
    assert.deepEqual(await userMessages(page), [
      ['success', '已复制微信号：morvek'], ['success', '没有正在运行的任务'], ['info', '已加载登录凭证。'], ['success', '任务完成。'],
    ]);
    const startup = await page.evaluate(() => taskLogState.detail.filter((entry) => entry.source === 'python').map((entry) => entry.message));
    assert.deepEqual(startup, ['Loaded 3 auth cookies', '{ "event": "task.completed", "level": "success" }']);
  });
});

test('the start-up notice is in the user log', async () => {
  await withPage(async (page) => {
    await h.waitFor(async () => (await userMessages(page)).some(([type, message]) =>
      type === 'success' && message === '墨维克已启动（Morvek v1.5.1）'), { message: 'the start-up notice' });
  });
});

test('uncaught errors and unhandled rejections of the page go to the detailed log', async () => {
  await withPage(async (page, session) => {
    await page.evaluate(() => {
      initializeRendererDiagnostics();
      setTimeout(() => { throw new TypeError('坏掉了'); }, 0);
      Promise.reject(new Error('没人接住'));
    });
    await h.waitFor(() => page.evaluate(() => taskLogState.detail.filter((entry) => entry.source === 'renderer').length === 2),
      { message: 'two renderer entries' });
    const entries = await page.evaluate(() => taskLogState.detail.filter((entry) => entry.source === 'renderer')
      .map((entry) => [entry.type, entry.message, entry.event, entry.data.message, typeof entry.data.stack]));
    assert.deepEqual(entries.sort(), [
      ['error', '前端 Promise 发生未处理异常', 'renderer.unhandled-rejection', '没人接住', 'string'],
      ['error', '前端发生未处理异常', 'renderer.unhandled-error', 'Uncaught TypeError: 坏掉了', 'string'],
    ].sort());
    assert.ok(session.errors.length >= 1);
    session.errors.length = 0;
  });
});
