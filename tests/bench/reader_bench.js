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

// Long tasks of the main thread, collected in the page from the moment this runs.
function watchLongTasks() {
  globalThis.__benchLongTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) globalThis.__benchLongTasks.push(entry.duration);
  }).observe({ type: 'longtask', buffered: false });
}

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
      await page.evaluate(watchLongTasks);
      // Listing: from the call to the drawn tree, painted.
      const listing = await page.evaluate(async (folder) => {
        const start = performance.now();
        await MorvekMarkdownDock.loadFolder(folder, { autoSelect: false });
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        return { ms: performance.now() - start, rows: document.querySelectorAll('[data-md-open-file]').length };
      }, treeRoot);
      report(`reader, ${FOLDERS * (DOCUMENTS_PER_FOLDER + 1)} entries (${listing.rows} documents drawn): listing`, listing.ms, 'ms', '≤ 500 ms', listing.ms <= 500);

      // Clicks: from the click to the rendered document, painted.
      const clicks = [];
      for (let index = 0; index < CLICKS; index += 1) {
        const folder = String((index * 7) % FOLDERS).padStart(2, '0');
        const doc = String((index * 31) % DOCUMENTS_PER_FOLDER).padStart(3, '0');
        const file = path.join(treeRoot, `目录-${folder}`, `文档-${doc}.md`);
        clicks.push(await page.evaluate(async (target) => {
          const button = document.querySelector(`[data-md-open-file="${CSS.escape(target)}"]`);
          const start = performance.now();
          button.click();
          await new Promise((resolve) => {
            const check = () => {
              const reader = MorvekMarkdownDock.state.reader;
              if (reader.status === 'ready' && reader.path === target &&
                document.querySelector('[data-md-article] .morvek-vditor-preview[aria-busy="false"]')) resolve();
              else setTimeout(check, 0);
            };
            check();
          });
          await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
          return performance.now() - start;
        }, file));
      }
      clicks.sort((a, b) => a - b);
      const median = clicks[Math.floor(clicks.length / 2)];
      const worst = clicks[clicks.length - 1];
      report('reader, click on a document to drawn (median)', median, 'ms', '≤ 100 ms', median <= 100);
      report('reader, click on a document to drawn (slowest)', worst, 'ms', '≤ 100 ms', worst <= 100);
      const treeTasks = await page.evaluate(() => Math.max(0, ...globalThis.__benchLongTasks));
      console.log(`reader, longest main-thread task over listing and clicks: ${treeTasks.toFixed(1)} ms`);

      // The 20 MiB document: first screen, then every step to the end.
      await page.evaluate(watchLongTasks);
      const big = await page.evaluate(async (file) => {
        const start = performance.now();
        MorvekMarkdownDock.loadFile(file);
        const until = (condition) => new Promise((resolve) => {
          const check = () => (condition() ? resolve() : setTimeout(check, 5));
          check();
        });
        await until(() => document.querySelector('[data-md-article] .morvek-vditor-preview[aria-busy="false"]') &&
          MorvekMarkdownDock.state.reader.path === file);
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        const firstScreen = performance.now() - start;
        // Reading on: thirty screens further down, each drawn as it comes near.
        const article = document.querySelector('[data-md-article]');
        for (let screen = 0; screen < 30; screen += 1) {
          article.scrollTop += article.clientHeight;
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
        return { firstScreen, steps: document.querySelectorAll('.md-document-step').length };
      }, bigFile);
      const bigTasks = await page.evaluate(() => Math.max(0, ...globalThis.__benchLongTasks));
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
