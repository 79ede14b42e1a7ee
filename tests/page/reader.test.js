// The Markdown reader against morvek-headless and folders made here: opening folders and
// documents, pictures through the host, editing and saving, the start screen, the tree's and
// the dock's widths, the restore of the last folder, and the live view of an export folder.
'use strict';

const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const standIns = require('./stand_ins');

const RESOURCES = process.env.MORVEK_RESOURCES_DIR || path.resolve(__dirname, '..', '..', 'resources');
const available = Boolean(h.HEADLESS_BIN) && fs.existsSync(h.HEADLESS_BIN);
const skip = !available && 'MORVEK_HEADLESS_BIN not built';

// A 2 × 2 PNG and a 1 × 1 GIF.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGP8z8Dwn4GBgYGJAQoAAC0DAQAzQyPQAAAAAElFTkSuQmCC', 'base64');
const GIF_DATA_URL = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';

let server;
let browser;
const folders = [];

before(async () => {
  server = await h.startPageServer();
  browser = await h.launchBrowser();
});

after(async () => {
  await browser.close();
  await server.close();
  for (const folder of folders) fs.rmSync(folder, { recursive: true, force: true });
});

// Writes files (relative path → text or bytes) into a fresh folder and answers its path.
function makeFolder(files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'morvek-reader-'));
  folders.push(root);
  for (const [relative, content] of Object.entries(files)) {
    const target = path.join(root, relative);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    if (content === null) fs.mkdirSync(target, { recursive: true });
    else fs.writeFileSync(target, content);
  }
  return root;
}

// Opens the page on the real host (or a stand-in), shows the reader and runs the case.
async function withReader(body, options = {}) {
  const hostObject = options.host || new h.HeadlessHost({ resources: RESOURCES, dialogAnswer: (request) => {
    const answer = options.dialogs && options.dialogs.shift();
    return answer === undefined ? null : answer(request);
  } });
  await h.withSession(browser, server, {
    host: hostObject,
    storage: { ...standIns.dismissedOnboarding(), ...(options.storage || {}) },
    initScripts: [standIns.recorder, ...(options.initScripts || [])],
    viewport: options.viewport,
    ready: async (page) => {
      await page.waitForSelector('.home-hero', { timeout: 20000 });
      if (options.show === false) return;
      await page.evaluate(() => switchTool('markdown-reader'));
      await page.waitForSelector('[data-md-reader-host]');
    },
    expected: options.expected,
  }, body);
}

function readerState(page) {
  return page.evaluate(() => {
    const reader = MorvekMarkdownDock.state.reader;
    return { ...reader, tree: reader.tree.length };
  });
}

async function waitForDocument(page, title) {
  await h.waitFor(() => page.evaluate((wanted) => {
    const reader = MorvekMarkdownDock.state.reader;
    return reader.status === 'ready' && reader.title === wanted &&
      Boolean(document.querySelector('[data-md-article] .morvek-vditor-preview[aria-busy="false"]'));
  }, title), { message: `document ${title}`, timeout: 30000 });
}

// Scrolls the tree, a screen at a time from its top, until the row of `file` is drawn.
async function showRow(page, file) {
  await h.waitFor(() => page.evaluate(async (wanted) => {
    const scroller = document.querySelector('[data-md-tree-scroll]');
    const drawn = () => scroller.querySelector(`[data-md-open-file="${CSS.escape(wanted)}"]`);
    for (let top = 0; top <= scroller.scrollHeight && !drawn(); top += scroller.clientHeight) {
      scroller.scrollTop = top;
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    }
    return Boolean(drawn());
  }, file), { message: `the row of ${file}` });
}

function storedJson(page, key) {
  return page.evaluate((name) => JSON.parse(localStorage.getItem(name) || 'null'), key);
}

test('opening a folder: the tree by relative path, the first document, nodes kept open or closed', { skip }, async () => {
  // In byte order the folder a comes first and a/b.md is the first document; letter case and
  // "\" tell names apart, so dOcs and docs are two folders and x\y.md is one document.
  const root = makeFolder({ 'a/b.md': '# 第一篇\n\n正文。', 'c.md': '# 丙', 'x\\y.md': '# 反斜杠', 'docs/y.md': '# 小写',
    'dOcs/x.md': '# 大写', 'empty': null });
  await withReader(async (page) => {
    await page.click('[data-md-action="choose-folder"]');
    await waitForDocument(page, 'b');
    const state = await readerState(page);
    assert.equal(state.directory, root);
    assert.equal(state.path, path.join(root, 'a', 'b.md'), 'the first document of the list, below the folder a');
    assert.equal(state.treeTruncated, false);
    assert.equal(await page.$('.md-tree-truncated'), null);
    const collate = new Intl.Collator('zh-Hans-CN').compare;
    const topLevel = await page.$$eval('[data-md-tree-scroll] .md-tree-row', (rows) => rows
      .filter((row) => row.style.getPropertyValue('--md-tree-depth').trim() === '0')
      .map((row) => row.querySelector('.md-tree-name').textContent));
    assert.deepEqual(topLevel, [...['a', 'dOcs', 'docs', 'empty'].sort(collate), ...['c.md', 'x\\y.md'].sort(collate)]);
    assert.equal(await page.getAttribute('.md-tree-document.is-active', 'data-md-open-file'), path.join(root, 'a', 'b.md'));
    assert.deepEqual((await storedJson(page, 'morvek-markdown-reader-folders-v1')).map((item) => item.path), [root]);

    // A closed folder stays closed when another document of the tree opens.
    assert.equal(await page.getAttribute('[data-md-tree-folder="dOcs"]', 'aria-expanded'), 'true', 'drawn open');
    assert.ok(await page.$(`[data-md-open-file="${path.join(root, 'dOcs', 'x.md')}"]`));
    await page.click('[data-md-tree-folder="dOcs"]');
    await page.click(`[data-md-open-file="${path.join(root, 'c.md')}"]`);
    await waitForDocument(page, 'c');
    assert.equal(await page.getAttribute('[data-md-tree-folder="dOcs"]', 'aria-expanded'), 'false');
    assert.equal(await page.$(`[data-md-open-file="${path.join(root, 'dOcs', 'x.md')}"]`), null, 'its document hidden');
    assert.equal(await page.getAttribute('[data-md-tree-folder="docs"]', 'aria-expanded'), 'true');
  }, { dialogs: [() => root] });
});

test('a folder with more than 5000 entries: progress while walking and the notice under the tree', { skip }, async () => {
  const files = {};
  for (let index = 0; index < 5001; index += 1) files[`many-${String(index).padStart(4, '0')}.md`] = '';
  const root = makeFolder(files);
  await withReader(async (page, session) => {
    await page.evaluate((folder) => MorvekMarkdownDock.loadFolder(folder, { autoSelect: false }), root);
    await page.waitForSelector('.md-tree-truncated');
    assert.equal(await page.textContent('.md-tree-truncated'), '文件较多，仅显示前 5000 个目录项。');
    const state = await readerState(page);
    assert.equal(state.tree, 5000);
    assert.equal(state.treeTruncated, true);
    assert.equal(state.path, '', 'without autoSelect no document opens');
    const progress = session.host.events.filter((event) => event.event === 'markdown-tree-progress')
      .map((event) => event.payload).filter((payload) => payload.directoryPath === root);
    assert.ok(progress.some((payload) => payload.scanned >= 100 && !payload.done), 'progress while walking');
    assert.equal(progress[progress.length - 1].done, true);
  });
});

test('pictures: local through the host, remote and data pictures, percent escapes and malformed paths', { skip }, async () => {
  const root = makeFolder({
    'doc.md': [
      '# 图片',
      '![本地](images/a.png)',
      '![远程](https://example.com/x.png)',
      `![内嵌](${GIF_DATA_URL})`,
      '![空格](a%20b.png)',
      '![坏转义](bad%E0%A4%A.png)',
      '![缺失](images/missing.png)',
      '![越界](../outside.png)',
      '[外部链接](https://example.com/page) 与 [本地链接](other.md)',
    ].join('\n\n'),
    'images/a.png': PNG,
    'a b.png': PNG,
  });
  await withReader(async (page, session) => {
    await page.evaluate((folder) => MorvekMarkdownDock.loadFolder(folder), root);
    await waitForDocument(page, 'doc');
    await h.waitFor(() => page.evaluate(() => document.querySelectorAll('[data-md-article] [data-md-image-src]').length === 0),
      { message: 'pictures settled' });
    const pictures = await page.$$eval('[data-md-article] img', (images) => images.map((image) => [image.alt, image.src.slice(0, 22)]));
    assert.deepEqual(pictures, [['本地', 'data:image/png;base64,'], ['内嵌', 'data:image/gif;base64,'], ['空格', 'data:image/png;base64,']]);
    const fallbacks = await page.$$eval('.markdown-reader-image-fallback', (boxes) => boxes.map((box) => box.textContent));
    assert.equal(fallbacks[0], '远程图片暂未加载');
    assert.equal(fallbacks[1], 'URI malformed');
    assert.match(fallbacks[2], /No such file|不存在|找不到/);
    assert.equal(fallbacks[3], '图片路径必须位于 Markdown 文件所在目录内。');

    // An https link goes to the system's browser; the window stays on the reader.
    await page.click('[data-md-external-link]');
    await h.waitFor(() => session.host.effects.some((effect) => effect.effect === 'open-url'), { message: 'opened' });
    assert.equal(session.host.effects.find((effect) => effect.effect === 'open-url').value, 'https://example.com/page');
    assert.equal(await page.evaluate(() => currentTool), 'markdown-reader');
    assert.equal(await page.$$eval('[data-md-article] a', (links) => links.map((link) => link.textContent).join()), '外部链接');
  });
});

async function startEditing(page) {
  await page.click('[data-md-action="edit"]');
  await h.waitFor(() => page.evaluate(() => {
    const area = document.querySelector('[data-md-editor]');
    return Boolean(area && MorvekVditor.editorFor(area) && area.querySelector('.vditor-ir'));
  }), { message: 'editor mounted' });
}

async function editorPicturesSettled(page) {
  await h.waitFor(() => page.evaluate(() => {
    const images = Array.from(document.querySelectorAll('[data-md-editor] .vditor-ir img'));
    return images.length > 0 && images.every((image) => image.dataset.morvekImageLoaded === 'true' ||
      image.dataset.morvekImageError === 'true' || !image.dataset.morvekMarkdownSource);
  }), { message: 'editor pictures' });
}

test('editing: saving keeps every picture path as written, beside a failed and a data picture', { skip }, async () => {
  const original = [
    '# 编辑',
    '',
    '![一](images/a.png)',
    '',
    '![坏](images/missing.png)',
    '',
    '![二](./images/b.png)',
    '',
    `![内嵌](${GIF_DATA_URL})`,
    '',
    '![三](images/a.png)',
    '',
  ].join('\n');
  const root = makeFolder({ 'doc.md': original, 'images/a.png': PNG, 'images/b.png': PNG });
  await withReader(async (page) => {
    await page.evaluate((folder) => MorvekMarkdownDock.loadFolder(folder), root);
    await waitForDocument(page, 'doc');
    await startEditing(page);
    await editorPicturesSettled(page);
    const loaded = await page.$$eval('[data-md-editor] .vditor-ir img', (images) =>
      images.map((image) => [image.dataset.morvekMarkdownSource || '', image.dataset.morvekImageLoaded || image.dataset.morvekImageError]));
    assert.deepEqual(loaded.filter(([source]) => source), [['images/a.png', 'true'], ['images/missing.png', 'true'],
      ['./images/b.png', 'true'], ['images/a.png', 'true']]);
    await page.evaluate(() => {
      const editor = MorvekVditor.editorFor(document.querySelector('[data-md-editor]'));
      editor.setValue(`${editor.getValue().trimEnd()}\n\n新增的一段。\n`);
    });
    await page.click('[data-md-action="save"]');
    await h.waitFor(() => page.evaluate(() => !MorvekMarkdownDock.state.reader.editing), { message: 'saved' });
    const saved = fs.readFileSync(path.join(root, 'doc.md'), 'utf8');
    assert.ok(saved.includes('新增的一段。'), saved);
    for (const source of ['](images/a.png)', '](images/missing.png)', '](./images/b.png)', `](${GIF_DATA_URL})`]) {
      assert.ok(saved.includes(source), `${source} kept in ${saved}`);
    }
    assert.equal(saved.split('](images/a.png)').length - 1, 2, 'both uses of one picture keep their path');
    assert.ok(!/\]\(data:image\/png/.test(saved), 'no data URL of the reader in the saved text');
    assert.equal((await storedJson(page, 'morvek-markdown-reader-recent-v1'))[0].path, path.join(root, 'doc.md'));
  });
});

test('editing: cancel leaves the file alone; a save before the editor can give its text writes nothing; a failed save keeps the editor and shows the error', { skip }, async () => {
  const root = makeFolder({ 'doc.md': '# 原文\n\n第一段。\n' });
  const file = path.join(root, 'doc.md');
  await withReader(async (page, session) => {
    const writes = [];
    const post = session.host.post.bind(session.host);
    session.host.post = (message) => {
      if (message.cmd === 'write_markdown_file') writes.push(message.args);
      return post(message);
    };
    await page.evaluate((folder) => MorvekMarkdownDock.loadFolder(folder), root);
    await waitForDocument(page, 'doc');
    await startEditing(page);
    await page.evaluate(() => MorvekVditor.editorFor(document.querySelector('[data-md-editor]')).setValue('# 改过\n'));
    await page.click('[data-md-action="cancel-edit"]');
    await waitForDocument(page, 'doc');
    assert.equal(await page.textContent('[data-md-article] h1'), '原文');
    assert.equal(fs.readFileSync(file, 'utf8'), '# 原文\n\n第一段。\n');

    await startEditing(page);
    await page.evaluate(() => MorvekVditor.editorFor(document.querySelector('[data-md-editor]')).setValue('# 新文\n'));
    // An editor still setting itself up throws when asked for its text.
    await page.evaluate(() => {
      const editor = MorvekVditor.editorFor(document.querySelector('[data-md-editor]'));
      editor.readyGetValue = editor.getValue;
      editor.getValue = () => { throw new Error('editor not ready'); };
    });
    await page.click('[data-md-action="save"]');
    await h.waitFor(() => page.evaluate(() => (document.querySelector('.md-document-error') || {}).textContent === '编辑器仍在加载，请稍候再保存。'),
      { message: 'the editor is still loading', timeout: 30000 });
    assert.deepEqual(writes, [], 'nothing is written');
    assert.equal(fs.readFileSync(file, 'utf8'), '# 原文\n\n第一段。\n');
    assert.deepEqual([(await readerState(page)).editing, (await readerState(page)).saveStatus], [true, 'idle']);
    await page.evaluate(() => {
      const editor = MorvekVditor.editorFor(document.querySelector('[data-md-editor]'));
      editor.getValue = editor.readyGetValue;
    });

    fs.rmSync(file);
    await page.click('[data-md-action="save"]');
    await h.waitFor(() => page.evaluate(() => /No such file/.test((document.querySelector('.md-document-error') || {}).textContent)),
      { message: 'the failed save', timeout: 30000 });
    const state = await readerState(page);
    assert.equal(state.editing, true);
    assert.equal(state.saveStatus, 'idle');
    assert.equal(state.content.trim(), '# 新文');
    assert.equal(await page.isEnabled('[data-md-action="save"]'), true);
    assert.ok(await page.evaluate(() => Boolean(MorvekVditor.editorFor(document.querySelector('[data-md-editor]')))));
    assert.equal(fs.existsSync(file), false, 'a failed save creates nothing');
  });
});

// The editor works in LF with a final newline of its own; what the user did not edit stays as
// the file had it.
const LINE_END_CASES = [
  { name: 'CRLF with a final newline', original: '# 标题\r\n\r\n第一段。\r\n\r\n- 甲\r\n- 乙\r\n' },
  { name: 'CRLF without a final newline', original: '# 标题\r\n\r\n第一段。' },
  { name: 'LF without a final newline', original: '# 标题\n\n第一段。' },
  { name: 'LF with a final newline', original: '# 标题\n\n第一段。\n' },
  { name: 'mostly CRLF', original: '# 标题\r\n\r\n第一段。\n\r\n结尾\r\n' },
];

test('editing: a save keeps the document\'s line ends and its final newline', { skip }, async (t) => {
  await withReader(async (page) => {
    for (const item of LINE_END_CASES) {
      await t.test(item.name, async () => {
        const root = makeFolder({ 'doc.md': item.original });
        const file = path.join(root, 'doc.md');
        await page.evaluate((folder) => MorvekMarkdownDock.loadFolder(folder), root);
        await waitForDocument(page, 'doc');
        await startEditing(page);
        await h.waitFor(() => page.evaluate(() => MorvekVditor.editorFor(document.querySelector('[data-md-editor]')).getValue()
          .includes('第一段')), { message: 'editor text' });
        await page.evaluate(() => {
          const editor = MorvekVditor.editorFor(document.querySelector('[data-md-editor]'));
          editor.setValue(editor.getValue().replace('第一段', '改过的一段'));
        });
        await page.click('[data-md-action="save"]');
        await h.waitFor(() => page.evaluate(() => !MorvekMarkdownDock.state.reader.editing), { message: 'saved' });
        const saved = fs.readFileSync(file, 'utf8');
        const crlf = (item.original.match(/\r\n/g) || []).length >= (item.original.match(/(?<!\r)\n/g) || []).length &&
          item.original.includes('\r\n');
        const expected = item.original.replace(/\r\n/g, '\n').replace('第一段', '改过的一段');
        assert.equal(saved, crlf ? expected.replace(/\n/g, '\r\n') : expected);
        // The text written is the new baseline: saving again asks no conflict question.
        await startEditing(page);
        await page.click('[data-md-action="save"]');
        await h.waitFor(() => page.evaluate(() => !MorvekMarkdownDock.state.reader.editing), { message: 'saved again' });
        assert.equal(await page.$('.md-save-conflict'), null);
        assert.equal(fs.readFileSync(file, 'utf8'), saved, 'an unchanged save writes the same bytes');
      });
    }
  });
});

// A refused save ran no task: its notice gives the host's reason, and lies clear of the
// editor's own buttons.
// Immutable files and folders refuse even the superuser; `chattr` needs a file system that has
// the flag and the right to set it, and the case is skipped without them.
function immutable(target) {
  try {
    execFileSync('chattr', ['+i', target], { stdio: 'ignore' });
  } catch (_) {
    return false;
  }
  immutables.push(target);
  return true;
}

const immutables = [];
function mutableAgain() {
  for (const target of immutables.splice(0)) execFileSync('chattr', ['-i', target], { stdio: 'ignore' });
}

const REFUSED_SAVE_CASES = [
  { name: 'the file replaced by a folder', refuse: (file) => { fs.rmSync(file); fs.mkdirSync(file); return true; },
    reason: /^请选择一个已有的 Markdown 文件。$/ },
  { name: 'the file removed', refuse: (file) => { fs.rmSync(file); return true; }, reason: /No such file/ },
  { name: 'an immutable file', refuse: (file) => immutable(file), reason: /Operation not permitted/ },
  { name: 'an immutable folder', refuse: (file) => immutable(path.dirname(file)), reason: /Operation not permitted/ },
];

for (const viewport of [{ width: 1400, height: 900 }, { width: 980, height: 640 }]) {
  test(`editing: a refused save at ${viewport.width} px shows the host's reason clear of 取消 and 保存`, { skip }, async (t) => {
    await withReader(async (page) => {
      for (const item of REFUSED_SAVE_CASES) {
        await t.test(item.name, async (st) => {
          const root = makeFolder({ 'doc.md': '# 原文\n' });
          const file = path.join(root, 'doc.md');
          await page.evaluate((folder) => MorvekMarkdownDock.loadFolder(folder), root);
          await waitForDocument(page, 'doc');
          await startEditing(page);
          await page.evaluate(() => MorvekVditor.editorFor(document.querySelector('[data-md-editor]')).setValue('# 新文\n'));
          st.after(mutableAgain);
          if (!item.refuse(file)) {
            st.skip('chattr cannot set the immutable flag here');
            await page.click('[data-md-action="cancel-edit"]');
            return;
          }
          await page.click('[data-md-action="save"]');
          await page.waitForSelector('.feedback-toast.error');
          const notice = await page.$eval('.feedback-toast.error', (toast) => ({
            title: toast.querySelector('.feedback-toast-title').textContent,
            message: toast.querySelector('.feedback-toast-message').textContent,
            recovery: toast.querySelector('.feedback-toast-recovery') ? toast.querySelector('.feedback-toast-recovery').textContent : '',
          }));
          assert.equal(notice.title, 'Markdown 文件保存失败');
          assert.match(notice.message, item.reason);
          assert.equal(notice.recovery, '', 'no advice about a task log');
          assert.equal(await page.textContent('.md-document-error'), notice.message);
          const covered = await page.$$eval('[data-md-action="cancel-edit"], [data-md-action="save"]', (buttons) =>
            buttons.map((button) => {
              const box = button.getBoundingClientRect();
              const top = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
              return button.contains(top) ? '' : `${button.textContent} under ${top ? top.className : 'nothing'}`;
            }).filter(Boolean));
          assert.deepEqual(covered, []);
          // Cancel is reachable while the notice shows, and gives the text back.
          await page.click('[data-md-action="cancel-edit"]');
          assert.equal((await readerState(page)).editing, false);
          await page.$$eval('.feedback-toast-close', (buttons) => buttons.forEach((button) => button.click()));
        });
      }
    }, { viewport });
  });
}

test('start screen: exports and folders once each, dismissals, an unavailable folder', { skip }, async () => {
  const shared = makeFolder({ 'one.md': '# 一' });
  const gone = path.join(os.tmpdir(), 'morvek-reader-gone-folder');
  const exportRows = [
    { path: `${shared}/`, title: '飞书导出', provider: 'feishu', finishedAt: '2026-12-01T08:00:00+00:00', status: 'success' },
    { path: shared, title: '重复导出', provider: 'feishu' },
    { path: gone, provider: '语雀' },
  ];
  for (let index = 0; index < 8; index += 1) exportRows.push({ path: `${gone}-${index}`, title: `导出${index}` });
  await withReader(async (page) => {
    await page.waitForSelector('.md-reader-start');
    const empties = await page.$$eval('.md-quick-empty', (items) => items.map((item) => item.textContent));
    assert.deepEqual(empties, ['还没有可用的导出记录。', '选择文件夹后会记录在这里。']);
    assert.deepEqual(await page.$$eval('.md-quick-count', (items) => items.map((item) => item.textContent)), ['0', '0']);

    await page.evaluate((rows) => MorvekMarkdownDock.setExportDirectories(rows), exportRows);
    await h.waitFor(() => page.evaluate(() => !document.querySelector('.md-quick-item.is-loading')), { message: 'checked' });
    const rows = await page.$$eval('.md-quick-section:first-child .md-quick-item', (items) => items.map((item) => ({
      title: item.querySelector('.md-quick-title').textContent,
      detail: item.querySelector('.md-quick-detail').textContent,
      availability: item.querySelector('.md-quick-availability').textContent,
    })));
    assert.equal(rows.length, 10, 'two exports into one folder give one row');
    assert.equal(rows[0].title, '飞书导出');
    assert.match(rows[0].detail, /^feishu · 2026\//);
    assert.equal(rows[0].availability, '可打开');
    assert.deepEqual(rows[1], { title: '语雀', detail: '语雀', availability: '目录不可用' });

    // An unavailable row opens nothing.
    await page.click(`.md-quick-open[data-md-quick-path="${gone}"]`, { force: true });
    assert.equal((await readerState(page)).screen, 'start');

    // Nine removals: the first one drops out of the dismissed list and its row comes back.
    for (const row of [gone, ...exportRows.slice(3).map((item) => item.path)]) {
      await page.click(`.md-quick-remove[data-md-quick-remove="${row}"]`);
    }
    const dismissed = await storedJson(page, 'morvek-markdown-reader-dismissed-exports-v1');
    assert.equal(dismissed.length, 8);
    assert.ok(!dismissed.includes(gone));
    const left = await page.$$eval('.md-quick-section:first-child .md-quick-open', (items) => items.map((item) => item.getAttribute('data-md-quick-path')));
    assert.deepEqual(left, [`${shared}/`, gone]);

    // Opening the shared export records the folder; it is still listed once, as the export.
    await page.click(`.md-quick-open[data-md-quick-path="${shared}/"]`);
    await waitForDocument(page, 'one');
    await page.evaluate(() => switchTool('markdown-reader'));
    await page.waitForSelector('.md-reader-start');
    assert.deepEqual(await page.$$eval('.md-quick-count', (items) => items.map((item) => item.textContent)), ['2', '0']);
  });
});

test('the tree and the dock: widths, collapse, keys and what is stored', { skip }, async () => {
  const root = makeFolder({ 'doc.md': '# 宽度' });
  await withReader(async (page) => {
    await page.evaluate((folder) => MorvekMarkdownDock.loadFolder(folder), root);
    await waitForDocument(page, 'doc');
    const resizer = '[data-md-tree-resizer]';
    const width = () => page.evaluate(() => [MorvekMarkdownDock.state.treeWidth, MorvekMarkdownDock.state.treeCollapsed]);
    assert.deepEqual(await width(), [168, false]);
    await page.focus(resizer);
    // Each row: the key, with Shift, and the width and collapse after it.
    const KEYS = [['ArrowRight', false, 188, false], ['ArrowRight', true, 236, false], ['ArrowLeft', true, 188, false],
      ['ArrowLeft', false, 168, false], ['ArrowLeft', false, 156, false], ['ArrowLeft', true, 156, true],
      ['ArrowLeft', false, 156, true], ['ArrowRight', false, 168, false]];
    for (const [key, shift, expected, collapsed] of KEYS) {
      await page.keyboard.press(shift ? `Shift+${key}` : key);
      assert.deepEqual(await width(), [expected, collapsed], `${shift ? 'Shift+' : ''}${key}`);
      assert.deepEqual(await storedJson(page, 'morvek-markdown-dock-v1'),
        { width: 520, treeWidth: expected, treeCollapsed: collapsed, tab: 'reader' });
    }
    const shown = await page.$eval('.md-tree-pane', (pane) => pane.getBoundingClientRect().width);
    assert.equal(Math.round(shown), 168);

    // A drag to 120 px or less collapses; the toggle brings the pane back.
    const box = await page.$eval(resizer, (element) => { const r = element.getBoundingClientRect(); return { x: r.x + 4, y: r.y + 40 }; });
    await page.mouse.move(box.x, box.y);
    await page.mouse.down();
    await page.mouse.move(box.x - 60, box.y, { steps: 4 });
    await page.mouse.up();
    assert.deepEqual(await width(), [156, true], 'the drag passed 156 px on its way to collapsing');
    assert.equal(await page.textContent('[data-md-action="toggle-tree"]'), '展开目录');
    assert.equal(Math.round(await page.$eval('.md-tree-pane', (pane) => pane.getBoundingClientRect().width)), 0);
    await page.click('[data-md-action="toggle-tree"]');
    assert.deepEqual(await width(), [156, false]);

    // The dock: keys widen and narrow by 24, Enter closes; the width is published.
    await page.evaluate(() => MorvekMarkdownDock.open('preview'));
    assert.equal(await page.isVisible('#markdown-dock'), true);
    assert.ok(await page.evaluate(() => document.body.classList.contains('markdown-dock-open')));
    await page.focus('[data-dock-resizer]');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--markdown-dock-width')), '544px');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal((await storedJson(page, 'morvek-markdown-dock-v1')).width, 496);
    await page.keyboard.press('Enter');
    assert.equal(await page.isVisible('#markdown-dock'), false);
    assert.ok(!(await page.evaluate(() => document.body.classList.contains('markdown-dock-open'))));
  });
});

test('stored widths are clamped when read', { skip }, async (t) => {
  // Each row: what is stored and the tree width and dock width the reader takes from it.
  const CASES = [
    { name: 'nothing stored', stored: null, tree: 168, dock: 520 },
    { name: 'zero and text', stored: '{"width":0,"treeWidth":"x","treeCollapsed":"true"}', tree: 168, dock: 520, collapsed: false },
    { name: 'too wide', stored: '{"width":9999,"treeWidth":9999,"treeCollapsed":true,"tab":"preview"}', tree: 345, dock: 731, collapsed: true },
    { name: 'too narrow', stored: '{"width":10,"treeWidth":10}', tree: 156, dock: 360 },
    { name: 'malformed', stored: '{"width":', tree: 168, dock: 520 },
  ];
  for (const item of CASES) {
    await t.test(item.name, async () => {
      await withReader(async (page) => {
        const state = await page.evaluate(() => ({ tree: MorvekMarkdownDock.state.treeWidth, dock: MorvekMarkdownDock.state.dock.width,
          collapsed: MorvekMarkdownDock.state.treeCollapsed }));
        assert.deepEqual(state, { tree: item.tree, dock: item.dock, collapsed: Boolean(item.collapsed) });
      }, { show: false, storage: item.stored === null ? {} : { 'morvek-markdown-dock-v1': item.stored } });
    });
  }
});

test('the last folder comes back after a reload', { skip }, async () => {
  const root = makeFolder({ 'first.md': '# 第一', 'second.md': '# 第二' });
  await withReader(async (page) => {
    await page.evaluate((folder) => MorvekMarkdownDock.loadFolder(folder), root);
    await waitForDocument(page, 'first');
    await page.reload();
    await page.waitForSelector('.home-hero', { timeout: 20000 });
    await page.evaluate(() => switchTool('markdown-reader'));
    await waitForDocument(page, 'first');
    assert.equal((await readerState(page)).directory, root);
  });
});

test('a last folder that answers late gives the start screen after 1200 ms and is then dropped', async () => {
  // A stand-in host that answers the listing only when the test lets it.
  let listedAt = 0;
  let release;
  const late = new Promise((resolve) => { release = resolve; });
  const stand = new h.StandInHost({
    list_markdown_tree: async (args) => {
      listedAt = Date.now();
      await late;
      return { success: true, root: args.directoryPath, entries: [{ name: 'x.md', path: `${args.directoryPath}/x.md`, relativePath: 'x.md', kind: 'file', size: 1, modifiedAt: 1 }], truncated: false };
    },
    read_markdown_file: () => ({ success: true, path: '/slow/x.md', content: '# 迟到', title: 'x', bytes: 8 }),
    directory_exists: () => ({ success: true, exists: true }),
  });
  // The page's own clock from its call to the start screen: the stand-in gets the call later,
  // by however long the message takes to reach it on a busy machine.
  // And when its answer reached the page: what the page did with it follows within the same
  // task, as the listing is taken up without waiting for anything else.
  const recordListingAsked = () => {
    const post = globalThis.__morvekHostPost;
    globalThis.__morvekHostPost = (message) => {
      if (message && message.cmd === 'list_markdown_tree' && !globalThis.__listingAskedAt) {
        globalThis.__listingAskedAt = performance.now();
        return post(message).then((answer) => {
          globalThis.__listingAnswered = true;
          return answer;
        });
      }
      return post(message);
    };
  };
  await withReader(async (page) => {
    await h.waitFor(() => listedAt > 0, { message: 'listing asked' });
    await h.waitFor(() => page.evaluate(() => Boolean(document.querySelector('.md-reader-start'))), { interval: 10, message: 'start screen' });
    const waited = await page.evaluate(() => performance.now() - globalThis.__listingAskedAt);
    assert.ok(waited >= 1100, `the start screen 1200 ms after the listing began, not before (${waited} ms)`);
    release();
    await h.waitFor(() => page.evaluate(() => globalThis.__listingAnswered === true), { message: 'the late answer', timeout: 30000 });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    const state = await readerState(page);
    assert.equal(state.screen, 'start', 'the late answer is dropped');
    assert.equal(state.directory, '');
    assert.equal(stand.calls('read_markdown_file').length, 0);
  }, { host: stand, initScripts: [recordListingAsked],
    storage: { 'morvek-markdown-reader-folders-v1': JSON.stringify([{ path: '/slow', title: 'slow', openedAt: 1 }]) } });
});

test('progress events count only for the folder being read, while it is read', async () => {
  let release;
  const late = new Promise((resolve) => { release = resolve; });
  const stand = new h.StandInHost({
    list_markdown_tree: async (args) => {
      await late;
      return { success: true, root: args.directoryPath, entries: [], truncated: false };
    },
  });
  await withReader(async (page) => {
    const loading = page.evaluate(() => MorvekMarkdownDock.loadFolder('/data/export/'));
    await page.waitForSelector('.md-reader-status');
    // Each row: a payload and whether the loading screen takes it.
    const EVENTS = [
      [{ directoryPath: '/data/other', scanned: 500, matched: 50, done: false }, false],
      [{ directoryPath: '/data/Export', scanned: 500, matched: 50, done: false }, false],
      [{ directoryPath: '/data/export', scanned: 300, matched: -4, done: false }, true],
      [{ directoryPath: '/data/export', scanned: 'x', matched: 7, done: true }, true],
    ];
    for (const [payload, taken] of EVENTS) {
      const before = await page.evaluate(() => ({ ...MorvekMarkdownDock.state.reader.scanProgress }));
      await stand.emit('markdown-tree-progress', payload);
      const progress = await page.evaluate(() => ({ ...MorvekMarkdownDock.state.reader.scanProgress }));
      if (!taken) assert.deepEqual(progress, before, JSON.stringify(payload));
      else assert.deepEqual(progress, { scanned: Math.max(0, Number(payload.scanned) || 0), matched: Math.max(0, payload.matched), done: payload.done });
    }
    await h.waitFor(async () => (await page.textContent('.md-reader-progress-line')) === '已扫描 0 项 · 发现 7 个 Markdown 文件', { message: 'line' });
    release();
    assert.equal(await loading, true);
    await stand.emit('markdown-tree-progress', { directoryPath: '/data/export', scanned: 900, matched: 90, done: true });
    assert.equal((await readerState(page)).scanProgress.scanned, 0, 'after the answer nothing changes');
    assert.equal(await page.textContent('.md-tree-empty'), '文件夹内没有 Markdown 文件。');

    // Cancel on the loading screen drops the answer that arrives later.
    let releaseSecond;
    stand.handlers.list_markdown_tree = () => new Promise((resolve) => { releaseSecond = () => resolve({ success: true, root: '/b', entries: [], truncated: false }); });
    page.evaluate(() => MorvekMarkdownDock.loadFolder('/b'));
    await page.waitForSelector('[data-md-action="cancel-load"]');
    await page.click('[data-md-action="cancel-load"]');
    await page.waitForSelector('.md-reader-start');
    releaseSecond();
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal((await readerState(page)).screen, 'start');
  }, { host: stand });
});

test('opening a document in a big tree keeps the tree itself, its closed folders, its place and moves the selection', { skip }, async () => {
  // 40 folders of 30 documents: the tree is far taller than the pane.
  const files = {};
  for (let folder = 0; folder < 40; folder += 1) {
    for (let doc = 0; doc < 30; doc += 1) files[`f${String(folder).padStart(2, '0')}/d${String(doc).padStart(2, '0')}.md`] = `# ${folder}-${doc}`;
  }
  const root = makeFolder(files);
  await withReader(async (page) => {
    await page.evaluate((folder) => MorvekMarkdownDock.loadFolder(folder), root);
    await waitForDocument(page, 'd00');
    await page.click('[data-md-tree-folder="f01"]');
    const target = path.join(root, 'f20', 'd07.md');
    await showRow(page, target);
    const before = await page.evaluate((file) => {
      const scroller = document.querySelector('[data-md-tree-scroll]');
      scroller.querySelector(`[data-md-open-file="${file}"]`).scrollIntoView({ block: 'center' });
      // Marks the drawn tree, so that a rebuilt one shows as a tree without the mark.
      scroller.firstElementChild.morvekMark = true;
      return scroller.scrollTop;
    }, target);
    assert.ok(before > 0, 'the tree is scrolled');
    await page.click(`[data-md-open-file="${target}"]`);
    await waitForDocument(page, 'd07');
    const after = await page.evaluate(() => {
      const scroller = document.querySelector('[data-md-tree-scroll]');
      return {
        kept: scroller.firstElementChild.morvekMark === true,
        scrollTop: scroller.scrollTop,
        active: ['.is-active', '[aria-current="page"]'].flatMap((marked) =>
          Array.from(scroller.querySelectorAll(marked)).map((button) => button.getAttribute('data-md-open-file'))),
        closed: Array.from(document.querySelectorAll('[data-md-tree-folder][aria-expanded="false"]'))
          .map((folder) => folder.getAttribute('data-md-tree-folder')),
      };
    });
    assert.equal(after.kept, true, 'the same tree elements, not a new drawing');
    assert.equal(after.scrollTop, before);
    assert.deepEqual(after.active, [target, target], 'one document marked, by class and for assistive technology');
    assert.deepEqual(after.closed, ['f01']);
    assert.equal(await page.textContent('[data-md-article] h1'), '20-7');
  });
});

test('while a document is read the pane keeps the last one, busy and inert to editing, and says it reads only once the read is slow', { skip }, async () => {
  const root = makeFolder({ 'a.md': '# 甲\n\n甲的正文。', 'b.md': '# 乙\n\n乙的正文。', 'c.md': '# 丙\n\n丙的正文。' });
  const slow = path.join(root, 'c.md');
  await withReader(async (page, session) => {
    let release = null;
    const post = session.host.post.bind(session.host);
    session.host.post = async (message) => {
      if (message.cmd === 'read_markdown_file' && message.args.filePath === slow) {
        await new Promise((resolve) => { release = resolve; });
      }
      return post(message);
    };
    await page.evaluate((folder) => MorvekMarkdownDock.loadFolder(folder), root);
    await waitForDocument(page, 'a');
    const pane = () => page.evaluate(() => {
      const element = document.querySelector('[data-md-document-pane]');
      return { text: element.querySelector('[data-md-article], .md-document-empty')?.textContent.trim(), busy: element.getAttribute('aria-busy') };
    });
    // A click on a row, and what the pane shows in the same task, before any answer can come;
    // then a click on the kept pane's edit button.
    const clickRow = (target) => page.evaluate((file) => {
      document.querySelector(`[data-md-open-file="${CSS.escape(file)}"]`).click();
      const element = document.querySelector('[data-md-document-pane]');
      const shown = {
        text: element.querySelector('[data-md-article]')?.textContent.trim(),
        busy: element.getAttribute('aria-busy'),
        selected: document.querySelector('.md-tree-document.is-active').getAttribute('data-md-open-file') === file,
      };
      element.querySelector('[data-md-action="edit"]').click();
      shown.editing = MorvekMarkdownDock.state.reader.editing;
      return shown;
    }, target);

    const kept = { text: '甲\n甲的正文。', busy: 'true', selected: true, editing: false };
    assert.deepEqual(await clickRow(path.join(root, 'b.md')), kept, 'the last document stays, busy; the selection moves at once');
    await waitForDocument(page, 'b');
    assert.deepEqual(await pane(), { text: '乙\n乙的正文。', busy: null });

    // The same document again: the pane it kept is shown again, no longer busy.
    await page.evaluate((file) => document.querySelector(`[data-md-open-file="${CSS.escape(file)}"]`).click(), path.join(root, 'b.md'));
    await h.waitFor(() => page.evaluate(() => MorvekMarkdownDock.state.reader.status === 'ready'), { message: 'read again' });
    assert.deepEqual(await pane(), { text: '乙\n乙的正文。', busy: null });

    // A slow read: its edit button starts nothing for a document not yet read; after a moment
    // the pane says it reads; the answer then draws the document.
    assert.deepEqual(await clickRow(slow), { ...kept, text: '乙\n乙的正文。' });
    await page.waitForFunction(() => document.querySelector('[data-md-document-pane]').textContent.includes('正在读取文档…'));
    await h.waitFor(() => release !== null, { message: 'the slow read asked' });
    release();
    await waitForDocument(page, 'c');
    assert.deepEqual(await pane(), { text: '丙\n丙的正文。', busy: null });
  });
});


// The tree draws only the rows near the pane's view; the rest are reached by scrolling and by
// the keyboard, in the tree's order.
test('a big tree draws the rows near its view, in the tree order; scrolling and the Tab key reach every row; closing a folder hides its rows', { skip }, async () => {
  const files = { 'small/a.md': '# a' };
  for (let doc = 0; doc < 100; doc += 1) files[`big/d${String(doc).padStart(3, '0')}.md`] = `# ${doc}`;
  for (let doc = 0; doc < 50; doc += 1) files[`r${String(doc).padStart(2, '0')}.md`] = `# r${doc}`;
  const root = makeFolder(files);
  const expected = [
    'big', ...Array.from({ length: 100 }, (_, doc) => path.join(root, 'big', `d${String(doc).padStart(3, '0')}.md`)),
    'small', path.join(root, 'small', 'a.md'),
    ...Array.from({ length: 50 }, (_, doc) => path.join(root, `r${String(doc).padStart(2, '0')}.md`)),
  ];
  // The drawn rows in the order of the document, each with its place in the tree.
  const drawn = (page) => page.evaluate(() => Array.from(document.querySelectorAll('[data-md-tree-scroll] .md-tree-row'))
    .map((row) => ({ id: row.getAttribute('data-md-open-file') || row.getAttribute('data-md-tree-folder'),
      at: Number(row.style.getPropertyValue('--md-tree-at')), top: row.offsetTop })));
  const focused = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => {
    const row = document.activeElement;
    resolve(row && (row.getAttribute('data-md-open-file') || row.getAttribute('data-md-tree-folder')));
  }, 0))));
  await withReader(async (page) => {
    await page.evaluate((folder) => MorvekMarkdownDock.loadFolder(folder, { autoSelect: false }), root);
    await page.waitForSelector('[data-md-tree-scroll] [data-md-open-file]');
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    const first = await drawn(page);
    assert.ok(first.length < 90, `${first.length} rows drawn of ${expected.length}`);
    assert.equal(await page.$eval('.md-tree-rows', (box) => box.offsetHeight), expected.length * 31, 'the box as tall as every row');

    // Scrolled through, screen by screen: the rows drawn are those of their places, in order.
    const seen = new Map();
    const height = await page.$eval('[data-md-tree-scroll]', (scroller) => scroller.scrollHeight);
    for (let top = 0; top < height; top += 200) {
      await page.$eval('[data-md-tree-scroll]', (scroller, offset) => { scroller.scrollTop = offset; }, top);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
      const rows = await drawn(page);
      assert.deepEqual(rows.map((row) => row.at), rows.map((row) => row.at).sort((x, y) => x - y), 'the document order is the tree order');
      for (const row of rows) {
        assert.equal(row.top, row.at * 31, `${row.id} at its place`);
        seen.set(row.at, row.id);
      }
    }
    assert.deepEqual(Array.from({ length: expected.length }, (_, at) => seen.get(at)), expected);

    // From the first row the Tab key walks every row in the tree order, down to the last.
    await page.$eval('[data-md-tree-scroll]', (scroller) => { scroller.scrollTop = 0; });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    await page.focus('[data-md-tree-folder="big"]');
    const walked = [await focused(page)];
    for (let step = 1; step < expected.length; step += 1) {
      await page.keyboard.press('Tab');
      walked.push(await focused(page));
    }
    assert.deepEqual(walked, expected);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(page), expected[expected.length - 2]);
    await page.keyboard.press('Enter');
    await waitForDocument(page, 'r48');

    // Closing a folder takes its rows out and moves the rows below up; opening it brings them back.
    await page.$eval('[data-md-tree-scroll]', (scroller) => { scroller.scrollTop = 0; });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    await page.click('[data-md-tree-folder="big"]');
    const closed = await drawn(page);
    assert.deepEqual(closed.slice(0, 3).map((row) => [row.id, row.at]), [['big', 0], ['small', 1], [expected[102], 2]]);
    assert.equal(await page.$eval('.md-tree-rows', (box) => box.offsetHeight), (expected.length - 100) * 31);
    assert.equal(await page.getAttribute('[data-md-tree-folder="big"]', 'aria-expanded'), 'false');
    await page.click('[data-md-tree-folder="big"]');
    assert.deepEqual((await drawn(page)).slice(0, 2).map((row) => [row.id, row.at]), [['big', 0], [expected[1], 1]]);
  });
});
test('a big document is drawn where it is read: its end at once, every part on the way down, only a few pieces at a time; the built-in editor says it is too big', { skip }, async () => {
  // Numbered sections with code blocks, one code block far longer than a piece, and a closing
  // heading at the very end.
  const sections = [];
  for (let index = 0; index < 600; index += 1) {
    sections.push(`## 第 ${index} 节\n\n${'这是正文，'.repeat(40)}\n\n\`\`\`js\nconst value${index} = ${index};\n\`\`\`\n`);
  }
  const longCode = Array.from({ length: 2500 }, (_, line) => `line_${line} = ${line}`).join('\n');
  const content = `# 大文档\n\n${sections.slice(0, 300).join('\n')}\n\`\`\`python\n${longCode}\n\`\`\`\n\n${sections.slice(300).join('\n')}\n# 结尾标题\n`;
  const root = makeFolder({ 'big.md': content, 'huge.md': `# 很大\n\n${'很长的正文段落。\n\n'.repeat(60000)}`,
    'line.md': `# 一行\n\n${'长'.repeat(70000)}\n\n# 行后\n` });
  // Moves the view, waits until every piece in it is drawn, and answers what it shows.
  const look = (page, where) => page.evaluate(async (to) => {
    const article = document.querySelector('[data-md-article]');
    if (to === 'end') article.scrollTop = article.scrollHeight;
    else if (to !== null) article.scrollTop = to;
    const box = () => article.getBoundingClientRect();
    const inView = (element) => {
      const rect = element.getBoundingClientRect();
      return rect.bottom > box().top && rect.top < box().bottom;
    };
    const slots = () => Array.from(article.querySelectorAll('.md-document-step, .md-document-plain'));
    for (;;) {
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 20)));
      const waiting = slots().some((slot) => inView(slot) && (slot.classList.contains('is-sized') ||
        slot.querySelector('.morvek-vditor-preview[aria-busy="true"]')));
      if (!waiting && slots().length > 0) break;
    }
    return {
      scrollTop: article.scrollTop,
      atEnd: article.scrollTop + article.clientHeight >= article.scrollHeight - 2,
      screen: article.clientHeight,
      drawn: slots().filter((slot) => !slot.classList.contains('is-sized')).length,
      pieces: slots().length,
      headings: Array.from(article.querySelectorAll('h1, h2')).filter(inView).map((heading) => heading.textContent),
      sections: Array.from(article.querySelectorAll('h2')).map((heading) => heading.textContent),
      codeLines: Array.from(article.querySelectorAll('pre code'))
        .flatMap((code) => code.textContent.match(/^line_\d+ = \d+$/gm) || []),
      plain: article.querySelectorAll('.md-document-plain').length,
    };
  }, where);
  await withReader(async (page) => {
    await page.evaluate((file) => MorvekMarkdownDock.loadFile(file), path.join(root, 'big.md'));
    await waitForDocument(page, 'big');

    // End at once: the closing heading is drawn in view, with few pieces drawn.
    const end = await look(page, 'end');
    assert.ok(end.headings.includes('结尾标题'), `the end in view: ${JSON.stringify(end.headings)}`);
    assert.equal(end.atEnd, true);
    assert.ok(end.drawn < end.pieces / 2, `${end.drawn} of ${end.pieces} pieces drawn`);

    // From the top down, a screen at a time: every section and every line of the long code block
    // (cut between pieces, each piece a code block of its own) are drawn on the way, once each,
    // while the pieces drawn stay few.
    const sectionsSeen = new Set();
    const linesSeen = new Set();
    let mostDrawn = 0;
    let shown = await look(page, 0);
    for (;;) {
      shown.sections.forEach((heading) => sectionsSeen.add(heading));
      shown.codeLines.forEach((line) => linesSeen.add(line));
      mostDrawn = Math.max(mostDrawn, shown.drawn);
      assert.equal(new Set(shown.codeLines).size, shown.codeLines.length, 'no code line drawn twice');
      assert.equal(shown.plain, 0);
      if (shown.atEnd) break;
      shown = await look(page, shown.scrollTop + shown.screen);
    }
    assert.equal(sectionsSeen.size, 600);
    assert.equal(linesSeen.size, 2500);
    assert.ok(mostDrawn <= 24, `at most ${mostDrawn} pieces drawn at a time`);
    assert.equal(await page.$('[data-md-steps-note]'), null, 'no note: the whole document is Markdown');

    // A line too long for any piece: plain text, in parts, with the note.
    await page.evaluate((file) => MorvekMarkdownDock.loadFile(file), path.join(root, 'line.md'));
    await waitForDocument(page, 'line');
    await page.waitForSelector('[data-md-steps-note]');
    assert.equal(await page.textContent('[data-md-steps-note]'), '文档中有过长的段落，无法按 Markdown 显示，这部分以纯文本显示。');
    const line = await look(page, 0);
    assert.equal(line.plain, 3, 'the line in parts of 32,768 characters');
    const lineEnd = await look(page, 'end');
    assert.ok(lineEnd.headings.includes('行后'));

    await page.evaluate((file) => MorvekMarkdownDock.loadFile(file), path.join(root, 'huge.md'));
    await waitForDocument(page, 'huge');
    await page.click('[data-md-action="edit"]');
    await page.waitForSelector('.md-document-error');
    assert.match(await page.textContent('.md-document-error'), /内置编辑器无法流畅打开/);
    assert.equal(await page.$('[data-md-editor]'), null, 'no editor is mounted');
    assert.equal((await readerState(page)).editing, false);
  });
});

test('saving over a change made on disk asks first: reload theirs, keep mine, and the own save as the new baseline', { skip }, async () => {
  const root = makeFolder({ 'doc.md': '# 原文\n' });
  const file = path.join(root, 'doc.md');
  const edit = (page, value) => page.evaluate((text) =>
    MorvekVditor.editorFor(document.querySelector('[data-md-editor]')).setValue(text), value);
  await withReader(async (page) => {
    await page.evaluate((folder) => MorvekMarkdownDock.loadFolder(folder), root);
    await waitForDocument(page, 'doc');

    // Another program writes the file while it is edited: the reader asks, and "reload
    // theirs" shows the disk's text and leaves the file as the other program wrote it.
    await startEditing(page);
    await edit(page, '# 我的第一版\n');
    fs.writeFileSync(file, '# 别人的版本\n');
    await page.click('[data-md-action="save"]');
    await page.waitForSelector('.md-save-conflict');
    assert.equal(fs.readFileSync(file, 'utf8'), '# 别人的版本\n', 'nothing written before the answer');
    assert.deepEqual(await page.$$eval('.md-save-conflict button', (buttons) => buttons.map((button) => button.textContent)),
      ['保留我的修改', '载入磁盘上的版本']);
    await page.click('[data-md-action="conflict-reload"]');
    await waitForDocument(page, 'doc');
    assert.equal(await page.textContent('[data-md-article] h1'), '别人的版本');
    assert.equal((await readerState(page)).editing, false);
    assert.equal(fs.readFileSync(file, 'utf8'), '# 别人的版本\n');

    // The reloaded text is the baseline now: another outside change is caught again, and
    // "keep mine" writes the edit.
    await startEditing(page);
    await edit(page, '# 我的第二版\n');
    fs.writeFileSync(file, '# 别人的第二版\n');
    await page.click('[data-md-action="save"]');
    await page.waitForSelector('.md-save-conflict');
    await page.click('[data-md-action="conflict-keep"]');
    await h.waitFor(() => page.evaluate(() => !MorvekMarkdownDock.state.reader.editing), { message: 'saved' });
    assert.equal(fs.readFileSync(file, 'utf8').trim(), '# 我的第二版');

    // After the reader's own save, saving again asks nothing.
    await startEditing(page);
    await edit(page, '# 我的第三版\n');
    await page.click('[data-md-action="save"]');
    await h.waitFor(() => page.evaluate(() => !MorvekMarkdownDock.state.reader.editing), { message: 'saved again' });
    assert.equal(fs.readFileSync(file, 'utf8').trim(), '# 我的第三版');
    assert.equal(await page.$('.md-save-conflict'), null);
  });
});

test('a document outside the open folder replaces the tree with its own folder', { skip }, async () => {
  const first = makeFolder({ 'a.md': '# 甲' });
  const second = makeFolder({ 'b.md': '# 乙', 'sub/c.md': '# 丙' });
  await withReader(async (page) => {
    await page.evaluate((folder) => MorvekMarkdownDock.loadFolder(folder), first);
    await waitForDocument(page, 'a');
    await page.click('[data-md-action="landing"]');
    await page.waitForSelector('.md-reader-start');
    assert.equal(await page.evaluate((file) => MorvekMarkdownDock.loadFile(file), path.join(second, 'b.md')), true);
    const state = await readerState(page);
    assert.equal(state.directory, second);
    assert.equal(state.tree, 3);
    assert.deepEqual((await storedJson(page, 'morvek-markdown-reader-folders-v1')).map((item) => item.path), [second, first]);
  });
});

test('live view: follows a folder while it is written, banner, button, reading under the running lock', { skip }, async () => {
  const base = makeFolder({});
  const output = path.join(base, 'out');
  const elsewhere = makeFolder({ 'other.md': '# 别处' });
  await withReader(async (page, session) => {
    const reads = [];
    let listings = 0;
    const post = session.host.post.bind(session.host);
    session.host.post = (message) => {
      if (message.cmd === 'read_markdown_file') reads.push(message.args.filePath);
      if (message.cmd === 'list_markdown_tree') listings += 1;
      return post(message);
    };
    const button = () => page.$eval('#btn-open-live-markdown', (element) => ({ hidden: element.hidden, disabled: element.disabled }));
    assert.deepEqual(await button(), { hidden: true, disabled: true }, 'before any export');
    await page.evaluate(() => MorvekMarkdownDock.prepareLiveExport({ title: '没有目录' }));
    assert.deepEqual(await button(), { hidden: true, disabled: true }, 'an export without an output folder');
    await page.evaluate((folder) => MorvekMarkdownDock.prepareLiveExport({ outputPath: folder, title: '演示导出', originTool: 'settings' }), output);
    assert.deepEqual(await button(), { hidden: false, disabled: false });

    // Before the export made its folder: the placeholder, following all the same. The button
    // sits in the progress section, which the page shows while the export runs.
    await page.evaluate(() => {
      switchTool('task-center');
      document.getElementById('progress-section').hidden = false;
    });
    await page.click('#btn-open-live-markdown');
    await page.waitForSelector('.md-live-banner');
    assert.equal(await page.textContent('.md-live-state'), '正在导出');
    assert.equal(await page.textContent('.md-live-text'), '正在准备输出目录…');
    assert.equal(await page.textContent('.md-document-empty h3'), '选择左侧 Markdown 文件');
    assert.equal(await page.evaluate(() => localStorage.getItem('morvek-markdown-reader-folders-v1')), null, 'not recorded');

    fs.mkdirSync(path.join(output, 'sub'), { recursive: true });
    fs.writeFileSync(path.join(output, 'sub', 'a.md'), '# 第一版\n');
    await waitForDocument(page, 'a');
    assert.equal(await page.textContent('[data-md-article] h1'), '第一版');
    const readsAfterFirst = reads.length;
    // A refresh lists the folder, then reads what changed, and the next one starts only after
    // it: by the second listing from now, one whole refresh has looked at the document again.
    const listingsAfterFirst = listings;
    await h.waitFor(() => listings >= listingsAfterFirst + 2, { message: 'two more refreshes', timeout: 60000 });
    assert.equal(reads.length, readsAfterFirst, 'an unchanged document is not read again');

    fs.writeFileSync(path.join(output, 'sub', 'a.md'), '# 第二版，更长一些\n');
    await h.waitFor(() => page.evaluate(() => (document.querySelector('[data-md-article] h1') || {}).textContent === '第二版，更长一些'),
      { message: 'rewritten document', timeout: 60000 });

    // Each row: the arguments of a status update and the banner line after it.
    const STATUS = [[3, 10, '', '已处理 3/10'], ['x', 4, '', '已处理 0/4'], [0, 0, '', '正在生成 Markdown…'], [1, 2, '正在写入图片', '正在写入图片']];
    for (const [done, total, detail, line] of STATUS) {
      await page.evaluate((args) => MorvekMarkdownDock.updateLiveStatus(...args), [done, total, detail]);
      assert.equal(await page.textContent('.md-live-text'), line);
    }

    // While a task runs the reading controls work; editing stays locked.
    fs.writeFileSync(path.join(output, 'b.md'), '# 另一篇\n');
    await page.waitForSelector(`[data-md-open-file="${path.join(output, 'b.md')}"]`);
    await page.evaluate(() => setRunning(true));
    for (const selector of ['.md-tree-document', '[data-md-action="toggle-tree"]', '[data-md-action="landing"]', '[data-md-action="return-origin"]']) {
      assert.equal(await page.isEnabled(selector), true, selector);
    }
    assert.equal(await page.isEnabled('[data-md-action="edit"]'), false);
    await page.click('[data-md-action="edit"]', { force: true });
    assert.equal((await readerState(page)).editing, false);
    await page.click(`[data-md-open-file="${path.join(output, 'b.md')}"]`);
    await waitForDocument(page, 'b');
    assert.equal(await page.isVisible('.md-live-banner'), true, 'a document inside the followed folder keeps the reader live');
    await page.click('[data-md-action="toggle-tree"]');
    assert.equal(await page.evaluate(() => MorvekMarkdownDock.state.treeCollapsed), true);
    await page.click('[data-md-action="toggle-tree"]');
    assert.equal(await page.isEnabled('[data-md-action="edit"]'), false, 'still locked after a redraw');

    await page.evaluate(() => MorvekMarkdownDock.stopLiveExport());
    assert.deepEqual(await button(), { hidden: true, disabled: true });
    assert.equal(await page.textContent('.md-live-state'), '导出已完成');
    assert.equal(await page.textContent('.md-live-text'), '导出任务已结束');
    await page.evaluate(() => MorvekMarkdownDock.updateLiveStatus(5, 5, ''));
    assert.equal(await page.textContent('.md-live-text'), '导出任务已结束', 'after the end nothing changes');

    await page.click('[data-md-action="return-origin"]');
    assert.equal(await page.evaluate(() => currentTool), 'settings');
    await page.evaluate(() => setRunning(false));

    // Another folder ends the live view.
    await page.evaluate(() => switchTool('markdown-reader'));
    await page.evaluate((folder) => MorvekMarkdownDock.loadFolder(folder), elsewhere);
    await waitForDocument(page, 'other');
    assert.equal(await page.$('.md-live-banner'), null);
  });
});
