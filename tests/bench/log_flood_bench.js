// A run that prints 50,000 and then 200,000 lines as fast as its script can, the page in headless
// Chromium against morvek-headless, the detailed log shown: the longest stall of a 10 ms timer of
// the page while the lines arrive, how long a press sent by this harness waits until the page's
// handler runs, and whether every line reached the detailed log in order while the log kept its
// newest 10,000 in order. A blocked page dispatches an input event only once it is free and
// stamps it then, so neither figure is taken from the event's own time stamp.
// A benchmark reports its figures beside their goals; it never fails.
'use strict';

const h = require('../page/harness');
const fx = require('../page/fixtures');
const standIns = require('../page/stand_ins');

const SIZES = [50000, 200000];
const PRESS_EVERY_MS = 100;
const KEPT_ENTRIES = 10000;
const GOALS = { stallMs: 100, pressMs: 100 };

// Runs in the page before its scripts: a 10 ms timer noting the longest gap between its calls,
// the moment the handler sees each press on the log's title, long tasks as a second view, and
// the numbered lines as the detailed log receives them (the log keeps only its newest 10,000
// entries, so the order of all of them is checked on the way in).
function probes() {
  const bench = { longTasks: [], presses: [], longestGap: 0, numbers: [], measuring: false, last: 0 };
  window.__bench = bench;
  new PerformanceObserver((list) => {
    if (!bench.measuring) return;
    for (const entry of list.getEntries()) bench.longTasks.push(entry.duration);
  }).observe({ type: 'longtask', buffered: false });
  setInterval(() => {
    const now = performance.now();
    if (bench.measuring && bench.last) bench.longestGap = Math.max(bench.longestGap, now - bench.last);
    bench.last = now;
  }, 10);
  document.addEventListener('mousedown', (event) => {
    if (bench.measuring && event.target && event.target.id === 'log-title') bench.presses.push(Date.now());
  }, true);
  document.addEventListener('DOMContentLoaded', () => {
    const pageDetail = window.appendDetailedLog;
    window.appendDetailedLog = (source, type, message, meta) => {
      const match = typeof message === 'string' ? /\bburst (\d+)\b/.exec(message) : null;
      if (match) bench.numbers.push(Number(match[1]));
      return pageDetail(source, type, message, meta);
    };
  }, { once: true });
}

function figure(name, value, goal, unit = 'ms') {
  const meets = goal === undefined ? '' : (value <= goal ? '  (meets the goal)' : '  (MISSES the goal)');
  const shown = typeof value === 'number' ? value.toFixed(1) : String(value);
  console.log(`${name.padEnd(58)} ${shown.padStart(8)} ${unit}${goal === undefined ? '' : `   goal ≤ ${goal} ${unit}`}${meets}`);
}

async function flood(browser, server, resources, lines) {
  const host = new h.HeadlessHost({ resources });
  let session;
  try {
    session = await h.openPage(browser, server, {
      host,
      storage: { ...standIns.dismissedOnboarding(), 'morvek-log-view': 'detail' },
      initScripts: [probes],
    });
    const { page } = session;
    await h.waitFor(() => page.evaluate(() => appPathsStatus === 'ready'), { message: 'ready', timeout: 30000 });
    await page.evaluate(() => {
      setLogCollapsed(false);
      window.__bench.measuring = true;
    });
    const started = Date.now();
    await page.evaluate((count) => {
      window.__runOutcome = null;
      runProviderCommand('provider:page-demo:burst.py', ['--lines', String(count), '--bursts', '100'],
        { providerId: 'page-demo', title: '日志洪流导出', action: '导出' })
        .then((result) => ({ success: Boolean(result && result.success) }), (error) => ({ error: String(error && error.message) }))
        .then((settled) => { window.__runOutcome = settled; });
    }, lines);
    await h.waitFor(() => page.evaluate(() => !document.getElementById('progress-section').hidden), { message: 'progress', timeout: 30000 });
    const point = await page.evaluate(() => {
      const title = document.getElementById('log-title');
      title.scrollIntoView({ block: 'center', behavior: 'instant' });
      const r = title.getBoundingClientRect();
      return { x: r.x + Math.min(r.width / 2, 40), y: r.y + r.height / 2 };
    });

    // Presses from outside, throughout the run, each noted as it is sent; whether the run has
    // answered is asked only between presses, so that no question of this harness waits in the
    // page while a press is on its way.
    const sent = [];
    let outcome = null;
    while (!outcome && Date.now() - started < 600000) {
      sent.push(Date.now());
      await page.mouse.move(point.x, point.y);
      await page.mouse.down();
      await page.mouse.up();
      outcome = await page.evaluate(() => window.__runOutcome);
      await new Promise((resolve) => setTimeout(resolve, PRESS_EVERY_MS));
    }
    const runMs = Date.now() - started;
    // The last lines are drawn in the next frame.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const seen = await page.evaluate(() => {
      const bench = window.__bench;
      bench.measuring = false;
      const held = taskLogState.detail.map((entry) => /\bburst (\d+)\b/.exec(entry.message)).filter(Boolean).map((m) => Number(m[1]));
      return {
        longTasks: bench.longTasks,
        presses: bench.presses,
        longestGap: bench.longestGap,
        received: bench.numbers.length,
        inOrder: bench.numbers.every((value, index) => value === index + 1),
        held: taskLogState.detail.length,
        heldFirst: held[0] || 0,
        heldLast: held.at(-1) || 0,
        heldInOrder: held.every((value, index) => index === 0 || value === held[index - 1] + 1),
        rows: document.querySelectorAll('#log-content .log-entry').length,
      };
    });
    const waits = sent.slice(0, seen.presses.length).map((at, index) => seen.presses[index] - at);
    const ordered = waits.slice().sort((a, b) => a - b);
    const label = `${lines.toLocaleString('en')} lines`;
    console.log(`log flood: ${label} as fast as a provider script prints them; page in headless Chromium against morvek-headless`);
    figure(`${label}: run, start to answer`, runMs, undefined);
    figure(`${label}: longest stall of a 10 ms timer`, seen.longestGap, GOALS.stallMs);
    figure(`${label}: slowest press, sent to handled (${seen.presses.length} of ${sent.length})`, Math.max(0, ...waits), GOALS.pressMs);
    figure(`${label}: median press, sent to handled`, ordered.length ? ordered[Math.floor(ordered.length / 2)] : 0, undefined);
    figure(`${label}: longest main-thread task (longtask observer)`, Math.max(0, ...seen.longTasks), undefined);
    const kept = Math.min(lines, KEPT_ENTRIES);
    const complete = seen.received === lines && seen.inOrder;
    const keptInOrder = seen.held === kept && seen.heldLast === lines && seen.heldFirst <= lines - kept + 10 && seen.heldInOrder;
    console.log(`${label}: every entry reached the detailed log in order: ${complete ? 'yes' : 'NO'} (${seen.received} received);` +
      ` the log keeps its newest ${kept} in order: ${keptInOrder ? 'yes' : 'NO'} (${seen.held} kept, lines ${seen.heldFirst}–${seen.heldLast});` +
      ` rows in the panel: ${seen.rows}`);
    if (outcome && outcome.error) console.log(`the run failed: ${outcome.error}`);
  } finally {
    if (session) await h.closeSession(session);
    else await host.close();
  }
}

async function main() {
  const resources = fx.makeResources();
  const server = await h.startPageServer();
  const browser = await h.launchBrowser();
  try {
    const sizes = process.argv.slice(2).map(Number).filter((value) => value > 0);
    for (const lines of sizes.length ? sizes : SIZES) await flood(browser, server, resources, lines);
  } finally {
    await browser.close();
    await server.close();
    fx.removeDir(resources);
  }
}

main().catch((error) => {
  // A benchmark reports; a broken set-up is reported too, without failing the suite.
  console.log(`log flood bench could not run: ${error && error.stack ? error.stack : error}`);
  process.exitCode = 0;
});
