// The home page at the widths of the style sheet's breakpoints: a screenshot of each (for a
// person to look at) and the layout facts each breakpoint promises.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const standIns = require('./stand_ins');

let server;
let browser;

before(async () => {
  server = await h.startPageServer();
  browser = await h.launchBrowser();
  fs.mkdirSync(h.SCREENSHOT_DIR, { recursive: true });
});

after(async () => {
  await browser.close();
  await server.close();
});

function layout(page) {
  return page.evaluate(() => {
    const visible = (selector) => {
      const element = document.querySelector(selector);
      return Boolean(element) && getComputedStyle(element).display !== 'none';
    };
    const columns = (selector) => getComputedStyle(document.querySelector(selector)).gridTemplateColumns.split(' ').length;
    const sidebar = document.getElementById('provider-sidebar').getBoundingClientRect();
    return {
      route: visible('.knowledge-route'),
      heroColumns: columns('.home-hero'),
      metricColumns: columns('.metric-grid'),
      cardColumns: columns('.home-grid'),
      subtitle: visible('.subtitle'),
      resizer: visible('.sidebar-resizer'),
      headerPosition: getComputedStyle(document.querySelector('.app-header')).position,
      sidebarWidth: Math.round(sidebar.width),
      sidebarBelowHeader: sidebar.top >= document.querySelector('.app-header').getBoundingClientRect().bottom - 1,
      heroTitle: getComputedStyle(document.querySelector('.home-hero-title')).fontSize,
      bodyScrolls: getComputedStyle(document.body).overflowY !== 'hidden',
      pageWidth: document.documentElement.scrollWidth,
    };
  });
}

// Each width with what its breakpoint changes (each includes the wider ones' changes).
const WIDTHS = [
  { width: 1180, expect: { route: true, heroColumns: 2, metricColumns: 4, cardColumns: 2, subtitle: true, resizer: true,
    headerPosition: 'static', sidebarWidth: 208, bodyScrolls: false } },
  { width: 900, expect: { route: false, heroColumns: 1, metricColumns: 2, cardColumns: 2, subtitle: true, resizer: true,
    headerPosition: 'static', bodyScrolls: false } },
  { width: 760, expect: { route: false, heroColumns: 1, metricColumns: 2, cardColumns: 1, subtitle: false, resizer: false,
    headerPosition: 'sticky', sidebarBelowHeader: true, heroTitle: '38px', bodyScrolls: true } },
  { width: 520, expect: { route: false, heroColumns: 1, metricColumns: 2, cardColumns: 1, subtitle: false, resizer: false,
    headerPosition: 'sticky', heroTitle: '32px', bodyScrolls: true } },
];

for (const { width, expect } of WIDTHS) {
  test(`home page at ${width} px`, async () => {
    const session = await h.openPage(browser, server, {
      host: new h.StandInHost(),
      viewport: { width, height: 780 },
      storage: standIns.dismissedOnboarding(),
      initScripts: [standIns.recorder, standIns.providers],
      reducedMotion: 'reduce',
    });
    try {
      const { page } = session;
      await page.waitForSelector('.home-hero');
      await page.evaluate(() => document.fonts.ready);
      const facts = await layout(page);
      for (const [key, value] of Object.entries(expect)) assert.deepEqual(facts[key], value, `${key} of ${JSON.stringify(facts)}`);
      assert.ok(facts.pageWidth <= width, 'nothing runs off the side of the page');
      await page.screenshot({ path: path.join(h.SCREENSHOT_DIR, `home-${width}.png`) });
      if (width === 1180) {
        await page.click('#btn-theme-toggle');
        await page.screenshot({ path: path.join(h.SCREENSHOT_DIR, 'home-1180-dark.png') });
        await page.click('[data-sidebar-toggle]');
        await page.screenshot({ path: path.join(h.SCREENSHOT_DIR, 'home-1180-dark-collapsed.png') });
      }
      h.assertClean(session);
    } finally {
      await h.closeSession(session);
    }
  });
}

test('a Markdown preview with code, math and a diagram', async () => {
  const session = await h.openPage(browser, server, {
    host: new h.StandInHost(),
    storage: standIns.dismissedOnboarding(),
    initScripts: [standIns.recorder],
    reducedMotion: 'reduce',
  });
  try {
    const { page } = session;
    await page.waitForSelector('.home-hero');
    await page.evaluate(() => {
      const area = document.getElementById('content-area');
      area.innerHTML = MorvekVditor.placeholder('## 预览\n\n```js\nconst 结果 = [1, 2, 3].map((n) => n * 2);\n```\n\n' +
        '行内公式 $e^{i\\pi} + 1 = 0$，以及\n\n$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$\n\n' +
        '```mermaid\ngraph LR\n  导出 --> 整理 --> 归档\n```\n');
      return MorvekVditor.mountQueued(area);
    });
    await page.waitForSelector('#content-area svg[id^="mermaid"]', { timeout: 30000 });
    await page.waitForSelector('#content-area .hljs');
    await page.waitForTimeout(300);
    const diagram = await page.$eval('#content-area svg[id^="mermaid"]', (svg) => svg.getBoundingClientRect().toJSON());
    assert.ok(diagram.height < 200 && diagram.width < 600, `a three-node diagram keeps its size: ${JSON.stringify(diagram)}`);
    assert.equal(await page.locator('#content-area .katex-display').count(), 1);
    await page.locator('#content-area [data-vditor-preview-id]').screenshot({ path: path.join(h.SCREENSHOT_DIR, 'markdown-preview.png') });
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});
