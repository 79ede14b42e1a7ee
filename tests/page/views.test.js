// The view switch, the home page and the running-control lock.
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
  await h.withSession(browser, server, {
    host: new h.StandInHost(),
    storage: standIns.dismissedOnboarding(),
    initScripts: [standIns.recorder, standIns.providers, standIns.markdownDock, ...(options.initScripts || [])],
    ready: async (page) => {
      await h.pageReady.home(page);
      await h.pageReady.paths(page);
    },
  }, body);
}

function logs(page, type) {
  return page.evaluate((wanted) => window.__trace
    .filter((entry) => entry.kind === 'log' && (!wanted || entry.type === wanted))
    .map((entry) => entry.message), type);
}

// Each row: the state before (running, the running task, the shown view), the target, the
// answer, the view shown after, and the log entry it must leave.
const SWITCH_CASES = [
  { name: 'an empty id means home', from: 'settings', target: '', result: true, after: 'home' },
  { name: 'a primary view', target: 'settings', result: true, after: 'settings' },
  { name: 'a platform page', target: 'platform:demo', result: true, after: 'platform:demo', label: '平台工作区' },
  { name: 'a provider view', target: 'demo-export', result: true, after: 'demo-export', label: '平台工作区', title: '演示导出' },
  { name: 'a guide provider', target: 'demo-guide', result: true, after: 'demo-guide', title: '演示教程' },
  { name: 'an unknown id shows home', target: 'nope', result: false, after: 'home',
    log: ['error', '未找到这个平台：nope'], label: '墨维克工作台' },
  { name: 'running: a primary view is allowed', running: true, target: 'settings', result: true, after: 'settings' },
  { name: 'running: another provider is refused', running: true, from: 'demo-export', target: 'other-export',
    result: false, after: 'demo-export',
    log: ['warn', '任务仍在运行中。为避免丢失当前表单和任务上下文，请等待任务结束或先停止任务。'] },
  { name: 'running: a platform page is refused', running: true, target: 'platform:demo', result: false, after: 'home',
    log: ['warn', '任务仍在运行中。为避免丢失当前表单和任务上下文，请等待任务结束或先停止任务。'] },
  { name: 'running: the running task\'s own page is allowed', running: true, task: { providerId: 'demo-export' },
    from: 'settings', target: 'demo-export', result: true, after: 'demo-export' },
  { name: 'running: the view already shown is allowed', running: true, from: 'demo-export', target: 'demo-export',
    result: true, after: 'demo-export' },
  { name: 'the reader shown again returns to its start screen', from: 'markdown-reader', target: 'markdown-reader',
    result: true, after: 'markdown-reader', dock: 'showReaderLanding' },
  { name: 'running: the reader shown again still returns to its start', running: true, from: 'markdown-reader',
    target: 'markdown-reader', result: true, after: 'markdown-reader', dock: 'showReaderLanding' },
];

test('switchTool: the rules of the one view switch', async (t) => {
  for (const item of SWITCH_CASES) {
    await t.test(item.name, async () => {
      await withPage(async (page) => {
        if (item.from) assert.equal(await page.evaluate((view) => switchTool(view), item.from), true);
        await page.evaluate(({ running, task }) => {
          activeHistoryTask = task || null;
          if (running) setRunning(true);
          window.__trace.length = 0;
        }, item);
        const result = await page.evaluate((target) => switchTool(target), item.target);
        assert.equal(result, item.result);
        assert.equal(await page.evaluate(() => currentTool), item.after);
        if (item.log) assert.deepEqual(await logs(page, item.log[0]), [item.log[1]]);
        else assert.deepEqual(await logs(page, 'warn'), []);
        if (item.label) assert.equal(await page.textContent('.tool-heading-label'), item.label);
        if (item.title) assert.equal(await page.textContent('#tool-title'), item.title);
        if (item.dock) {
          const calls = await page.evaluate(() => window.__trace.filter((entry) => entry.kind === 'dock').map((entry) => entry.call));
          assert.deepEqual(calls, [item.dock], 'nothing but the return to the start screen');
        }
        const readerMode = await page.evaluate(() => document.body.classList.contains('markdown-reader-mode'));
        assert.equal(readerMode, item.after === 'markdown-reader');
        const active = await page.getAttribute('.nav-item.active', 'data-tool');
        const expectedActive = item.after.startsWith('platform:') || item.after.endsWith('-export') || item.after === 'demo-guide'
          ? 'platform-center' : item.after;
        assert.equal(active, expectedActive);
      });
    });
  }
});

test('switchTool: leaving a view saves its form and runs the custom page clean-up once', async () => {
  await withPage(async (page) => {
    await page.evaluate(() => {
      window.__trace.length = 0;
      formDraftSaveTimer = setTimeout(() => window.__trace.push({ kind: 'late-draft-save' }), 50);
      activeFormDraftContext = { providerId: 'demo-export' };
      recentInputControllers = [{}, {}];
      customPluginMessageCleanup = () => window.__trace.push({ kind: 'cleanup' });
      window.recordCurrentRecentInputs = () => window.__trace.push({ kind: 'recent' });
      window.saveCurrentFormDraft = () => window.__trace.push({ kind: 'draft' });
      switchTool('settings');
      switchTool('home');
    });
    await new Promise((resolve) => setTimeout(resolve, 120));
    const kinds = await page.evaluate(() => window.__trace.map((entry) => entry.kind)
      .filter((kind) => ['recent', 'draft', 'cleanup', 'late-draft-save'].includes(kind)));
    const logged = await logs(page);
    assert.deepEqual(logged, [], 'leaving a view logs nothing');
    assert.deepEqual(kinds, ['recent', 'draft', 'cleanup', 'recent', 'draft']);
    assert.deepEqual(await page.evaluate(() => [activeFormDraftContext, recentInputControllers.length,
      customPluginMessageCleanup]), [null, 0, null]);
  });
});

test('switchTool: another view opens at its top; the view already shown keeps its place', async () => {
  await withPage(async (page) => {
    await page.setViewportSize({ width: 1180, height: 420 });
    const scrolled = () => page.evaluate(() => document.querySelector('.app-main').scrollTop);
    const scrollDown = () => page.evaluate(() => {
      document.querySelector('.app-main').scrollTo({ top: 400, behavior: 'instant' });
    });
    await page.evaluate(() => switchTool('home'));
    await scrollDown();
    assert.ok(await scrolled() > 0, 'the home page is taller than this window');
    await page.evaluate(() => switchTool('home'));
    assert.ok(await scrolled() > 0, 'the same view keeps its position');
    await page.evaluate(() => switchTool('settings'));
    assert.equal(await scrolled(), 0);
    await scrollDown();
    await page.click('.nav-item[data-tool="home"]');
    assert.equal(await scrolled(), 0);
  });
});

// Names from registries and manifests: [what the outside gave, the fallbacks, the name drawn].
const NAME_CASES = [
  ['an override spelling "exe.png" backwards', ['\u202Egnp.exe\u202C', 'id-a'], 'gnp.exe'],
  ['every embedding and isolate control', ['\u202A\u202B\u202Da\u202D\u2066b\u2067\u2068c\u2069', 'id-b'], 'abc'],
  ['zero-width and format characters only', ['\u200B\u200C\u200D\u200E\u200F\u2060\uFEFF', 'id-c'], 'id-c'],
  ['white space and controls only', [' \t\u3000\u0007\n', 'id-d'], 'id-d'],
  ['only direction controls', ['\u202E\u202C', 'id-e'], 'id-e'],
  ['a missing name', [undefined, 'id-f'], 'id-f'],
  ['an id as hollow as the name', ['\u200B', '\u2060', '未命名插件'], '未命名插件'],
  ['spaces around a name', ['  飞书  ', 'id-g'], '飞书'],
  ['a right-to-left name is kept', ['\u05E9\u05DC\u05D5\u05DD', 'id-h'], '\u05E9\u05DC\u05D5\u05DD'],
];

test('outside names: direction controls removed, a hollow name gives way to the id, isolation', async () => {
  await withPage(async (page) => {
    const answers = await page.evaluate((rows) => rows.map(([, candidates]) => ({
      name: outsideName(...candidates),
      quoted: isolatedName(...candidates),
      html: outsideNameHtml(...candidates),
    })), NAME_CASES);
    NAME_CASES.forEach(([label, , expected], index) => {
      assert.equal(answers[index].name, expected, label);
      assert.equal(answers[index].quoted, `\u2068${expected}\u2069`, label);
      assert.ok(answers[index].html.startsWith('<bdi class="outside-name"'), label);
    });
  });
});

test('one-line texts: cut for drawing with the whole text as the tooltip, never a half character', async () => {
  await withPage(async (page) => {
    const facts = await page.evaluate(() => {
      const area = document.getElementById('content-area');
      const shown = (html) => {
        area.innerHTML = html;
        const element = area.firstElementChild;
        return { text: element.textContent, tooltip: element.title };
      };
      const long = `${'名'.repeat(159)}😀尾`;
      return {
        short: shown(oneLineHtml('短标题', 'strong')),
        cut: shown(oneLineHtml(long, 'strong')),
        pair: cutOneLine(long),
        tooltipBound: shown(oneLineHtml('x'.repeat(200000))).tooltip.length,
        markup: shown(outsideNameHtml('<b>&"</b>')),
      };
    });
    assert.deepEqual(facts.short, { text: '短标题', tooltip: '短标题' });
    assert.equal(facts.cut.tooltip, `${'名'.repeat(159)}😀尾`, 'the whole title is the tooltip');
    assert.equal(facts.cut.text, `${'名'.repeat(159)}…`, 'a surrogate pair is not split');
    assert.equal(facts.pair, facts.cut.text);
    assert.equal(facts.tooltipBound, 4001, 'a tooltip of megabytes is cut as well');
    assert.deepEqual(facts.markup, { text: '<b>&"</b>', tooltip: '<b>&"</b>' });
  });
});

test('home page: counts from the catalogue and its view buttons', async () => {
  await withPage(async (page) => {
    const metrics = await page.$$eval('.metric-card', (cards) => cards.map((card) =>
      [card.querySelector('.metric-label').textContent, card.querySelector('.metric-value').textContent]));
    // demo-export holds both capabilities and counts under exports and imports.
    assert.deepEqual(metrics, [['已接入平台', '2'], ['可用导出', '2'], ['可用导入', '1'], ['平台教程', '1']]);
    assert.equal(await page.textContent('#tool-title'), '首页');
    assert.equal(await page.textContent('#tool-description'), '选择一个平台，开始导出、导入或继续最近任务。');
    assert.equal(await page.textContent('.tool-heading-label'), '墨维克工作台');
    for (const [label, view] of [['选择平台', 'platform-center'], ['继续最近任务', 'task-center'],
      ['打开平台中心', 'platform-center'], ['查看任务中心', 'task-center']]) {
      await page.evaluate(() => switchTool('home'));
      await page.click(`#content-area button:text-is("${label}")`);
      assert.equal(await page.evaluate(() => currentTool), view, label);
    }
  });
});

test('workbench actions: platform, provider and link buttons', async () => {
  await withPage(async (page, session) => {
    const bind = () => page.evaluate(() => {
      const area = document.getElementById('content-area');
      area.innerHTML = '<button type="button" data-platform-key="demo">平台</button>' +
        '<button type="button" data-open-provider="demo-export">打开</button>' +
        '<button type="button" data-open-url="https://example.com/a">链接</button>';
      bindWorkbenchActions(area);
    });
    await bind();
    await page.click('[data-platform-key]');
    assert.equal(await page.evaluate(() => currentTool), 'platform:demo');
    await bind();
    await page.click('[data-open-provider]');
    assert.equal(await page.evaluate(() => currentTool), 'demo-export');
    await bind();
    await page.click('[data-open-url]');
    await h.waitFor(() => session.host.calls('open_external').length === 1, { message: 'open_external' });
    assert.deepEqual(session.host.calls('open_external')[0].args, { url: 'https://example.com/a' });
  });
});

// ---- Running lock -------------------------------------------------------------------------

const LOCK_FIXTURE = `
  <button type="button" id="plain">普通</button>
  <button type="button" id="titled" title="自己的说明">有说明</button>
  <button type="button" id="predisabled" disabled>原本禁用</button>
  <input id="field"><select id="choice"><option>a</option></select><textarea id="notes"></textarea>
  <button type="button" id="demo-export-stop" disabled>停止</button>
  <button type="button" id="demo-export-login-done">登录完成</button>
  <button type="button" id="to-settings" data-switch-view="settings">设置</button>
  <button type="button" id="to-provider" data-switch-view="demo-export">另一个平台</button>
  <button type="button" id="platform-card" data-platform-key="demo">平台</button>
  <button type="button" id="provider-card" data-open-provider="other-export">打开平台</button>
  <button type="button" id="history-copy" data-history-action="copy">复制</button>
  <button type="button" id="history-resume" data-history-action="resume">继续</button>
  <button type="button" id="orb" data-task-orb-action="return">返回</button>
  <button type="button" id="notice" data-notice-id="n1">公告</button>
  <button type="button" id="open-url" data-open-url="https://example.com/">链接</button>
  <button type="button" id="plugin-search" data-plugin-search>搜索</button>
  <button type="button" id="plugin-busy" data-plugin-action="update" data-plugin-id=" demo ">更新</button>
  <button type="button" id="plugin-free" data-plugin-action="update" data-plugin-id="other">更新</button>`;

const LOCKED = ['plain', 'titled', 'field', 'choice', 'notes', 'to-provider', 'platform-card', 'provider-card',
  'history-resume'];
const USABLE = ['demo-export-stop', 'demo-export-login-done', 'to-settings', 'history-copy', 'orb', 'notice',
  'open-url', 'plugin-search', 'plugin-free'];

function controlStates(page) {
  return page.evaluate(() => Object.fromEntries(Array.from(document.querySelectorAll('#content-area [id]')).map((element) => [
    element.id, {
      disabled: element.disabled,
      aria: element.getAttribute('aria-disabled'),
      title: element.getAttribute('title'),
      byRunning: element.dataset.disabledByRunning || null,
      titleAdded: element.dataset.runningTitleAdded || null,
    }])));
}

test('running lock: what it disables, what stays usable, what it leaves untouched', async () => {
  await withPage(async (page) => {
    await page.evaluate((markup) => {
      window.pluginOperationBlocked = (id) => String(id).trim() === 'demo';
      document.getElementById('content-area').innerHTML = markup;
      document.getElementById('progress-section').hidden = false;
      setRunning(true);
    }, LOCK_FIXTURE);
    let states = await controlStates(page);
    for (const id of LOCKED) {
      assert.deepEqual([states[id].disabled, states[id].aria, states[id].byRunning], [true, 'true', 'true'], id);
    }
    assert.equal(states.plain.title, '任务运行中，请等待任务结束或先停止任务');
    assert.equal(states.plain.titleAdded, 'true');
    assert.equal(states.titled.title, '自己的说明', 'a control keeps its own title');
    assert.equal(states.titled.titleAdded, null);
    for (const id of USABLE) assert.equal(states[id].disabled, false, id);
    assert.equal(states['demo-export-stop'].aria, 'false');
    assert.deepEqual([states['plugin-busy'].disabled, states['plugin-busy'].byRunning], [true, 'true'],
      'a card of the plugin in use is locked');
    assert.deepEqual([states.predisabled.disabled, states.predisabled.byRunning], [true, null],
      'a control its page disabled is left alone');
    assert.equal(await page.evaluate(() => document.getElementById('btn-global-stop').disabled), false);

    // A control drawn after the lock pass is stopped by the click guard; allowed ones work.
    await page.evaluate(() => {
      const late = document.createElement('button');
      late.id = 'late';
      late.setAttribute('data-open-provider', 'other-export');
      late.addEventListener('click', () => window.__trace.push({ kind: 'late-click' }));
      document.getElementById('content-area').appendChild(late);
      const plugin = document.getElementById('plugin-free');
      plugin.addEventListener('click', () => window.__trace.push({ kind: 'plugin-click' }));
    });
    await page.click('#late');
    await page.click('#plugin-free');
    assert.deepEqual(await page.evaluate(() => window.__trace.filter((entry) => entry.kind.endsWith('-click')).map((entry) => entry.kind)),
      ['plugin-click']);
    assert.equal(await page.evaluate(() => currentTool), 'home');

    await page.evaluate(() => setRunning(false));
    states = await controlStates(page);
    for (const id of LOCKED) {
      assert.deepEqual([states[id].disabled, states[id].aria, states[id].byRunning], [false, null, null], id);
    }
    assert.equal(states.plain.title, null, 'the lock removes only the title it added');
    assert.equal(states.plain.titleAdded, null);
    assert.equal(states.titled.title, '自己的说明');
    assert.equal(states.predisabled.disabled, true);
    assert.deepEqual([states['demo-export-stop'].disabled, states['demo-export-stop'].aria], [true, 'true']);
    assert.equal(await page.evaluate(() => document.getElementById('btn-global-stop').disabled), true);
  });
});

test('running lock: the sidebar and the home page\'s view buttons work during a run', async () => {
  await withPage(async (page) => {
    await page.evaluate(() => setRunning(true));
    assert.equal(await page.evaluate(() => Array.from(document.querySelectorAll('.nav-item')).every((item) => !item.disabled)), true);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#content-area button:disabled').length), 0,
      'all four lead to primary views');
    await page.click('#content-area button:text-is("查看任务中心")');
    assert.equal(await page.evaluate(() => currentTool), 'task-center');
    await page.click('.nav-item[data-tool="settings"]');
    assert.equal(await page.evaluate(() => currentTool), 'settings');
  });
});
