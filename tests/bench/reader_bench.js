// The Markdown reader at real sizes, in headless Chromium against morvek-headless: a folder of
// 5,000 entries shaped like real exports (listing, then clicks on documents) and a 20 MiB
// document (first screen, End, then the middle, the longest main-thread task meanwhile).
// Prints each figure beside its goal; never fails.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('../page/harness');
const standIns = require('../page/stand_ins');
const fixtures = require('./reader_fixtures');

const RESOURCES = process.env.MORVEK_RESOURCES_DIR || path.resolve(__dirname, '..', '..', 'resources');

function report(name, value, unit, goal, within) {
  const verdict = within ? 'meets the goal' : 'MISSES the goal';
  console.log(`${name}: ${value.toFixed(1)} ${unit} (goal ${goal}) ${verdict}`);
}

// Milliseconds to the text drawn in view after a move, or a miss when it never came.
function reportReach(name, value, limit) {
  if (value === null) console.log(`${name}: not drawn within ${limit} ms (goal ≤ 1000 ms) MISSES the goal`);
  else report(name, value, 'ms', '≤ 1000 ms', value <= 1000);
}

const MEASURES = fs.readFileSync(path.join(__dirname, 'reader_measures.js'), 'utf8');
// A user reads the listing before the first click; the reader prepares the Markdown engine
// meanwhile.
const READING_PAUSE_MS = 1500;

async function main() {
  if (!h.HEADLESS_BIN || !fs.existsSync(h.HEADLESS_BIN)) {
    console.log('reader bench: MORVEK_HEADLESS_BIN is not built; nothing measured');
    return;
  }
  const treeRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'morvek-reader-bench-'));
  const { entries, clicks: targets } = fixtures.makeTreeFolder(treeRoot);
  const bigRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'morvek-reader-bench-big-'));
  const bigFile = path.join(bigRoot, 'big.md');
  const { sections } = fixtures.makeBigDocument(bigFile);
  const server = await h.startPageServer();
  const browser = await h.launchBrowser();
  try {
    await h.withSession(browser, server, {
      host: new h.HeadlessHost({ resources: RESOURCES }),
      storage: standIns.dismissedOnboarding(),
      viewport: { width: 1400, height: 900 },
      ready: async (page) => {
        await page.waitForSelector('.home-hero', { timeout: 60000 });
        await page.evaluate(() => switchTool('markdown-reader'));
        await page.waitForSelector('[data-md-reader-host]');
      },
    }, async (page) => {
      await page.evaluate(MEASURES);
      await page.evaluate(() => __readerBench.watchLongTasks());
      const listing = await page.evaluate((folder) => __readerBench.listing(folder), treeRoot);
      report(`reader, ${entries} entries shaped like real exports (${listing.rows} documents drawn): listing`, listing.ms, 'ms', '≤ 500 ms', listing.ms <= 500);

      await new Promise((resolve) => setTimeout(resolve, READING_PAUSE_MS));
      const clicks = [];
      for (const file of targets) clicks.push(await page.evaluate((target) => __readerBench.click(target), file));
      if (process.env.BENCH_ALL_CLICKS) console.log(clicks.map((ms) => ms.toFixed(0)).join(" "));
      clicks.sort((a, b) => a - b);
      const median = clicks[Math.floor(clicks.length / 2)];
      const worst = clicks[clicks.length - 1];
      report(`reader, click on a document to drawn (median, first click ${READING_PAUSE_MS} ms after the listing)`, median, 'ms', '≤ 100 ms', median <= 100);
      report('reader, click on a document to drawn (slowest)', worst, 'ms', '≤ 200 ms', worst <= 200);
      const treeTasks = await page.evaluate(() => __readerBench.longestTask());
      console.log(`reader, longest main-thread task over listing and clicks: ${treeTasks.toFixed(1)} ms`);

      // The 20 MiB document, its answer carried by the test connection to Chromium: that
      // transfer alone is printed first.
      const transfer = await page.evaluate(async (file) => {
        const start = performance.now();
        await electronAPI.readMarkdownFile(file);
        return performance.now() - start;
      }, bigFile);
      await page.evaluate(() => __readerBench.watchLongTasks());
      const big = await page.evaluate(({ file, count }) => __readerBench.bigDocument(file, count), { file: bigFile, count: sections });
      console.log(`20 MiB document: its answer through the test connection alone: ${transfer.toFixed(1)} ms`);
      report('20 MiB document: first screen', big.firstScreen, 'ms', '≤ 2000 ms', big.firstScreen <= 2000);
      reportReach('20 MiB document: End, to its last heading drawn in view', big.end, 20000);
      reportReach('20 MiB document: then the scroll bar to the middle, to the middle sections drawn in view', big.middle, 20000);
      console.log(`20 MiB document: longest main-thread task while it is opened: ${big.openingTask.toFixed(1)} ms`);
      report('20 MiB document: longest main-thread task, End and middle', big.movingTask, 'ms', '≤ 200 ms', big.movingTask <= 200);
      console.log(`20 MiB document: longest stall of a 10 ms timer while it is opened: ${big.openingStall.toFixed(1)} ms`);
      report('20 MiB document: longest stall of a 10 ms timer, End and middle', big.movingStall, 'ms', '≤ 200 ms', big.movingStall <= 200);
      console.log(`20 MiB document: sections in view at the end ${JSON.stringify(big.shown)} of ${sections}; ${big.drawn} pieces drawn`);
    });
  } finally {
    await browser.close();
    await server.close();
    fs.rmSync(treeRoot, { recursive: true, force: true });
    fs.rmSync(bigRoot, { recursive: true, force: true });
  }
}

main().catch((error) => {
  // A bench reports; it does not fail the run.
  console.log(`reader bench could not finish: ${error && error.stack ? error.stack : error}`);
});
