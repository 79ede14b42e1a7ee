// The Markdown adapter: the cleaning of rendered links, images and styles, placeholders and
// their failure block, editors, and what the page's policy lets the editor's icons, math and
// diagrams do: first under the page's original policy (they break), then under the one it
// ships with (they render, and no script is let through).
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const standIns = require('./stand_ins');

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGP8z8Dwn4GBgYGJAQoAAC0DAQAzQyPQAAAAAElFTkSuQmCC';
const GIF = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
const ORIGINAL_POLICY = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: asset:; " +
  "connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'self'";
const SHIPPED_POLICY = "default-src 'self'; script-src 'self'; style-src 'self'; " +
  "style-src-elem 'self' 'unsafe-inline'; style-src-attr 'unsafe-inline'; img-src 'self' data: asset:; " +
  "connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'self'";
const MATH_AND_DIAGRAM = '$$\nx^2 + \\frac{1}{2}\n$$\n\n```mermaid\ngraph TD\n  甲-->乙\n```\n';

let server;
let originalServer;
let browser;

before(async () => {
  server = await h.startPageServer();
  originalServer = await h.startPageServer({ originalPolicy: true });
  browser = await h.launchBrowser();
});

after(async () => {
  await browser.close();
  await server.close();
  await originalServer.close();
});

async function withPage(body, options = {}) {
  await h.withSession(browser, options.server || server, {
    host: new h.StandInHost(),
    storage: { ...standIns.dismissedOnboarding(), ...(options.storage || {}) },
    initScripts: [standIns.recorder, ...(options.initScripts || [])],
    ready: h.pageReady.home,
    expected: options.expected,
  }, body);
}

// Image-source functions a case can name; the page's policy forbids building code from text.
function imageFunctions() {
  const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGP8z8Dwn4GBgYGJAQoAAC0DAQAzQyPQAAAAAElFTkSuQmCC';
  window.__imageFunctions = {
    firstOnly: (source) => (source === 'img/first.png' ? png : ''),
    blank: () => '  ',
    noGif: (source) => !source.startsWith('data:image/gif'),
    guideScheme: (source) => `guide://${source}`,
  };
}

// Renders Markdown into a fresh element of the content area and answers a summary of it.
function renderInto(page, markdown, options = {}, id = 'preview') {
  return page.evaluate(async ([text, opts, elementId]) => {
    const element = document.createElement('div');
    element.id = elementId;
    document.getElementById('content-area').appendChild(element);
    const revived = { ...opts };
    for (const key of ['resolveImageSource', 'allowImageSource']) {
      if (revived[key]) revived[key] = window.__imageFunctions[revived[key]];
    }
    await MorvekVditor.renderPreview(element, text, revived);
    const attributes = (node) => Object.fromEntries(Array.from(node.attributes).map((item) => [item.name, item.value]));
    return {
      html: element.innerHTML,
      links: Array.from(element.querySelectorAll('a')).map(attributes),
      images: Array.from(element.querySelectorAll('img')).map(attributes),
      text: element.textContent,
      styled: element.querySelectorAll('[style]').length,
      styleElements: element.querySelectorAll('style').length,
      bodyDisplay: getComputedStyle(document.body).display,
    };
  }, [markdown, options, id]);
}

// ---- Cleaning -----------------------------------------------------------------------------

const unwrapped = (text) => (root) => root.links.length === 0 && root.text.includes(text);

// Each row: Markdown, render options, then what the summary of the fragment must show.
const CLEANING_CASES = [
  { name: 'an https link in capitals is marked external', markdown: '[大写](HTTPS://EXAMPLE.COM/a)',
    check: (root) => root.links.length === 1 && root.links[0].href === 'HTTPS://EXAMPLE.COM/a'
      && root.links[0]['data-external-link'] === 'true' },
  { name: 'the caller names the external attribute', markdown: '[链接](https://example.com/b)',
    options: { externalLinkAttribute: 'data-md-external-link' },
    check: (root) => root.links.length === 1 && root.links[0]['data-md-external-link'] === 'true'
      && !('data-external-link' in root.links[0]) },
  { name: 'a padded https address is trimmed before the test', markdown: '<a href="  https://example.com/c ">留白</a>',
    check: (root) => root.links.length === 1 && root.links[0]['data-external-link'] === 'true' },
  { name: 'plain http loses its link and keeps its text', markdown: '[明文](http://example.com)', check: unwrapped('明文') },
  { name: 'a relative file loses its link', markdown: '[文件](docs/a.md)', check: unwrapped('文件') },
  { name: 'mailto loses its link', markdown: '[邮件](mailto:a@example.com)', check: unwrapped('邮件') },
  { name: 'a script scheme loses its link', markdown: '[脚本](javascript:alert(1))', check: unwrapped('脚本') },
  { name: '"#" alone loses its link', markdown: '[井号](#)', check: unwrapped('井号') },
  { name: 'an anchor holding a space loses its link', markdown: '<a href="#a b">空格</a>', check: unwrapped('空格') },
  { name: 'an anchor of Chinese characters stays', markdown: '[跳转](#标题)',
    check: (root) => root.links.length === 1 && decodeURIComponent(root.links[0].href) === '#标题'
      && !('data-external-link' in root.links[0]) },
  { name: 'an anchor of letters, digits, dots, colons, underscores and hyphens stays', markdown: '[跳转](#a.b-c_1:2)',
    check: (root) => root.links.length === 1 && root.links[0].href === '#a.b-c_1:2' },
  { name: 'an image takes data-src before src', markdown: '<img data-src="img/first.png" src="img/second.png" alt="甲">',
    options: { resolveImageSource: 'firstOnly' },
    check: (root) => root.images.length === 1 && root.images[0].src.startsWith('data:image/png')
      && !('data-src' in root.images[0]) && root.images[0].loading === 'lazy' },
  { name: 'an image resolved to nothing goes with its alternative text', markdown: '前![替代文字](img/missing.png)后',
    options: { resolveImageSource: 'blank' },
    check: (root) => root.images.length === 0 && !root.text.includes('替代文字') && root.text.includes('前后') },
  { name: 'an image the caller refuses goes', markdown: `![动图](${GIF})`, options: { allowImageSource: 'noGif' },
    check: (root) => root.images.length === 0 },
  { name: 'with an image attribute the source waits there and src goes', markdown: '![图](img/a.png)',
    options: { imageAttribute: 'data-guide-image', imageClass: 'guide-image', resolveImageSource: 'guideScheme' },
    check: (root) => root.images.length === 1 && !('src' in root.images[0]) && !('data-src' in root.images[0])
      && root.images[0].class === 'guide-image' && root.images[0]['data-guide-image'] === 'guide://img/a.png'
      && root.images[0].loading === 'lazy' },
  { name: 'style attributes of the Markdown are removed',
    markdown: '<span style="color:red">红</span>\n\n<div style="position:fixed;inset:0">覆盖整个窗口</div>',
    check: (root) => root.styled === 0 && root.text.includes('覆盖整个窗口') },
  { name: 'style elements of the Markdown are removed', markdown: '<style>body { display: none; }</style>\n\n正文',
    check: (root) => root.styleElements === 0 && root.bodyDisplay !== 'none' },
];

test('cleaning: links, images and styles of rendered Markdown', async (t) => {
  await withPage(async (page) => {
    for (const [index, item] of CLEANING_CASES.entries()) {
      await t.test(item.name, async () => {
        const root = await renderInto(page, item.markdown, item.options || {}, `case-${index}`);
        assert.equal(item.check(root), true, root.html);
      });
    }
  }, { initScripts: [imageFunctions] });
});

// ---- Placeholders, failures and editors ---------------------------------------------------

test('placeholders: markup, one render each, the ready event and the failure block', async () => {
  await withPage(async (page) => {
    const outcome = await page.evaluate(async () => {
      // Every preview passes its rendered content once through Vditor's code renderer.
      const original = Vditor.codeRender;
      let renders = 0;
      Vditor.codeRender = (element, options) => {
        renders += 1;
        if (element.textContent.includes('失败')) throw new Error('渲染器出错 <b>粗</b>');
        return original(element, options);
      };
      const area = document.getElementById('content-area');
      area.innerHTML = MorvekVditor.placeholder('# 第一篇') + MorvekVditor.placeholder('会失败') + MorvekVditor.placeholder(null);
      const ready = [];
      area.querySelectorAll('[data-vditor-preview-id]').forEach((element, index) => {
        element.addEventListener('morvek-vditor-ready', (event) => ready.push([index, event.bubbles]));
      });
      const first = area.querySelector('[data-vditor-preview-id]');
      const markup = first.outerHTML;
      await MorvekVditor.mountQueued(area);
      const afterFirst = area.innerHTML;
      await MorvekVditor.mountQueued(area);
      Vditor.codeRender = original;
      const failed = area.querySelectorAll('[data-vditor-preview-id]')[1];
      return {
        markup, renders, ready, unchanged: afterFirst === area.innerHTML,
        heading: area.querySelector('h1') && area.querySelector('h1').textContent,
        failure: [failed.getAttribute('aria-busy'), failed.querySelector('.morvek-vditor-error strong').textContent,
          failed.querySelector('.morvek-vditor-error p').innerHTML],
      };
    });
    assert.match(outcome.markup, /^<div class="morvek-vditor-preview" data-vditor-preview-id="vditor-\d+-\d+" role="document"><\/div>$/);
    assert.equal(outcome.renders, 3, 'mounting twice renders each placeholder once');
    assert.deepEqual(outcome.ready.sort(), [[0, false], [2, false]], 'no ready event for the failed one');
    assert.equal(outcome.unchanged, true);
    assert.equal(outcome.heading, '第一篇');
    assert.deepEqual(outcome.failure, ['false', 'Markdown 渲染失败', '渲染器出错 &lt;b&gt;粗&lt;/b&gt;']);
  });
});

test('without Vditor: the documented failures, and the error block in every placeholder', async () => {
  await withPage(async (page) => {
    const outcome = await page.evaluate(async () => {
      const vditor = window.Vditor;
      delete window.Vditor;
      try {
        const area = document.getElementById('content-area');
        area.innerHTML = MorvekVditor.placeholder('a') + MorvekVditor.placeholder('b');
        await MorvekVditor.mountQueued(area);
        const preview = await MorvekVditor.renderPreview(area, 'x').then(() => null, (error) => error.message);
        let editor = null;
        try {
          MorvekVditor.mountEditor(area, 'x');
        } catch (error) {
          editor = error.message;
        }
        return {
          blocks: Array.from(area.querySelectorAll('.morvek-vditor-error p')).map((block) => block.textContent),
          preview, editor,
          noElement: [await MorvekVditor.renderPreview(null, 'x'), MorvekVditor.mountEditor(null, 'x')],
        };
      } finally {
        window.Vditor = vditor;
      }
    });
    assert.deepEqual(outcome, {
      blocks: ['Vditor 渲染器尚未加载。', 'Vditor 渲染器尚未加载。'],
      preview: 'Vditor 渲染器尚未加载。', editor: 'Vditor 编辑器尚未加载。', noElement: [false, undefined],
    });
  });
});

function mountEditor(page, markdown, mode) {
  return page.evaluate(([text, editMode]) => new Promise((resolve) => {
    let host = document.getElementById('editor-host');
    if (!host) {
      host = document.createElement('div');
      host.id = 'editor-host';
      document.getElementById('content-area').appendChild(host);
    }
    window.__inputs = [];
    MorvekVditor.mountEditor(host, text, {
      mode: editMode,
      input: (value) => window.__inputs.push(value),
      after: () => resolve(true),
    });
  }), [markdown, mode]);
}

test('editors: one per element, the body\'s theme, input and destroy', async () => {
  await withPage(async (page) => {
    await mountEditor(page, '# 第一个');
    await page.evaluate(() => { window.__first = MorvekVditor.editorFor(document.getElementById('editor-host')); });
    await mountEditor(page, '# 第二个');
    const state = await page.evaluate(() => {
      const host = document.getElementById('editor-host');
      return {
        replaced: MorvekVditor.editorFor(host) !== window.__first,
        toolbars: host.querySelectorAll('.vditor-toolbar').length,
        value: MorvekVditor.editorFor(host).getValue(),
        dark: host.classList.contains('vditor--dark'),
        tools: Array.from(host.querySelectorAll('.vditor-toolbar [data-type]')).map((item) => item.getAttribute('data-type')),
        icons: document.querySelectorAll('script#vditorIconScript').length,
      };
    });
    assert.equal(state.replaced, true);
    assert.equal(state.toolbars, 1);
    assert.equal(state.value.trim(), '# 第二个');
    assert.equal(state.dark, true);
    assert.deepEqual(state.tools, await page.evaluate(() => MorvekVditor.FULL_TOOLBAR.filter((item) => item !== '|')));
    assert.equal(state.icons, 1, 'the icon script is loaded once, by its address');

    await page.click('#editor-host .vditor-ir .vditor-reset');
    await page.keyboard.press('End');
    await page.keyboard.type('后');
    await h.waitFor(() => page.evaluate(() => window.__inputs.length > 0), { message: 'input' });
    assert.match(await page.evaluate(() => window.__inputs[window.__inputs.length - 1]), /第二个后/);

    const destroyed = await page.evaluate(() => {
      const host = document.getElementById('editor-host');
      MorvekVditor.editorFor(host).destroy = () => { throw new Error('destroy failed'); };
      MorvekVditor.destroyEditor(host);
      return MorvekVditor.editorFor(host) === undefined;
    });
    assert.equal(destroyed, true, 'a failing destroy still forgets the editor');
  }, { storage: { 'morvek-theme': 'dark' } });
});

test('previews take the theme of the body', async () => {
  await withPage(async (page) => {
    await renderInto(page, '```js\nconst a = 1;\n```\n');
    assert.deepEqual(await page.evaluate(() => [
      document.getElementById('vditorHljsStyle').getAttribute('href'),
      document.getElementById('vditorContentTheme').getAttribute('href'),
    ]), ['./vendor/vditor/dist/js/highlight.js/styles/github-dark.min.css', './vendor/vditor/dist/css/content-theme/dark.css']);
  }, { storage: { 'morvek-theme': 'dark' } });
});

// ---- Renderers loaded once ----------------------------------------------------------------

// Counts how often each renderer's script runs in the page (every run assigns the renderer's
// global anew), how many Markdown engines the page makes, and the engine workers started and
// ended.
function renderRunCounter() {
  window.__renderRuns = {};
  window.__engines = 0;
  for (const name of ['Lute', 'hljs', 'katex', 'mermaid']) {
    let value;
    window.__renderRuns[name] = 0;
    Object.defineProperty(window, name, {
      configurable: true,
      get: () => value,
      set: (next) => {
        window.__renderRuns[name] += 1;
        value = next;
        if (name !== 'Lute') return;
        const make = next.New;
        next.New = (...settings) => {
          window.__engines += 1;
          return make.apply(next, settings);
        };
      },
    });
  }
  window.__workers = { started: [], ended: 0 };
  const PageWorker = window.Worker;
  window.Worker = class extends PageWorker {
    constructor(...args) {
      super(...args);
      window.__workers.started.push(String(args[0]));
    }

    terminate() {
      window.__workers.ended += 1;
      super.terminate();
    }
  };
}

const EVERY_RENDERER = `# 渲染器\n\n\`\`\`js\nconst a = 1;\n\`\`\`\n\n${MATH_AND_DIAGRAM}`;

// Vditor finds a renderer it loaded before only once that load has finished: a preview that
// starts meanwhile, beside the first or right after it, would run the renderer again and keep
// another copy of it for the page's lifetime. And its own preview makes an engine each time,
// in the page, where it stays for the page's life.
const ONE_RUN_CASES = [
  { name: 'previews mounted together', render: (markdown) => {
    const area = document.getElementById('content-area');
    area.innerHTML = [1, 2, 3].map(() => MorvekVditor.placeholder(markdown)).join('');
    return MorvekVditor.mountQueued(area);
  } },
  { name: 'previews one after another', render: async (markdown) => {
    for (let index = 0; index < 3; index += 1) {
      const element = document.createElement('div');
      document.getElementById('content-area').appendChild(element);
      await MorvekVditor.renderPreview(element, markdown);
    }
  } },
];

test('renderers: each runs once and one engine worker serves however many previews', async (t) => {
  for (const item of ONE_RUN_CASES) {
    await t.test(item.name, async () => {
      await withPage(async (page) => {
        await page.evaluate(item.render, EVERY_RENDERER);
        await page.waitForFunction(() => document.querySelectorAll('#content-area .katex').length === 3
          && document.querySelectorAll('#content-area code.hljs').length === 3
          && document.querySelectorAll('#content-area svg[id^="mermaid"]').length === 3, null, { timeout: 30000 });
        assert.deepEqual(await page.evaluate(() => [window.__renderRuns, window.__engines, window.__workers]),
          [{ Lute: 0, hljs: 0, katex: 0, mermaid: 1 }, 0, { started: ['./markdown_worker.js'], ended: 0 }]);
      }, { initScripts: [renderRunCounter] });
    });
  }
});

// KaTeX's message for a formula that does not parse quotes the formula after the fault: markup
// written there is the document's text and must stay text.
test('math: a formula that does not parse shows KaTeX\'s message as text', async () => {
  await withPage(async (page) => {
    const drawn = await page.evaluate(async () => {
      const element = document.createElement('div');
      document.getElementById('content-area').appendChild(element);
      await MorvekVditor.renderPreview(element, '公式 $\\foo<i>斜</i>$ 结束\n');
      const failed = element.querySelector('.language-math.vditor-reset--error');
      return { message: failed && failed.textContent, elements: failed ? failed.children.length : -1 };
    });
    assert.match(drawn.message, /KaTeX parse error/);
    assert.match(drawn.message, /<i>斜<\/i>/);
    assert.equal(drawn.elements, 0);
  });
});

// ---- The engine's worker ------------------------------------------------------------------

// Every setting of the engine shows in this document: heading ids, footnotes, a callout,
// emoji, math and code blocks, a lazy image, and a line too long for bare addresses to link.
const ENGINE_SETTINGS_DOCUMENT = '# 标题 一\n\n正文 text 中文[^1] :smile: ~删除~ ==标记== ^上^ ~下~\n\n' +
  '> [!NOTE]\n> 提示\n\n- [ ] 待办\n- 项\n\n$$\na^2\n$$\n\n```js\nconst a = 1;\n```\n\n' +
  `![图](${PNG})\n\n<https://example.com/a> https://example.com/b\n\n${'字'.repeat(2100)} https://example.com/c\n\n` +
  '[^1]: 脚注\n';

function renderAndRelease(page, markdown) {
  return page.evaluate(async (text) => {
    // The markup once math and code have been drawn, which the first preview waits for.
    const draw = async () => {
      const element = document.createElement('div');
      document.getElementById('content-area').appendChild(element);
      await MorvekVditor.renderPreview(element, text);
      while (!element.querySelector('.katex') || !element.querySelector('code.hljs')) {
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      return element.innerHTML;
    };
    const first = await draw();
    MorvekVditor.releaseEngine();
    const released = JSON.parse(JSON.stringify(window.__workers));
    const second = await draw();
    return { first, second, released, after: window.__workers };
  }, markdown);
}

test('engine worker: ended by the release, started again by the next preview, same markup as in the page', async () => {
  let workerMarkup;
  await withPage(async (page) => {
    const outcome = await renderAndRelease(page, ENGINE_SETTINGS_DOCUMENT);
    assert.deepEqual(outcome.released, { started: ['./markdown_worker.js'], ended: 1 });
    assert.deepEqual(outcome.after, { started: ['./markdown_worker.js', './markdown_worker.js'], ended: 1 });
    assert.equal(outcome.second, outcome.first);
    assert.match(outcome.first, /<h1 id="标题-一"/);
    assert.match(outcome.first, /footnotes/);
    workerMarkup = outcome.first;
    assert.equal(await page.evaluate(() => window.__renderRuns.Lute), 0);
  }, { initScripts: [renderRunCounter] });
  // Where no worker can be made, the page's own engine draws the same markup.
  await withPage(async (page) => {
    const outcome = await renderAndRelease(page, ENGINE_SETTINGS_DOCUMENT);
    assert.equal(outcome.first, workerMarkup);
    assert.equal(outcome.second, workerMarkup);
    assert.deepEqual(await page.evaluate(() => [window.__renderRuns.Lute, window.__engines]), [1, 1]);
  }, { initScripts: [renderRunCounter, () => { delete window.Worker; }] });
});

test('engine worker: a release while previews draw lets every one asked before the end finish', async () => {
  await withPage(async (page) => {
    const outcome = await page.evaluate(async () => {
      const area = document.getElementById('content-area');
      area.innerHTML = MorvekVditor.placeholder('# 第一篇') + MorvekVditor.placeholder('# 第二篇');
      const mounted = MorvekVditor.mountQueued(area);
      MorvekVditor.releaseEngine();
      const whileDrawing = window.__workers.ended;
      // Asked after the release, while the first two still draw: the same worker serves it.
      const late = document.createElement('div');
      area.appendChild(late);
      const drawn = MorvekVditor.renderPreview(late, '# 第三篇');
      await Promise.all([mounted, drawn]);
      const afterAll = JSON.parse(JSON.stringify(window.__workers));
      const next = document.createElement('div');
      area.appendChild(next);
      await MorvekVditor.renderPreview(next, '# 第四篇');
      return {
        whileDrawing, afterAll, next: window.__workers,
        headings: Array.from(area.querySelectorAll('h1')).map((heading) => heading.textContent),
        busy: Array.from(area.querySelectorAll('[aria-busy]')).map((element) => element.getAttribute('aria-busy')),
      };
    });
    assert.equal(outcome.whileDrawing, 0, 'no preview is cut');
    assert.deepEqual(outcome.afterAll, { started: ['./markdown_worker.js'], ended: 1 });
    assert.deepEqual(outcome.next, { started: ['./markdown_worker.js', './markdown_worker.js'], ended: 1 });
    assert.deepEqual(outcome.headings, ['第一篇', '第二篇', '第三篇', '第四篇']);
    assert.deepEqual(outcome.busy, ['false', 'false', 'false', 'false']);
  }, { initScripts: [renderRunCounter] });
});

// Drawn again, also in the other theme (which the conversion does not depend on), a text is not
// converted again; another text is.
test('engine worker: a text drawn again takes its kept markup; another text is converted', async () => {
  await withPage(async (page) => {
    const outcome = await page.evaluate(async () => {
      const conversions = [];
      const post = Worker.prototype.postMessage;
      Worker.prototype.postMessage = function (message, ...rest) {
        if (message && typeof message.markdown === 'string') conversions.push(message.markdown);
        return post.call(this, message, ...rest);
      };
      const draw = async (markdown) => {
        const element = document.createElement('div');
        document.getElementById('content-area').appendChild(element);
        await MorvekVditor.renderPreview(element, markdown);
        return element.innerHTML;
      };
      const first = await draw('# 公告\n\n正文');
      const again = await draw('# 公告\n\n正文');
      await draw('# 另一篇');
      document.body.setAttribute('data-theme', 'dark');
      const dark = await draw('# 公告\n\n正文');
      return { same: first === again && again === dark, conversions };
    });
    assert.equal(outcome.same, true);
    assert.deepEqual(outcome.conversions, ['# 公告\n\n正文', '# 另一篇']);
  });
});

// The reader prepares the worker when it lists a folder; the user may leave the view before
// the preparation is done.
test('engine worker: prepared ahead it serves the next preview; a release ends it and a preview after starts another', async () => {
  await withPage(async (page) => {
    const outcome = await page.evaluate(async () => {
      const draw = async () => {
        const element = document.createElement('div');
        document.getElementById('content-area').appendChild(element);
        await MorvekVditor.renderPreview(element, '# 代码\n\n```js\nconst a = 1;\n```\n');
        return Boolean(element.querySelector('code.hljs'));
      };
      MorvekVditor.prepareEngine();
      MorvekVditor.prepareEngine();
      const first = await draw();
      const served = JSON.parse(JSON.stringify(window.__workers));
      MorvekVditor.prepareEngine();
      MorvekVditor.releaseEngine();
      const released = JSON.parse(JSON.stringify(window.__workers));
      const second = await draw();
      return { first, second, served, released, after: window.__workers };
    });
    assert.deepEqual([outcome.first, outcome.second], [true, true]);
    assert.deepEqual(outcome.served, { started: ['./markdown_worker.js'], ended: 0 });
    assert.deepEqual(outcome.released, { started: ['./markdown_worker.js'], ended: 1 });
    assert.deepEqual(outcome.after, { started: ['./markdown_worker.js', './markdown_worker.js'], ended: 1 });
    assert.deepEqual(await page.evaluate(() => window.__renderRuns), { Lute: 0, hljs: 0, katex: 0, mermaid: 0 });
  }, { initScripts: [renderRunCounter] });
});

// A worker that cannot load, or cannot load the engine, fails its previews as the page's own
// engine would, and the next preview tries again.
const ENGINE_FAILURE_CASES = [
  { name: 'the worker script', blocked: '**/markdown_worker.js', message: '无法加载 Markdown 渲染组件：./markdown_worker.js' },
  { name: 'the engine in the worker', blocked: '**/lute.min.js',
    message: '无法加载 Markdown 渲染组件：./vendor/vditor/dist/js/lute/lute.min.js' },
];

test('engine worker: a load that fails shows the failure block, and the next preview loads again', async (t) => {
  for (const item of ENGINE_FAILURE_CASES) {
    await t.test(item.name, async () => {
      await withPage(async (page, session) => {
        await session.context.route(item.blocked, (route) => route.abort());
        const failed = await page.evaluate(async () => {
          const area = document.getElementById('content-area');
          area.innerHTML = MorvekVditor.placeholder('# 甲') + MorvekVditor.placeholder('# 乙');
          await MorvekVditor.mountQueued(area);
          return Array.from(area.querySelectorAll('.morvek-vditor-error')).map((block) => [
            block.querySelector('strong').textContent, block.querySelector('p').textContent]);
        });
        assert.deepEqual(failed, [['Markdown 渲染失败', item.message], ['Markdown 渲染失败', item.message]]);
        await session.context.unroute(item.blocked);
        assert.equal(await page.evaluate(async () => {
          const element = document.createElement('div');
          document.getElementById('content-area').appendChild(element);
          await MorvekVditor.renderPreview(element, '# 丙');
          return element.querySelector('h1').textContent;
        }), '丙');
      }, { expected: { consoleErrors: [/Failed to load resource|markdown_worker|lute/] } });
    });
  }
});

// Kept a moment after the view is left, for a quick return; a preview asked meanwhile keeps it.
test('engine worker: leaving a view releases it a few seconds later, unless a preview comes first', async () => {
  await withPage(async (page) => {
    const outcome = await page.evaluate(async () => {
      const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
      const draw = async (markdown) => {
        const element = document.createElement('div');
        document.getElementById('content-area').appendChild(element);
        await MorvekVditor.renderPreview(element, markdown);
      };
      await draw('# 首页');
      const ended = [window.__workers.ended];
      switchTool('home');
      ended.push(window.__workers.ended);
      switchTool('settings');
      ended.push(window.__workers.ended);
      await wait(MARKDOWN_ENGINE_KEEP_MS / 2);
      await draw('# 回来');
      await wait(MARKDOWN_ENGINE_KEEP_MS / 2 + 500);
      ended.push(window.__workers.ended);
      switchTool('home');
      await wait(MARKDOWN_ENGINE_KEEP_MS + 500);
      ended.push(window.__workers.ended);
      return { ended, started: window.__workers.started.length };
    });
    assert.deepEqual(outcome, { ended: [0, 0, 0, 0, 1], started: 1 });
  }, { initScripts: [renderRunCounter] });
});

// ---- Vditor's inline handlers: code copy and the image overlay ----------------------------

test('code blocks: the copy button works without inline handlers', async () => {
  await withPage(async (page) => {
    await renderInto(page, '```js\nconst answer = 42;\n```\n');
    await page.waitForSelector('#preview .vditor-copy span', { state: 'attached' });
    assert.deepEqual(await page.evaluate(() => {
      const button = document.querySelector('#preview .vditor-copy span');
      return Array.from(button.attributes).map((attribute) => attribute.name).filter((name) => name.startsWith('on'));
    }), []);
    await page.evaluate(() => {
      window.__copied = [];
      document.addEventListener('copy', () => window.__copied.push(String(document.getSelection() || document.activeElement.value)));
    });
    // The button shows while the pointer is over its code block.
    await page.hover('#preview pre');
    await page.click('#preview .vditor-copy span');
    assert.equal(await page.getAttribute('#preview .vditor-copy span', 'aria-label'), '已复制');
    assert.deepEqual(await page.evaluate(() => window.__copied), ['const answer = 42;']);
    await page.hover('.metric-card');
    await page.hover('#preview pre');
    await page.hover('#preview .vditor-copy span');
    assert.equal(await page.getAttribute('#preview .vditor-copy span', 'aria-label'), '复制');
  });
});

test('code blocks: one line number a line, each as tall as its line where the code wraps, in every block', async () => {
  await withPage(async (page) => {
    const long = 'const request = { url: "https://open.example.com/api/v1/spaces/docs", retries: 3, timeout: 30000 };';
    // Code blocks keep their lines whole (white-space: pre) unless a sheet lets them wrap, as
    // this one does.
    await page.evaluate(() => {
      const element = document.createElement('div');
      element.id = 'narrow';
      element.style.width = '320px';
      document.getElementById('content-area').appendChild(element);
      const sheet = document.createElement('style');
      sheet.textContent = '#narrow pre > code { white-space: pre-wrap !important; }';
      document.head.appendChild(sheet);
    });
    await page.evaluate(async (text) => MorvekVditor.renderPreview(document.getElementById('narrow'), text),
      `\`\`\`js\nconst a = 1;\n${long}\n\nconst b = 2;\n\`\`\`\n\n\`\`\`python\n${long}\nx = 1\n\`\`\`\n`);
    await page.waitForFunction(() => document.querySelectorAll('#narrow .vditor-linenumber__rows').length === 2);
    const blocks = await page.evaluate(() => Array.from(document.querySelectorAll('#narrow pre > code')).map((code) => ({
      wraps: getComputedStyle(code).whiteSpace,
      rows: Array.from(code.querySelectorAll('.vditor-linenumber__rows > span'), (row) => row.getBoundingClientRect().height),
      lineHeight: parseFloat(getComputedStyle(code).lineHeight),
      measureShown: getComputedStyle(code.querySelector('.vditor-linenumber__temp')).display !== 'none',
      measureText: code.querySelector('.vditor-linenumber__temp').textContent,
    })));
    assert.equal(blocks.length, 2);
    for (const block of blocks) {
      assert.equal(block.wraps, 'pre-wrap');
      assert.equal(block.measureShown, false);
      assert.equal(block.measureText, '', 'nothing left in the measuring element');
    }
    const [first, second] = blocks;
    assert.equal(first.rows.length, 4, 'one row a line, the empty line too');
    assert.equal(second.rows.length, 2);
    const line = first.rows[0];
    assert.ok(line > 0);
    assert.deepEqual([first.rows[2], first.rows[3], second.rows[1]], [line, line, line], 'a short or empty line one line tall');
    assert.ok(first.rows[1] >= 2 * line && second.rows[0] === first.rows[1], `the long line wraps: ${first.rows[1]} of ${line}`);
  });
});

test('image overlay: opens from the editor and closes by its button or the image', async () => {
  await withPage(async (page) => {
    await mountEditor(page, `# 图片\n\n![示例](${PNG})\n`);
    const image = page.locator('#editor-host .vditor-ir img').first();
    for (const close of ['button', 'image']) {
      // Dispatched on the image itself: a real first click reveals the image's Markdown in the
      // editor and moves the image away from under the second one.
      await image.dispatchEvent('dblclick');
      await page.waitForSelector('.vditor-img');
      assert.equal(await page.evaluate(() => document.body.style.overflow), 'hidden');
      await page.click('.vditor-img__btn[data-deg]');
      assert.equal(await page.locator('.vditor-img').count(), 1, 'rotating keeps the overlay');
      assert.equal(await page.getAttribute('.vditor-img__btn[data-deg]', 'data-deg'), '90');
      if (close === 'button') await page.click('.vditor-img__btn:not([data-deg])');
      else await page.click('.vditor-img__img', { position: { x: 5, y: 5 } });
      assert.equal(await page.locator('.vditor-img').count(), 0, `closed by the ${close}`);
      assert.equal(await page.evaluate(() => document.body.style.overflow), '');
    }
  });
});

// ---- The policy -----------------------------------------------------------------------------

test('policy: the header and the meta policy of the shipped page', async () => {
  const headers = server.headers['/index.html'];
  assert.equal(h.withoutScriptHashes(headers.contentSecurityPolicy), SHIPPED_POLICY);
  assert.equal(h.withoutScriptHashes(h.withoutStyleRelaxation(headers.contentSecurityPolicy)), ORIGINAL_POLICY);
  assert.equal(ORIGINAL_POLICY.length, 204);
  const scripts = Object.keys(server.headers).filter((key) => key.endsWith('.js'));
  assert.equal((headers.contentSecurityPolicy.match(/'sha256-/g) || []).length, scripts.length, 'one hash a script');
  await withPage(async (page) => {
    const meta = await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content');
    assert.equal(meta, SHIPPED_POLICY.replace(' asset:', ''));
  });
});

async function renderMathAndDiagram(page) {
  await renderInto(page, MATH_AND_DIAGRAM);
  await page.waitForSelector('#preview .katex');
  await page.waitForSelector('#preview svg[id^="mermaid"]', { timeout: 30000 });
  await page.waitForTimeout(300);
  return page.evaluate(() => {
    const strut = document.querySelector('#preview .katex .strut');
    const diagram = document.querySelector('#preview svg[id^="mermaid"]');
    const style = diagram.querySelector('style');
    const node = diagram.querySelector('.node rect, .node polygon, .node path');
    return {
      strutHeight: strut.style.height,
      strutAttribute: strut.getAttribute('style'),
      diagramStyled: Boolean(style && style.sheet),
      nodeFill: node ? getComputedStyle(node).fill : null,
    };
  });
}

function rawEditorWithIcons(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const host = document.createElement('div');
    document.getElementById('content-area').appendChild(host);
    const editor = new Vditor(host, { cdn: './vendor/vditor', lang: 'zh_CN', icon: 'ant', cache: { enable: false },
      after: () => setTimeout(() => resolve(Boolean(document.getElementById('vditor-icon-bold'))), 300) });
    window.__rawEditor = editor;
  }));
}

test('original policy: icons, math and diagrams break', async () => {
  await withPage(async (page, session) => {
    const policies = await page.evaluate(async () => [
      document.querySelector('meta[http-equiv="Content-Security-Policy"]').content,
      (await fetch('index.html')).headers.get('content-security-policy'),
    ]);
    assert.equal(policies[0], ORIGINAL_POLICY.replace(' asset:', ''));
    assert.equal(h.withoutScriptHashes(policies[1]), ORIGINAL_POLICY);

    // Vditor fetches its icon set and runs it as an inline script: refused.
    assert.equal(await rawEditorWithIcons(page), false, 'no icon symbols');
    await h.waitFor(() => session.violations.some((item) => item.directive === 'script-src-elem' && item.blocked === 'inline'),
      { message: 'inline script refused' });

    // Math needs style attributes, diagrams a style element.
    const rendered = await renderMathAndDiagram(page);
    assert.equal(rendered.strutHeight, '', 'the math layout is not applied');
    assert.ok(rendered.strutAttribute.includes('height'));
    assert.equal(rendered.diagramStyled, false, 'the diagram has no style sheet');
    await h.waitFor(() => session.violations.some((item) => item.directive === 'style-src-attr'), { message: 'style-src-attr' });
    await h.waitFor(() => session.violations.some((item) => item.directive === 'style-src-elem'), { message: 'style-src-elem' });
  }, { server: originalServer, expected: { violations: true, consoleErrors: [/Content Security Policy/] } });
});

test('shipped policy: icons, math and diagrams render, and no script is let through', async () => {
  await withPage(async (page, session) => {
    await mountEditor(page, '# 编辑器');
    assert.equal(await page.evaluate(() => Boolean(document.getElementById('vditor-icon-bold'))), true, 'icon symbols');
    const icon = await page.$eval('#editor-host .vditor-toolbar [data-type="bold"] svg use', (use) => use.getAttribute('xlink:href'));
    assert.equal(icon, '#vditor-icon-bold');

    const rendered = await renderMathAndDiagram(page);
    assert.notEqual(rendered.strutHeight, '', 'the math layout is applied');
    assert.equal(rendered.diagramStyled, true, 'the diagram is styled');
    assert.ok(rendered.nodeFill && rendered.nodeFill !== 'rgb(0, 0, 0)', `diagram fill ${rendered.nodeFill}`);
    assert.deepEqual(session.violations, []);

    // The icon set run as an inline script is still refused: only styles were relaxed.
    await page.evaluate(() => document.getElementById('vditorIconScript').remove());
    await rawEditorWithIcons(page);
    await h.waitFor(() => session.violations.some((item) => item.directive === 'script-src-elem' && item.blocked === 'inline'),
      { message: 'inline script refused' });
    assert.ok(session.violations.every((item) => item.directive === 'script-src-elem'), JSON.stringify(session.violations));
  }, { expected: { violations: true, consoleErrors: [/Executing inline script violates/] } });
});
