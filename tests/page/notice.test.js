// The notice centre against morvek-headless, whose fetches reach a local HTTPS server that
// answers for the repository's fixed addresses (connect-to entries of the test host), and
// offline, where the built-in list stands in.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const standIns = require('./stand_ins');

const RESOURCES = process.env.MORVEK_RESOURCES_DIR || path.resolve(__dirname, '..', '..', 'resources');
const available = Boolean(h.HEADLESS_BIN) && fs.existsSync(h.HEADLESS_BIN);
const skip = !available && 'MORVEK_HEADLESS_BIN not built';
const SERVER_SCRIPT = path.resolve(__dirname, '..', 'fixtures', 'providers', 'guide_image_server.py');
const RAW = '/vostrelin/morvek/main/';
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGP8z8Dwn4GBgYGJAQoAAC0DAQAzQyPQAAAAAElFTkSuQmCC';

let server;
let browser;
let repository;

function startRepository() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'morvek-notice-'));
  const child = spawn('python3', [SERVER_SCRIPT, folder], { stdio: 'ignore' });
  return h.waitFor(() => fs.existsSync(path.join(folder, 'port.json')), { timeout: 20000, message: 'repository server' })
    .then(() => ({ folder, child, port: JSON.parse(fs.readFileSync(path.join(folder, 'port.json'), 'utf8')).https }));
}

before(async () => {
  if (!available) return;
  server = await h.startPageServer();
  browser = await h.launchBrowser();
  repository = await startRepository();
});

after(async () => {
  if (!available) return;
  await browser.close();
  await server.close();
  repository.child.kill();
  fs.rmSync(repository.folder, { recursive: true, force: true });
});

function text(body) {
  return { type: 'text/plain; charset=utf-8', body: Buffer.from(body, 'utf8').toString('base64') };
}

// Serves the routes (path below the raw base → answer) and forgets earlier requests.
function serve(routes) {
  const table = {};
  for (const [relative, answer] of Object.entries(routes)) table[RAW + relative] = answer;
  fs.writeFileSync(path.join(repository.folder, 'routes.json'), JSON.stringify(table));
  fs.writeFileSync(path.join(repository.folder, 'requests.log'), '');
}

function requested() {
  return fs.readFileSync(path.join(repository.folder, 'requests.log'), 'utf8').split('\n').filter(Boolean)
    .map((line) => line.split(' ')[1]);
}

function indexOf(items, extra = {}) {
  return text(JSON.stringify({ version: 2, updatedAt: '2026-11-30T08:00:00+00:00', items, ...extra }));
}

// Opens the notice centre on a host whose repository is the local server (or, offline, a
// closed port). The host's calls are counted so that a case can see how many run at once.
async function withNotices(body, options = {}) {
  const settingsFile = path.join(repository.folder, `settings-${process.pid}-${Date.now()}.json`);
  const target = options.offline ? '127.0.0.1:9' : `127.0.0.1:${repository.port}`;
  fs.writeFileSync(settingsFile, JSON.stringify({ connectTo: [`raw.githubusercontent.com:443:${target}`] }));
  const host = new h.HeadlessHost({ resources: RESOURCES, settings: settingsFile, env: { SSL_CERT_FILE: path.join(repository.folder, 'ca.pem') } });
  const traffic = { images: 0, most: 0, texts: [] };
  const post = host.post.bind(host);
  host.post = async (message) => {
    if (message.cmd === 'fetch_remote_text') traffic.texts.push(message.args.url);
    if (message.cmd !== 'fetch_remote_image') return post(message);
    traffic.images += 1;
    traffic.most = Math.max(traffic.most, traffic.images);
    try {
      return await post(message);
    } finally {
      traffic.images -= 1;
    }
  };
  const session = await h.openPage(browser, server, {
    host,
    storage: standIns.dismissedOnboarding(),
    initScripts: [standIns.recorder],
  });
  try {
    const { page } = session;
    await page.waitForSelector('.home-hero', { timeout: 20000 });
    await page.evaluate(() => switchTool('notice-center'));
    await page.waitForSelector('.notice-center');
    await body(page, { session, traffic });
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
    fs.rmSync(settingsFile, { force: true });
  }
}

async function settled(page) {
  await h.waitFor(() => page.evaluate(() => noticeCenterState.status !== 'loading' && noticeCenterState.selectedBodyStatus !== 'loading'),
    { message: 'notices settled', timeout: 20000 });
}

function cards(page) {
  return page.$$eval('.notice-list-section', (sections) => sections.map((section) => ({
    heading: section.querySelector('h3').textContent,
    titles: Array.from(section.querySelectorAll('.notice-card-title')).map((title) => title.textContent),
    kinds: Array.from(section.querySelectorAll('.notice-card-kind')).map((kind) => kind.textContent),
    empty: (section.querySelector('.notice-empty') || {}).textContent || '',
  })));
}

test('online: order, pinned first, bodies by path, a missing path, relative and foreign images', { skip }, async () => {
  serve({
    'docs/tutorial-announcements.json': indexOf([
      { id: 'b', title: '乙公告', date: '2026-05-01', path: 'docs/announcements/b.md', summary: '乙的摘要' },
      { id: 'a', title: '甲公告', date: '2026-05-01', path: 'docs/announcements/a.md', badge: '更新' },
      { id: 'old', title: '置顶旧闻', date: '2025-01-01', pinned: true, path: 'docs/announcements/old.md', tags: ['公告', '置顶'] },
      { id: 'lost', title: '没有地址', date: '2026-06-01' },
      { id: 't', type: 'tutorial', title: '入门教程', date: '2026-01-01', body: '# 内置正文\n\n教程内容。' },
      'not an object',
    ]),
    'docs/announcements/old.md': text('# 旧闻\n\n![上一级](../images/one.png)\n\n![外站](https://example.com/x.png)\n\n[仓库](https://github.com/vostrelin/morvek)\n'),
    'docs/images/one.png': { type: 'image/png', body: PNG },
    'docs/announcements/a.md': text('# 甲的正文\n'),
  });
  await withNotices(async (page, { session }) => {
    await settled(page);
    assert.equal(await page.textContent('.notice-source-state'), '来自 GitHub');
    assert.match(await page.textContent('.notice-source'), /更新于 2026-11-30 \d\d:00:00/);
    assert.deepEqual(await cards(page), [
      { heading: '公告', titles: ['置顶旧闻', '未命名内容', '没有地址', '甲公告', '乙公告'], kinds: ['置顶公告', '公告', '公告', '更新', '公告'], empty: '' },
      { heading: '教程', titles: ['入门教程'], kinds: ['教程'], empty: '' },
    ]);
    // The pinned item is the default selection: its document, with the image one folder up.
    await page.waitForSelector('.notice-body h1');
    assert.equal(await page.textContent('.notice-body h1'), '旧闻');
    await h.waitFor(() => page.evaluate(() => Boolean(document.querySelector('.notice-body img[src^="data:image/png"]'))), { message: 'image' });
    assert.equal(await page.$$eval('.notice-body img', (images) => images.length), 1, 'the foreign image is left out');
    assert.deepEqual(requested().filter((item) => item.endsWith('.png')), [`${RAW}docs/images/one.png`]);
    assert.deepEqual(await page.$$eval('.notice-tags li', (tags) => tags.map((tag) => tag.textContent)), ['公告', '置顶']);

    await page.click('.notice-body a[data-external-link]');
    await h.waitFor(() => session.host.effects.some((effect) => effect.effect === 'open-url'), { message: 'link opened' });
    assert.equal(session.host.effects[0].value, 'https://github.com/vostrelin/morvek');

    await page.click('[data-notice-id="lost"]');
    await page.waitForSelector('.notice-body-error');
    assert.equal(await page.textContent('.notice-body-error strong'), '这篇内容还没有同步到线上');
    assert.equal(await page.textContent('.notice-body-error pre'), '文档没有配置 GitHub 路径');

    await page.click('[data-notice-id="t"]');
    await page.waitForSelector('.notice-body h1');
    assert.equal(await page.textContent('.notice-body h1'), '内置正文');
    await page.click('[data-notice-action="open-index"]');
    await h.waitFor(() => session.host.effects.length === 2, { message: 'index opened' });
    assert.equal(session.host.effects[1].value, 'https://github.com/vostrelin/morvek/blob/main/docs/tutorial-announcements.json');
  });
});

test('a body that arrives after another item was chosen is never shown', { skip }, async () => {
  serve({
    'docs/tutorial-announcements.json': indexOf([
      { id: 'first', title: '甲', date: '2026-03-02', body: '# 甲的内置正文' },
      { id: 'slow', title: '乙', date: '2026-03-01', path: 'docs/slow.md' },
      { id: 'fast', title: '丙', date: '2026-02-01', path: 'docs/fast.md' },
    ]),
    'docs/slow.md': { ...text('# 慢的正文'), delay: 1.5 },
    'docs/fast.md': text('# 快的正文'),
  });
  await withNotices(async (page) => {
    await settled(page);
    await page.click('[data-notice-id="slow"]');
    await page.waitForSelector('.notice-body-state[role="status"]');
    await page.click('[data-notice-id="fast"]');
    await page.waitForSelector('.notice-body h1');
    assert.equal(await page.textContent('.notice-body h1'), '快的正文');
    await h.waitFor(() => requested().includes(`${RAW}docs/slow.md`), { message: 'slow asked' });
    await new Promise((resolve) => setTimeout(resolve, 1800));
    assert.equal(await page.textContent('.notice-body h1'), '快的正文');
    assert.equal(await page.evaluate(() => noticeCenterState.selectedBodyId), 'fast');
  });
});

test('seven images load three at a time; a failed one retries from its placeholder', { skip }, async () => {
  const images = Array.from({ length: 7 }, (_, index) => `docs/images/p${index}.png`);
  const routes = {
    'docs/tutorial-announcements.json': indexOf([{ id: 'pics', title: '图片很多', date: '2026-01-01', path: 'docs/pics.md' }]),
    'docs/pics.md': text(images.map((image, index) => `![图${index}](${image.slice('docs/'.length)})`).join('\n\n')),
  };
  for (const image of images) routes[image] = { type: 'image/png', body: PNG, delay: 0.3 };
  delete routes['docs/images/p4.png'];
  serve(routes);
  await withNotices(async (page, { traffic }) => {
    await settled(page);
    await h.waitFor(() => page.evaluate(() => document.querySelectorAll('.notice-body img[src^="data:"]').length === 6 &&
      Boolean(document.querySelector('.notice-image-placeholder'))), { message: 'images', timeout: 20000 });
    assert.equal(traffic.most, 3);
    assert.equal(await page.textContent('.notice-image-placeholder strong'), '图4暂时无法加载');
    assert.equal(await page.textContent('.notice-image-placeholder p'), '请检查网络连接，公告文字仍可继续阅读。');
    assert.equal(await page.getAttribute('.notice-image-placeholder', 'title'), 'GitHub 返回 HTTP 404');
    assert.equal(await page.getAttribute('.notice-image-retry', 'aria-label'), '重新加载这张公告图片');

    // Still failing: the tooltip stays and the button comes back; then the image is there.
    await page.click('.notice-image-retry');
    await h.waitFor(() => page.evaluate(() => !document.querySelector('.notice-image-retry').disabled), { message: 'retry done' });
    routes['docs/images/p4.png'] = { type: 'image/png', body: PNG };
    serve(routes);
    await page.click('.notice-image-retry');
    await h.waitFor(() => page.evaluate(() => document.querySelectorAll('.notice-body img[src^="data:"]').length === 7),
      { message: 'retried image' });
    assert.equal(await page.$$eval('.notice-image-placeholder', (boxes) => boxes.length), 0);
  });
});

test('the controls stay usable while a task runs; refresh reloads the index and the bodies', { skip }, async () => {
  serve({
    'docs/tutorial-announcements.json': indexOf([{ id: 'one', title: '一', date: '2026-01-02', path: 'docs/one.md' }]),
    'docs/one.md': text('# 第一版'),
  });
  await withNotices(async (page, { traffic }) => {
    await settled(page);
    assert.equal(await page.textContent('.notice-body h1'), '第一版');
    await page.evaluate(() => setRunning(true));
    serve({
      'docs/tutorial-announcements.json': indexOf([{ id: 'one', title: '一', date: '2026-01-02', path: 'docs/one.md' },
        { id: 'two', type: 'tutorial', title: '二', date: '2026-01-01', body: '# 第二' }]),
      'docs/one.md': text('# 第二版'),
    });
    assert.equal(await page.isEnabled('[data-notice-action="refresh"]'), true);
    await page.click('[data-notice-action="refresh"]');
    await settled(page);
    await page.waitForSelector('[data-notice-id="two"]');
    assert.equal(await page.textContent('.notice-body h1'), '第二版');
    await page.click('[data-notice-id="two"]');
    await page.waitForSelector('.notice-body h1:text-is("第二")');
    assert.equal(traffic.texts.filter((url) => url.endsWith('docs/one.md')).length, 2, 'the forced load read the body again');
  });
});

test('offline: the built-in list, pinned first, with bodies and no request', { skip }, async () => {
  serve({});
  await withNotices(async (page, { traffic }) => {
    await settled(page);
    assert.equal(await page.textContent('.notice-source-state'), '暂用内置内容');
    assert.match(await page.textContent('.notice-source'), /更新于 2026-08-30/);
    assert.deepEqual(await cards(page), [
      { heading: '公告', titles: ['墨维克共创邀请：一起接入更多平台', 'AI 辅助学习：项目学习导师提示词'], kinds: ['置顶公告', 'AI 学习'], empty: '' },
      { heading: '教程', titles: [], kinds: [], empty: '暂无教程。' },
    ]);
    await page.waitForSelector('.notice-body h1');
    assert.equal(await page.textContent('.notice-body h1'), '墨维克共创邀请：一起接入更多平台');
    await page.click('[data-notice-id="project-learning-ai-prompt"]');
    await page.waitForSelector('.notice-body h1:text("AI 辅助学习")');
    assert.deepEqual(traffic.texts, ['https://raw.githubusercontent.com/vostrelin/morvek/main/docs/tutorial-announcements.json']);
    assert.deepEqual(requested(), []);
  }, { offline: true });
});

test('a notice on screen follows a switch of the theme: its text has the colours of a notice drawn in that theme', { skip }, async () => {
  serve({});
  await withNotices(async (page) => {
    await settled(page);
    await page.waitForSelector('.notice-body h1');
    const colours = () => page.evaluate(() => {
      const paragraph = document.querySelector('.notice-body .vditor-reset p');
      return { text: getComputedStyle(paragraph).color, heading: getComputedStyle(document.querySelector('.notice-body h1')).color };
    });
    const light = await colours();
    await page.click('#btn-theme-toggle');
    assert.equal(await page.getAttribute('body', 'data-theme'), 'dark');
    await page.waitForFunction(() => /content-theme\/dark\.css$/.test(document.getElementById('vditorContentTheme').href));
    await page.waitForFunction((before) => getComputedStyle(document.querySelector('.notice-body .vditor-reset p')).color !== before, light.text);
    const switched = await colours();
    // The same notice drawn anew in the dark theme.
    await page.click('[data-notice-id="project-learning-ai-prompt"]');
    await page.waitForSelector('.notice-body h1:text("AI 辅助学习")');
    await page.click('[data-notice-id="provider-co-creation-invite"]');
    await page.waitForSelector('.notice-body h1:text("墨维克共创邀请")');
    assert.deepEqual(switched, await colours());
  }, { offline: true });
});
