// A run that prints 50,000 lines in about a second, the page in headless Chromium against
// morvek-headless: the longest main-thread task while the lines arrive, how long a click
// waits for the page throughout, and whether every line reached the detailed log in order.
// A benchmark reports its figures beside their goals; it never fails.
'use strict';

const h = require('../page/harness');
const fx = require('../page/fixtures');
const standIns = require('../page/stand_ins');

const LINES = 50000;
const SECONDS = 1;
const CLICK_EVERY_MS = 50;
const GOALS = { longestTaskMs: 100, clickMs: 100 };

// Runs in the page before its scripts: long tasks from a PerformanceObserver, a frame-gap
// probe as a second view of the same, the delay of every click on the log title, and the
// numbered lines as the detailed log receives them (the log itself keeps only its newest
// 10,000 entries, so the order of all 50,000 is checked on the way in).
function probes() {
  const bench = { longTasks: [], clickDelays: [], maxFrameGap: 0, numbers: [], measuring: false };
  window.__bench = bench;
  new PerformanceObserver((list) => {
    if (!bench.measuring) return;
    for (const entry of list.getEntries()) bench.longTasks.push(entry.duration);
  }).observe({ type: 'longtask', buffered: false });
  let last = 0;
  const frame = (now) => {
    if (bench.measuring && last) bench.maxFrameGap = Math.max(bench.maxFrameGap, now - last);
    last = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  document.addEventListener('click', (event) => {
    if (bench.measuring && event.target && event.target.id === 'log-title') {
      bench.clickDelays.push(performance.now() - event.timeStamp);
    }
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

function inOrder(numbers) {
  if (numbers.length !== LINES) return false;
  return numbers.every((value, index) => value === index + 1);
}

function figure(name, value, goal, unit = 'ms') {
  const meets = goal === undefined ? '' : (value <= goal ? '  (meets the goal)' : '  (MISSES the goal)');
  const shown = typeof value === 'number' ? value.toFixed(1) : String(value);
  console.log(`${name.padEnd(44)} ${shown.padStart(8)} ${unit}${goal === undefined ? '' : `   goal ≤ ${goal} ${unit}`}${meets}`);
}

async function main() {
  const resources = fx.makeResources();
  const host = new h.HeadlessHost({ resources });
  const server = await h.startPageServer();
  const browser = await h.launchBrowser();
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
    await page.evaluate(([lines, seconds]) => {
      window.__run = runProviderCommand('provider:page-demo:burst.py',
        ['--lines', String(lines), '--seconds', String(seconds), '--bursts', '100'],
        { providerId: 'page-demo', title: '日志洪流导出', action: '导出' })
        .then((result) => ({ success: Boolean(result && result.success) }), (error) => ({ error: String(error && error.message) }))
        .then((settled) => { window.__runOutcome = settled; });
    }, [LINES, SECONDS]);

    // Clicks from outside, throughout the run: the round trip of each and the page's own delay.
    const roundTrips = [];
    let outcome = null;
    while (!outcome && Date.now() - started < 120000) {
      const before = Date.now();
      await page.click('#log-title', { timeout: 60000, force: true });
      roundTrips.push(Date.now() - before);
      // The outcome once the run has answered; the run's promise itself would wait for it.
      outcome = await page.evaluate(() => window.__runOutcome || null);
      await new Promise((resolve) => setTimeout(resolve, CLICK_EVERY_MS));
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
        clickDelays: bench.clickDelays,
        maxFrameGap: bench.maxFrameGap,
        numbers: bench.numbers,
        held,
        rows: document.querySelectorAll('#log-content .log-entry').length,
        lastRow: (document.querySelector('#log-content .log-entry:last-child .log-entry-message') || {}).textContent || '',
      };
    });
    const longest = Math.max(0, ...seen.longTasks);
    const slowestClick = Math.max(0, ...seen.clickDelays);
    const slowestRoundTrip = Math.max(0, ...roundTrips);
    const heldInOrder = seen.held.every((value, index) => index === 0 || value === seen.held[index - 1] + 1);

    console.log(`log flood: ${LINES} lines printed in about ${SECONDS} s by a provider script; page in headless Chromium against morvek-headless`);
    figure('run, start to answer', runMs, undefined);
    figure('longest main-thread task (longtask observer)', longest, GOALS.longestTaskMs);
    figure('long tasks over 50 ms', seen.longTasks.length, undefined, 'tasks');
    figure('longest gap between frames', seen.maxFrameGap, undefined);
    figure(`slowest click, in the page (${seen.clickDelays.length} clicks)`, slowestClick, GOALS.clickMs);
    figure('slowest click, round trip from outside', slowestRoundTrip, undefined);
    console.log(`entries that reached the detailed log: ${seen.numbers.length} of ${LINES}`);
    console.log(`all ${LINES} entries in the detailed log, in order: ${inOrder(seen.numbers) ? 'yes' : 'NO'}` +
      ` (the log keeps its newest ${seen.held.length}, ${seen.held[0]}–${seen.held.at(-1)}, in order: ${heldInOrder ? 'yes' : 'NO'})`);
    console.log(`rows in the panel: ${seen.rows} (render count 400); last row: ${seen.lastRow.slice(0, 60)}`);
    if (outcome && outcome.error) console.log(`the run failed: ${outcome.error}`);
  } finally {
    await h.closeSession(session);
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
