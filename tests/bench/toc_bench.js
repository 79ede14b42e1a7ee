// Table of contents of 50,000 nodes: the page in headless Chromium against morvek-headless, a
// fixture provider whose scan prints the tree. Times a click on a document, on a folder and on
// the bulk buttons, both the click's own script and the time from the click to the next drawn
// frame, a jump of the list far down, the first draw of the tree from the scan's data and
// reopening the view, beside the goals; and counts the rows in the document. A benchmark
// reports; it never fails.
//
// Environment as for the page tests: MORVEK_PAGE_DIR, MORVEK_HEADLESS_BIN, MORVEK_CHROMIUM.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('../page/harness');

const PROVIDER = 'bench-toc';
const TOP_FOLDERS = 50;
const SUB_FOLDERS = 9;
const DOCUMENTS = 110;
const ROUNDS = 7;
const GOAL_MS = 100;
const SCRIPT_GOAL_MS = 20;

// 50 folders of 9 folders of 110 documents: 50,000 nodes, as a very large knowledge base has them.
const SCRIPT = `import json, sys
nodes = []
for a in range(${TOP_FOLDERS}):
    nodes.append({"nodeId": f"f{a}", "title": f"第 {a + 1} 部分", "selectable": False})
    for b in range(${SUB_FOLDERS}):
        nodes.append({"nodeId": f"f{a}-{b}", "title": f"第 {a + 1}.{b + 1} 章", "selectable": False, "parentNodeId": f"f{a}"})
        for c in range(${DOCUMENTS}):
            nodes.append({"nodeId": f"d{a}-{b}-{c}", "exportId": f"doc-{a}-{b}-{c}", "title": f"文档 {a + 1}.{b + 1}.{c + 1}",
                          "parentNodeId": f"f{a}-{b}"})
print(json.dumps({"kind": "morvek.result", "schemaVersion": 1, "nodes": nodes}, ensure_ascii=False))
`;

function writeResources(folder) {
  const provider = path.join(folder, 'providers', PROVIDER);
  fs.mkdirSync(provider, { recursive: true });
  fs.mkdirSync(path.join(folder, 'assets'), { recursive: true });
  fs.writeFileSync(path.join(folder, 'assets', 'plugin-trust.json'), '{\n  "keys": []\n}\n');
  fs.writeFileSync(path.join(provider, 'toc.py'), SCRIPT);
  fs.writeFileSync(path.join(provider, 'provider.json'), JSON.stringify({
    schemaVersion: 1, id: PROVIDER, name: '目录测量', title: '目录测量导出', description: '五万个节点的目录',
    type: 'automation', group: 'export', trustLevel: 'official', status: 'stable', platform: 'bench-toc',
    capabilities: { scanToc: true }, script: 'toc.py', toc: { itemsPath: 'nodes', selectionArg: '--doc-id' },
    fields: [{ name: 'output', label: '输出目录', type: 'directory', arg: '--output' }],
    actions: [{ id: 'scan', label: '读取目录', kind: 'scan', args: ['--scan-toc'] },
      { id: 'export', label: '开始导出', kind: 'export' }],
  }, null, 2));
}

// Runs in the page: a click on a node or a bulk button, a jump of the list, a draw of the tree
// from the scan's data or opening a view, then the time until the frame after it has been drawn.
async function timed(page, kind, value) {
  if (kind === 'node') await scrollToNode(page, value);
  if (kind === 'load') {
    await page.evaluate((provider) => { window.benchTocData = { nodes: tocStateFor(provider).nodes.map((node) => node.raw) }; }, PROVIDER);
  }
  return page.evaluate(async ([what, name, provider]) => {
    const list = document.querySelector('.toc-list');
    const start = performance.now();
    if (what === 'node') document.querySelector(`[data-toc-node="${provider}:${name}"]`).click();
    else if (what === 'bulk') document.querySelector(`[data-toc-action="${name}"]`).click();
    else if (what === 'scroll') list.scrollTop = list.scrollHeight * name;
    else if (what === 'load') loadTocState(TOOLS[provider], window.benchTocData);
    else if (what === 'view') switchTool(name);
    const script = performance.now() - start;
    // A jump draws its rows in the frame after the scroll event, so it is done a frame later.
    if (what === 'scroll') await new Promise((resolve) => requestAnimationFrame(resolve));
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    return { script, frame: performance.now() - start };
  }, [kind, value, PROVIDER]);
}

// The list draws the rows near its window: one far down is scrolled to before it is clicked.
async function scrollToNode(page, name) {
  await page.evaluate(async ([provider, node]) => {
    const selector = `[data-toc-node="${provider}:${node}"]`;
    if (document.querySelector(selector)) return;
    const list = document.querySelector('.toc-list');
    const index = tocStateFor(provider).layout.rows.findIndex((row) => row.node.nodeId === `${provider}:${node}`);
    list.scrollTop = list.scrollHeight * (index / tocStateFor(provider).layout.rows.length);
    while (!document.querySelector(selector)) await new Promise((resolve) => requestAnimationFrame(resolve));
  }, [PROVIDER, name]);
}

function rowsInDocument(page) {
  return page.evaluate(() => document.querySelectorAll('.toc-list .toc-node').length);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// A click judged by its slowest round: the frame against `goal`, its own script against
// `scriptGoal`.
function report(name, samples, goal, scriptGoal) {
  const frames = samples.map((sample) => sample.frame);
  const scripts = samples.map((sample) => sample.script);
  const worst = Math.max(...frames);
  const worstScript = Math.max(...scripts);
  const met = (value, limit) => (value <= limit ? 'met' : 'NOT met');
  const verdict = goal === undefined ? '' : `   goal ≤ ${goal} ms: ${met(worst, goal)}`;
  const scriptVerdict = scriptGoal === undefined ? '' : `, worst ${worstScript.toFixed(1)} ms, goal ≤ ${scriptGoal} ms: ${met(worstScript, scriptGoal)}`;
  console.log(`  ${name.padEnd(36)} median ${median(frames).toFixed(1).padStart(7)} ms   worst ${worst.toFixed(1).padStart(7)} ms` +
    `${verdict}   (script median ${median(scripts).toFixed(1)} ms${scriptVerdict})`);
}

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'morvek-toc-bench-'));
  const resources = path.join(scratch, 'resources');
  writeResources(resources);
  const server = await h.startPageServer();
  const browser = await h.launchBrowser();
  const host = new h.HeadlessHost({ resources });
  const session = await h.openPage(browser, server, {
    host, storage: { 'morvek-onboarding-v1-dismissed': 'true' },
  });
  const { page } = session;
  try {
    await h.waitFor(() => page.evaluate((id) => appPathsStatus === 'ready' && Boolean(TOOLS[id]), PROVIDER),
      { message: 'providers loaded', timeout: 60000 });
    await page.evaluate((id) => switchTool(id), PROVIDER);
    const scanStart = Date.now();
    await page.locator('.action-section').getByRole('button', { name: '读取目录' }).click();
    await h.waitFor(() => page.evaluate((id) => !isRunning && tocStateFor(id).loaded, PROVIDER),
      { message: 'tree drawn', timeout: 120000, interval: 100 });
    const nodes = await page.evaluate((id) => tocStateFor(id).nodes.length, PROVIDER);
    console.log(`table of contents of ${nodes} nodes (${TOP_FOLDERS} × ${SUB_FOLDERS} folders, ${nodes - TOP_FOLDERS * (SUB_FOLDERS + 1)} documents); ` +
      `scan to drawn tree ${((Date.now() - scanStart) / 1000).toFixed(1)} s, ${await rowsInDocument(page)} rows in the document; ` +
      `${ROUNDS} rounds each, click to next frame:`);

    const rounds = async (kind, values) => {
      const samples = [];
      for (let round = 0; round < ROUNDS; round += 1) samples.push(await timed(page, kind, values[round % values.length]));
      return samples;
    };
    report('an empty frame (the floor here)', await rounds('none', [null]));
    report('toggle a document', await rounds('node', ['d3-4-5', 'd3-4-5', 'd47-0-99']), GOAL_MS, SCRIPT_GOAL_MS);
    report('toggle a folder of 110 documents', await rounds('node', ['f5-2', 'f5-2', 'f41-8']), GOAL_MS, SCRIPT_GOAL_MS);
    report('toggle a folder of 990 documents', await rounds('node', ['f7', 'f7', 'f32']), GOAL_MS, SCRIPT_GOAL_MS);
    report('反选 (every row changes)', await rounds('bulk', ['invert']), GOAL_MS, SCRIPT_GOAL_MS);
    report('全选 / 全不选', await rounds('bulk', ['all', 'none']), GOAL_MS, SCRIPT_GOAL_MS);
    report('jump the list far down and back', await rounds('scroll', [0.8, 0.1, 0.55]));
    report('first draw of the tree from its data', await rounds('load', [null]));
    console.log(`  rows in the document after all of these: ${await rowsInDocument(page)}`);
    const reopen = [];
    for (let round = 0; round < 3; round += 1) {
      await page.evaluate(() => switchTool('home'));
      reopen.push(await timed(page, 'view', PROVIDER));
    }
    report('reopen the view (tree drawn again)', reopen);
  } finally {
    await h.closeSession(session);
    await browser.close();
    await server.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((error) => {
  // A benchmark reports; a failure to measure is reported too, and is no test failure.
  console.log(`the table-of-contents benchmark could not measure: ${error && error.stack ? error.stack : error}`);
});
