// The page frame: the sidebar's width rules (clamp, drag, keyboard, collapse), the theme and
// its persistence, and the first-run onboarding.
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

async function withPage(options, body) {
  await h.withSession(browser, server, {
    host: new h.StandInHost(),
    ...options,
    storage: { ...standIns.dismissedOnboarding(), ...(options.storage || {}) },
    initScripts: [standIns.recorder, standIns.markdownDock, ...(options.initScripts || [])],
    ready: h.pageReady.home,
    expected: {},
  }, body);
}

function sidebarState(page) {
  return page.evaluate(() => ({
    collapsed: document.body.classList.contains('sidebar-collapsed'),
    width: sidebarWidth,
    property: document.documentElement.style.getPropertyValue('--sidebar-width'),
    column: Math.round(document.getElementById('provider-sidebar').getBoundingClientRect().width),
    valueNow: document.querySelector('[data-sidebar-resizer]').getAttribute('aria-valuenow'),
    stored: [localStorage.getItem('morvek-sidebar-collapsed-v1'), localStorage.getItem('morvek-sidebar-width-v1')],
  }));
}

async function drag(page, deltas) {
  const box = await page.locator('.sidebar-resizer').boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  const during = [];
  for (const delta of deltas) {
    await page.mouse.move(x + delta, y);
    during.push(await sidebarState(page));
  }
  await page.mouse.up();
  return during;
}

async function press(page, key) {
  await page.focus('[data-sidebar-resizer]');
  await page.keyboard.press(key);
}

// Each case: stored state, window width, steps, then the expected sidebar.
const SIDEBAR_CASES = [
  { name: 'nothing stored', storage: {}, expect: { collapsed: false, width: 208, property: '208px', column: 208 } },
  { name: 'stored 0', storage: { 'morvek-sidebar-width-v1': '0' }, expect: { collapsed: false, width: 208 } },
  { name: 'stored text', storage: { 'morvek-sidebar-width-v1': 'wide' }, expect: { collapsed: false, width: 208 } },
  { name: 'stored 9999', storage: { 'morvek-sidebar-width-v1': '9999' }, expect: { width: 320, column: 320 } },
  { name: 'smallest window caps at 352, so 320 rules', viewport: 980,
    storage: { 'morvek-sidebar-width-v1': '340' }, expect: { width: 320 } },
  { name: 'a 490 px page (980 px at 200 % zoom) caps at 176', viewport: 490,
    storage: { 'morvek-sidebar-width-v1': '208' }, expect: { width: 176, property: '176px' } },
  { name: 'stored collapsed keeps the width', storage: { 'morvek-sidebar-collapsed-v1': 'true', 'morvek-sidebar-width-v1': '250' },
    expect: { collapsed: true, width: 250, property: '72px', column: 72, valueNow: '72' } },
  { name: 'only the text "true" collapses', storage: { 'morvek-sidebar-collapsed-v1': 'yes' }, expect: { collapsed: false } },
  { name: 'drag to 120 collapses', steps: [['drag', -88]],
    expect: { collapsed: true, width: 208, stored: ['true', '208'] } },
  { name: 'drag to 138 gives 156', steps: [['drag', -70]], expect: { collapsed: false, width: 156, stored: ['false', '156'] } },
  { name: 'drag to 262', steps: [['drag', 54]], expect: { collapsed: false, width: 262, column: 262, valueNow: '262' } },
  { name: 'from collapsed 48 px right stays collapsed', storage: { 'morvek-sidebar-collapsed-v1': 'true' },
    steps: [['drag', 48]], expect: { collapsed: true } },
  { name: 'from collapsed 49 px right opens at 156', storage: { 'morvek-sidebar-collapsed-v1': 'true' },
    steps: [['drag', 49]], expect: { collapsed: false, width: 156 } },
  { name: 'ArrowLeft at 156 stays 156', storage: { 'morvek-sidebar-width-v1': '156' },
    steps: [['key', 'ArrowLeft']], expect: { collapsed: false, width: 156, stored: ['false', '156'] } },
  { name: 'Shift+ArrowLeft at 156 collapses', storage: { 'morvek-sidebar-width-v1': '156' },
    steps: [['key', 'Shift+ArrowLeft']], expect: { collapsed: true, width: 156 } },
  { name: 'ArrowLeft while collapsed does nothing', storage: { 'morvek-sidebar-collapsed-v1': 'true', 'morvek-sidebar-width-v1': '300' },
    steps: [['key', 'ArrowLeft']], expect: { collapsed: true, width: 300 } },
  { name: 'ArrowRight while collapsed opens at 208', storage: { 'morvek-sidebar-collapsed-v1': 'true', 'morvek-sidebar-width-v1': '300' },
    steps: [['key', 'ArrowRight']], expect: { collapsed: false, width: 208, stored: ['false', '208'] } },
  { name: 'the toggle restores the remembered width', storage: { 'morvek-sidebar-collapsed-v1': 'true', 'morvek-sidebar-width-v1': '300' },
    steps: [['toggle']], expect: { collapsed: false, width: 300, stored: ['false', '300'] } },
  { name: 'repeated arrow steps keep working and clamp at 320', storage: { 'morvek-sidebar-width-v1': '260' },
    steps: [['key', 'ArrowRight'], ['key', 'ArrowRight'], ['key', 'ArrowRight'], ['key', 'ArrowRight']],
    expect: { width: 320 } },
  { name: 'Shift+ArrowRight steps 48', steps: [['key', 'Shift+ArrowRight']], expect: { width: 256 } },
  { name: 'toggle twice', steps: [['toggle'], ['toggle']], expect: { collapsed: false, width: 208, stored: ['false', '208'] } },
];

test('sidebar: clamp, drag, keyboard and collapse rules', async (t) => {
  for (const item of SIDEBAR_CASES) {
    await t.test(item.name, async () => {
      await withPage({ storage: item.storage, viewport: { width: item.viewport || 1180, height: 780 } }, async (page) => {
        for (const [kind, value] of item.steps || []) {
          if (kind === 'drag') await drag(page, [value]);
          else if (kind === 'key') await press(page, value);
          else await page.click('[data-sidebar-toggle]');
        }
        const state = await sidebarState(page);
        for (const [key, expected] of Object.entries(item.expect)) {
          assert.deepEqual(state[key], expected, `${key} of ${JSON.stringify(state)}`);
        }
      });
    });
  }
});

test('sidebar: a drag moves the layout on the same handle and stores the width when it ends', async () => {
  await withPage({}, async (page) => {
    await page.evaluate(() => { window.__handle = document.querySelector('[data-sidebar-resizer]'); });
    const box = await page.locator('.sidebar-resizer').boundingBox();
    await page.mouse.move(box.x + 5, box.y + 100);
    await page.mouse.down();
    assert.equal(await page.evaluate(() => window.__handle.classList.contains('is-dragging')), true);
    await page.mouse.move(box.x + 45, box.y + 100, { steps: 4 });
    assert.deepEqual(await page.evaluate(() => [
      document.querySelector('[data-sidebar-resizer]') === window.__handle,
      window.__handle.getAttribute('aria-valuenow'),
      localStorage.getItem('morvek-sidebar-width-v1'),
    ]), [true, '248', null]);
    await page.mouse.up();
    assert.deepEqual(await page.evaluate(() => [
      document.querySelector('[data-sidebar-resizer]') === window.__handle,
      document.querySelector('[data-sidebar-resizer]').classList.contains('is-dragging'),
      localStorage.getItem('morvek-sidebar-width-v1'),
    ]), [true, false, '248']);
  });
});

test('sidebar: toggle labels and collapsed markup', async () => {
  await withPage({}, async (page) => {
    assert.equal(await page.getAttribute('[data-sidebar-toggle]', 'aria-label'), '收起主导航');
    await page.click('[data-sidebar-toggle]');
    assert.equal(await page.getAttribute('[data-sidebar-toggle]', 'aria-label'), '展开主导航');
    assert.equal(await page.getAttribute('[data-sidebar-toggle]', 'title'), '展开主导航');
    assert.equal(await page.locator('.nav-copy').first().isVisible(), false, 'collapsed items show only the icon');
    const size = await page.locator('.nav-item').first().boundingBox();
    assert.deepEqual([Math.round(size.width), Math.round(size.height)], [52, 48]);
  });
});

test('sidebar: without storage the navigation still works and nothing is stored', async () => {
  await withPage({
    initScripts: [() => {
      const refuse = () => { throw new DOMException('storage disabled', 'SecurityError'); };
      Storage.prototype.getItem = refuse;
      Storage.prototype.setItem = refuse;
    }],
    storage: {},
  }, async (page) => {
    await page.click('#btn-onboarding-dismiss');
    assert.deepEqual(await page.evaluate(() => [sidebarCollapsed, sidebarWidth]), [false, 208]);
    await page.click('[data-sidebar-toggle]');
    assert.equal(await page.evaluate(() => sidebarCollapsed), true);
    await page.click('.nav-item[data-tool="settings"]');
    assert.equal(await page.evaluate(() => currentTool), 'settings');
    assert.equal(await page.evaluate(() => onboardingIsDismissed()), false);
  });
});

// Background loads (provider manifests, the plugin catalogue, a run's start or end) draw the
// navigation again at any moment, also between the press and the release of a click.
test('sidebar: a click survives the navigation being drawn between press and release', async () => {
  await withPage({}, async (page) => {
    const target = await page.locator('.nav-item[data-tool="notice-center"]').boundingBox();
    const button = await page.$('.nav-item[data-tool="notice-center"]');
    await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2);
    await page.mouse.down();
    await page.evaluate(() => { renderProviderNavigation(); setRunning(false); });
    await page.mouse.up();
    assert.equal(await page.evaluate(() => currentTool), 'notice-center');
    assert.equal(await button.evaluate((item) => item.isConnected && item.getAttribute('aria-current')), 'page',
      'the pressed button itself is kept and marked');
    assert.deepEqual(await page.$$eval('.nav-item.active', (items) => items.map((item) => item.dataset.tool)),
      ['notice-center']);
  });
});

// ---- Theme --------------------------------------------------------------------------------

const THEME_CASES = [
  { name: 'system light', scheme: 'light', stored: null, theme: 'light', label: '夜间模式' },
  { name: 'system dark', scheme: 'dark', stored: null, theme: 'dark', label: '日间模式' },
  { name: 'stored dark wins over the system', scheme: 'light', stored: 'dark', theme: 'dark', label: '日间模式' },
  { name: 'stored light wins over the system', scheme: 'dark', stored: 'light', theme: 'light', label: '夜间模式' },
  { name: 'another stored value is ignored', scheme: 'dark', stored: 'sepia', theme: 'dark', label: '日间模式' },
];

test('theme: the stored choice, else the system preference', async (t) => {
  for (const item of THEME_CASES) {
    await t.test(item.name, async () => {
      await withPage({
        colorScheme: item.scheme,
        storage: item.stored ? { 'morvek-theme': item.stored } : {},
      }, async (page) => {
        assert.equal(await page.getAttribute('body', 'data-theme'), item.theme);
        assert.equal(await page.textContent('#btn-theme-toggle'), item.label);
        assert.equal(await page.evaluate(() => localStorage.getItem('morvek-theme')), item.stored,
          'the fallback is not stored');
      });
    });
  }
});

test('theme: a toggle is stored, redraws the dock, is logged and holds after a reload', async () => {
  await withPage({ colorScheme: 'light' }, async (page) => {
    await page.click('#btn-theme-toggle');
    assert.equal(await page.getAttribute('body', 'data-theme'), 'dark');
    assert.equal(await page.textContent('#btn-theme-toggle'), '日间模式');
    assert.equal(await page.evaluate(() => localStorage.getItem('morvek-theme')), 'dark');
    const trace = await page.evaluate(() => window.__trace);
    assert.ok(trace.some((entry) => entry.kind === 'dock' && entry.call === 'render'));
    assert.ok(trace.some((entry) => entry.kind === 'log' && entry.message === '已切换到夜间模式' && entry.type === 'info'));

    const colours = await page.$eval('.home-hero .btn-primary', (button) => {
      const style = getComputedStyle(button);
      return [style.backgroundColor, style.color];
    });
    assert.deepEqual(colours, ['rgb(159, 232, 112)', 'rgb(14, 15, 12)'], 'the primary button keeps its colours in the dark');

    await page.reload();
    await page.waitForSelector('.home-hero');
    assert.equal(await page.getAttribute('body', 'data-theme'), 'dark');
    await page.click('#btn-theme-toggle');
    assert.equal(await page.getAttribute('body', 'data-theme'), 'light');
    assert.ok(await page.evaluate(() => window.__trace.some((entry) => entry.message === '已切换到日间模式')));
  });
});

test('theme: a disabled primary button shows the disabled colours and ignores hover', async () => {
  await withPage({ reducedMotion: 'reduce' }, async (page) => {
    await page.evaluate(() => {
      document.querySelector('.home-hero .btn-primary').disabled = true;
    });
    const button = page.locator('.home-hero .btn-primary');
    await button.hover({ force: true });
    const colours = await button.evaluate((element) => {
      const style = getComputedStyle(element);
      return [style.backgroundColor, style.color, style.cursor, style.transform];
    });
    assert.deepEqual(colours, ['rgb(237, 239, 234)', 'rgb(87, 94, 88)', 'not-allowed', 'none']);
  });
});

// ---- Onboarding ---------------------------------------------------------------------------

async function onboardingPage(options, body) {
  const session = await h.openPage(browser, server, {
    host: new h.StandInHost(),
    initScripts: [standIns.recorder, standIns.markdownDock],
    ...options,
  });
  try {
    await session.page.waitForSelector('.home-hero');
    await body(session.page);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
}

test('onboarding: shown with the focus on the tutorial; Escape and the backdrop do not close it', async () => {
  await onboardingPage({}, async (page) => {
    await page.waitForSelector('#onboarding-backdrop:not([hidden])');
    await h.waitFor(() => page.evaluate(() => document.activeElement.id === 'btn-onboarding-tutorial'), { message: 'focus' });
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 700);
    assert.equal(await page.isVisible('#onboarding-backdrop'), true);
  });
});

// WebKitGTK drops a shadow set on a natively drawn box; the bands go round the label instead.
test('onboarding: the box "不再提示" reached by the keyboard shows the focus bands round its label', async () => {
  await onboardingPage({}, async (page) => {
    await page.waitForSelector('#onboarding-backdrop:not([hidden])');
    await h.waitFor(() => page.evaluate(() => document.activeElement.id === 'btn-onboarding-tutorial'), { message: 'focus' });
    const bands = () => page.evaluate(() => [getComputedStyle(document.querySelector('label.onboarding-option')).boxShadow,
      getComputedStyle(document.activeElement).boxShadow, document.activeElement.id]);
    for (let step = 0; step < 3 && (await bands())[2] !== 'onboarding-dismiss-forever'; step += 1) await page.keyboard.press('Tab');
    const [label, box, focused] = await bands();
    assert.equal(focused, 'onboarding-dismiss-forever');
    assert.notEqual(label, 'none');
    assert.equal(label, box, 'the same two bands as every focused control');
    await page.keyboard.press('Tab');
    assert.equal((await bands())[0], 'none', 'gone once the focus moves on');
  });
});

test('onboarding: closing without the tick shows it again at the next start', async () => {
  await onboardingPage({}, async (page) => {
    await page.click('#btn-onboarding-dismiss');
    assert.equal(await page.isVisible('#onboarding-backdrop'), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('morvek-onboarding-v1-dismissed')), null);
    assert.equal(await page.evaluate(() => currentTool), 'home');
    await page.reload();
    await page.waitForSelector('#onboarding-backdrop:not([hidden])');
  });
});

test('onboarding: "不再提示" with the tutorial stores the dismissal and opens the notice centre', async () => {
  await onboardingPage({}, async (page) => {
    await page.check('#onboarding-dismiss-forever');
    await page.click('#btn-onboarding-tutorial');
    assert.equal(await page.isVisible('#onboarding-backdrop'), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('morvek-onboarding-v1-dismissed')), 'true');
    assert.equal(await page.evaluate(() => currentTool), 'notice-center');
    await page.reload();
    await page.waitForSelector('.home-hero');
    assert.equal(await page.isVisible('#onboarding-backdrop'), false);
  });
});
