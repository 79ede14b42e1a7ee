// The Markdown reader at real sizes, in headless Chromium against morvek-headless: a folder of
// 5,000 entries (listing, then clicks on documents) and a 20 MiB document (first screen, the
// longest main-thread task while it is opened and scrolled). Prints each figure beside its goal; never fails.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('../page/harness');
const standIns = require('../page/stand_ins');

const RESOURCES = process.env.MORVEK_RESOURCES_DIR || path.resolve(__dirname, '..', '..', 'resources');
const FOLDERS = 40;
const DOCUMENTS_PER_FOLDER = 124; // 40 folders + 4,960 documents = 5,000 entries
const BIG_DOCUMENT_BYTES = 20 * 1024 * 1024;
const CLICKS = 12;

function report(name, value, unit, goal, within) {
  const verdict = within ? 'meets the goal' : 'MISSES the goal';
  console.log(`${name}: ${value.toFixed(1)} ${unit} (goal ${goal}) ${verdict}`);
}

function makeTreeFolder() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'morvek-reader-bench-'));
  const body = `${'正文段落，这里是导出的知识库文档。'.repeat(20)}\n\n`;
  for (let folder = 0; folder < FOLDERS; folder += 1) {
    const dir = path.join(root, `目录-${String(folder).padStart(2, '0')}`);
    fs.mkdirSync(dir);
    for (let doc = 0; doc < DOCUMENTS_PER_FOLDER; doc += 1) {
      fs.writeFileSync(path.join(dir, `文档-${String(doc).padStart(3, '0')}.md`),
        `# 文档 ${folder}-${doc}\n\n${body}## 小节\n\n- 一\n- 二\n\n\`\`\`js\nconst a = ${doc};\n\`\`\`\n`);
    }
  }
  return root;
}

// An export-like document: headings, paragraphs, lists, tables and code blocks.
function makeBigDocument(root) {
  const section = (index) => `## 第 ${index} 节\n\n${'这是一段较长的正文，包含**强调**、`代码`和[链接](https://example.com)。'.repeat(6)}\n\n` +
    `- 列表一 ${index}\n- 列表二\n  - 子项\n\n| 列 | 值 |\n| --- | --- |\n| a | ${index} |\n| b | ${index + 1} |\n\n` +
    `\`\`\`js\nfunction f${index}(x) {\n  return x * ${index};\n}\n\`\`\`\n\n`;
  const pieces = ['# 二十兆的文档\n\n'];
  let size = 0;
  for (let index = 0; size < BIG_DOCUMENT_BYTES; index += 1) {
    const piece = section(index);
    pieces.push(piece);
    size += Buffer.byteLength(piece);
  }
  const file = path.join(root, 'big.md');
  fs.writeFileSync(file, pieces.join(''));
  return file;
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
  const treeRoot = makeTreeFolder();
  const bigRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'morvek-reader-bench-big-'));
  const bigFile = makeBigDocument(bigRoot);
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
      report(`reader, ${FOLDERS * (DOCUMENTS_PER_FOLDER + 1)} entries (${listing.rows} documents drawn): listing`, listing.ms, 'ms', '≤ 500 ms', listing.ms <= 500);

      await new Promise((resolve) => setTimeout(resolve, READING_PAUSE_MS));
      const clicks = [];
      for (let index = 0; index < CLICKS; index += 1) {
        const folder = String((index * 7) % FOLDERS).padStart(2, '0');
        const doc = String((index * 31) % DOCUMENTS_PER_FOLDER).padStart(3, '0');
        const file = path.join(treeRoot, `目录-${folder}`, `文档-${doc}.md`);
        clicks.push(await page.evaluate((target) => __readerBench.click(target), file));
      }
      if (process.env.BENCH_ALL_CLICKS) console.log(clicks.map((ms) => ms.toFixed(0)).join(" "));
      clicks.sort((a, b) => a - b);
      const median = clicks[Math.floor(clicks.length / 2)];
      const worst = clicks[clicks.length - 1];
      report(`reader, click on a document to drawn (median, first click ${READING_PAUSE_MS} ms after the listing)`, median, 'ms', '≤ 100 ms', median <= 100);
      report('reader, click on a document to drawn (slowest)', worst, 'ms', '≤ 100 ms', worst <= 100);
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
      const big = await page.evaluate((file) => __readerBench.bigDocument(file), bigFile);
      const bigTasks = await page.evaluate(() => __readerBench.longestTask());
      console.log(`20 MiB document: its answer through the test connection alone: ${transfer.toFixed(1)} ms`);
      report('20 MiB document: first screen', big.firstScreen, 'ms', '≤ 2000 ms', big.firstScreen <= 2000);
      report('20 MiB document: longest main-thread task, opening and scrolling', bigTasks, 'ms', '≤ 200 ms', bigTasks <= 200);
      console.log(`20 MiB document: ${big.steps} steps drawn over thirty screens of scrolling`);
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
