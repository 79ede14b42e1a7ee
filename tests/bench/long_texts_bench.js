// Drawing long texts: a notice whose body is one 100,000-character paragraph (with a summary as
// long) and a task whose title weighs 2 MB, each drawn by the real page in headless Chromium
// against morvek-headless. Prints each figure beside its goal; it never fails.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const h = require('../page/harness');
const standIns = require('../page/stand_ins');

const RESOURCES = process.env.MORVEK_RESOURCES_DIR || path.resolve(__dirname, '..', '..', 'resources');
const SERVER_SCRIPT = path.resolve(__dirname, '..', 'fixtures', 'providers', 'guide_image_server.py');
const RAW = '/vostrelin/morvek/main/';
const GOAL_MS = 200;
const ROUNDS = 5;

function text(body) {
  return { type: 'text/plain; charset=utf-8', body: Buffer.from(body, 'utf8').toString('base64') };
}

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function report(name, values, cold) {
  const figure = median(values);
  const verdict = figure <= GOAL_MS ? 'meets' : 'MISSES';
  const coldText = cold === undefined ? '' : `; first draw with the Markdown engine loading ${cold.toFixed(0)} ms`;
  console.log(`${name}: drawn in ${figure.toFixed(0)} ms (median of ${values.length}, ` +
    `longest ${Math.max(...values).toFixed(0)} ms${coldText}); goal <= ${GOAL_MS} ms: ${verdict}`);
}

// Times a view switch in the page up to the frame after the view is drawn: for the notice
// centre once the body's preview is rendered, for the task centre once its list is in place.
function timedSwitch(page, view, cold = false) {
  return page.evaluate(async ([target, first]) => {
    const drawn = () => (target === 'notice-center'
      ? Boolean(document.querySelector('.notice-body .vditor-reset[aria-busy="false"]'))
      : Boolean(document.querySelector('.task-history-title')));
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    if (!first) {
      switchTool('home');
      await frame();
    }
    const started = performance.now();
    switchTool(target);
    while (!drawn()) await new Promise((resolve) => setTimeout(resolve, first ? 5 : 0));
    await frame();
    const main = document.querySelector('.app-main');
    return { ms: performance.now() - started, sideways: main.scrollWidth > main.clientWidth + 1 };
  }, [view, cold]);
}

async function startRepository() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'morvek-bench-notice-'));
  const child = spawn('python3', [SERVER_SCRIPT, folder], { stdio: 'ignore' });
  await h.waitFor(() => fs.existsSync(path.join(folder, 'port.json')), { timeout: 180000, message: 'repository server' });
  return { folder, child, port: JSON.parse(fs.readFileSync(path.join(folder, 'port.json'), 'utf8')).https };
}

async function noticeBench(browser, server) {
  const repository = await startRepository();
  const paragraph = '长'.repeat(50000) + 'a'.repeat(50000);
  fs.writeFileSync(path.join(repository.folder, 'routes.json'), JSON.stringify({
    [`${RAW}docs/tutorial-announcements.json`]: text(JSON.stringify({
      version: 2, updatedAt: '2026-11-30T08:00:00+00:00', items: [{
        id: 'long', title: '长公告', date: '2026-05-01', pinned: true, path: 'docs/announcements/long.md',
        summary: 's'.repeat(100000),
      }],
    })),
    [`${RAW}docs/announcements/long.md`]: text(`# 长公告\n\n${paragraph}\n`),
  }));
  const settingsFile = path.join(repository.folder, 'settings.json');
  fs.writeFileSync(settingsFile, JSON.stringify({ connectTo: [`raw.githubusercontent.com:443:127.0.0.1:${repository.port}`] }));
  const host = new h.HeadlessHost({ resources: RESOURCES, settings: settingsFile,
    env: { SSL_CERT_FILE: path.join(repository.folder, 'ca.pem') } });
  const session = await h.openPage(browser, server, { host, storage: standIns.dismissedOnboarding() });
  try {
    const { page } = session;
    await page.waitForSelector('.home-hero', { timeout: 60000 });
    // The first visit fetches the index and the body and loads the Markdown engine; the draws
    // timed after it start from the body held in the page.
    const cold = (await timedSwitch(page, 'notice-center', true)).ms;
    const times = [];
    let sideways = false;
    for (let round = 0; round < ROUNDS; round += 1) {
      const answer = await timedSwitch(page, 'notice-center');
      times.push(answer.ms);
      sideways = sideways || answer.sideways;
    }
    report('notice, one 100,000-character paragraph and summary', times, cold);
    console.log(`  the content area scrolls sideways: ${sideways ? 'yes' : 'no'}`);
  } finally {
    await h.closeSession(session);
    repository.child.kill();
    fs.rmSync(repository.folder, { recursive: true, force: true });
  }
}

async function taskTitleBench(browser, server) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'morvek-bench-tasks-'));
  const title = '任'.repeat(200000) + 'x'.repeat(1400000);
  fs.writeFileSync(path.join(dataDir, 'task_history.json'), JSON.stringify({ version: 1, updatedAt: '', tasks: [{
    id: 'long-title', runId: 'long-title', providerId: 'bench', providerTitle: '基准', title, status: 'completed',
    startedAt: '2026-11-30T08:00:00.000Z', finishedAt: '2026-11-30T08:01:00.000Z', elapsedMs: 60000,
    args: [], logs: [], resultData: { exported: 1, total: 1 }, progress: { current: 0, total: 0, detail: '' },
  }] }));
  const host = new h.HeadlessHost({ resources: RESOURCES, dataDir });
  const session = await h.openPage(browser, server, { host, storage: standIns.dismissedOnboarding() });
  try {
    const { page } = session;
    await page.waitForSelector('.home-hero', { timeout: 60000 });
    await h.waitFor(() => page.evaluate(() => taskHistory.length === 1), { timeout: 60000, message: 'history loaded' });
    const bytes = await page.evaluate(() => new TextEncoder().encode(taskHistory[0].title).length);
    const times = [];
    let sideways = false;
    for (let round = 0; round < ROUNDS; round += 1) {
      const answer = await timedSwitch(page, 'task-center');
      times.push(answer.ms);
      sideways = sideways || answer.sideways;
    }
    report(`task centre, a task title of ${(bytes / 1e6).toFixed(1)} MB`, times);
    console.log(`  the content area scrolls sideways: ${sideways ? 'yes' : 'no'}`);
  } finally {
    await h.closeSession(session);
    fs.rmSync(dataDir, { recursive: true, force: true });
    fs.rmSync(`${dataDir}.desktop`, { recursive: true, force: true });
  }
}

(async () => {
  const server = await h.startPageServer();
  const browser = await h.launchBrowser();
  try {
    await noticeBench(browser, server);
    await taskTitleBench(browser, server);
  } catch (error) {
    console.log(`long texts bench could not run: ${error && error.stack ? error.stack : error}`);
  } finally {
    await browser.close();
    await server.close();
  }
})();
