// The one way Markdown reaches the page: fixed Vditor options, placeholders that render once
// the markup is in the document, the cleaning of every rendered fragment, and one editor per
// host element. All previews share one Markdown engine and one load of each renderer.
// Vditor's assets are always taken from the page's own folder.
(function (scope) {
  'use strict';

  const LOCAL_CDN = './vendor/vditor';
  const PREVIEW_CLASS = 'morvek-vditor-preview';
  const PREVIEW_ID_ATTRIBUTE = 'data-vditor-preview-id';
  const READY_EVENT = 'morvek-vditor-ready';
  const ICON_SET = 'ant';
  const ICON_SCRIPT_ID = 'vditorIconScript';
  const PREPARATION_SAMPLE = '# 标题\n\n正文 **强调** `代码` [链接](https://example.com)\n\n- 一\n- 二\n\n' +
    '| 列 | 值 |\n| --- | --- |\n| a | 1 |\n\n```js\nconst a = 1;\n```\n';
  const IN_PAGE_ANCHOR = /^#[A-Za-z0-9_.:\-\u4e00-\u9fff]+$/;
  // The engine's search for bare web addresses costs time that grows with the square of a
  // line's length: a 100,000-character line takes it tens of seconds. Past this length the
  // search is left out; written links and <https://…> still link.
  const BARE_LINK_LINE_LIMIT = 2000;
  const ENGINE_WORKER = './markdown_worker.js';

  const FULL_TOOLBAR = Object.freeze([
    'headings', 'bold', 'italic', 'strike', 'link', '|',
    'list', 'ordered-list', 'check', 'quote', 'line', 'code', 'inline-code', 'table', '|',
    'undo', 'redo', 'edit-mode', 'both', 'preview', 'fullscreen', 'outline',
  ]);

  const queue = new Map();
  const editors = new Map();
  let placeholderCounter = 0;
  // Vditor loads a renderer's script (code highlighting, math, diagrams) the first time a
  // preview needs it, but finds an earlier load only once that load has finished: a preview
  // that starts meanwhile runs the same megabytes of script again, and every run keeps its own
  // copy of the renderer in the page for as long as the page lives. So previews take turns,
  // and a turn ends once the scripts its preview asked for have loaded: each renderer is
  // loaded once, and every later preview reuses it.
  let previewTurn = Promise.resolve();
  // The scripts this module loads itself, by the id under which Vditor looks for them.
  const scriptLoads = new Map();
  // One Markdown engine serves every preview. Vditor's own preview makes a new engine for each
  // rendering, and each one keeps its tables until the collector gets to it: a large document
  // drawn in steps would hold thousands. The engine lives in a worker, so that leaving the
  // previews' view can give its memory back (a script loaded into the page never leaves it).
  let engineWorker = null;
  const engineRequests = new Map();
  let engineRequestCounter = 0;
  let previewsInFlight = 0;
  let engineReleaseWanted = false;
  let engineReleaseTimer = 0;
  const convertedMarkup = new Map();
  let pageEngine = null;

  function escapeHtml(value) {
    return String(value === undefined || value === null ? '' : value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  function bodyTheme() {
    const body = typeof document !== 'undefined' ? document.body : null;
    return body && body.getAttribute('data-theme') === 'dark' ? 'dark' : 'light';
  }

  function renderTheme(options) {
    const theme = options && options.theme !== undefined ? options.theme : bodyTheme();
    return theme === 'dark' ? 'dark' : 'light';
  }

  function assetRoot(options) {
    return (options && options.cdn) || LOCAL_CDN;
  }

  function unwrap(element) {
    const parent = element.parentNode;
    if (!parent) return;
    while (element.firstChild) parent.insertBefore(element.firstChild, element);
    parent.removeChild(element);
  }

  // The Markdown engine writes anchors percent-encoded ("#标题" becomes "#%E6%A0%87%E9%A2%98"),
  // so an anchor is judged by its decoded text as well.
  function isInPageAnchor(href) {
    if (IN_PAGE_ANCHOR.test(href)) return true;
    try {
      return IN_PAGE_ANCHOR.test(decodeURIComponent(href));
    } catch (_) {
      return false;
    }
  }

  function cleanLinks(root, options) {
    const externalAttribute = options.externalLinkAttribute || 'data-external-link';
    for (const link of Array.from(root.querySelectorAll('a'))) {
      const href = (link.getAttribute('href') || '').trim();
      if (/^https:\/\//i.test(href)) {
        link.setAttribute(externalAttribute, 'true');
      } else if (!isInPageAnchor(href)) {
        unwrap(link);
      }
    }
  }

  function cleanImages(root, options) {
    const resolve = typeof options.resolveImageSource === 'function'
      ? options.resolveImageSource : (source) => source;
    const allow = typeof options.allowImageSource === 'function'
      ? options.allowImageSource : () => true;
    for (const image of Array.from(root.querySelectorAll('img'))) {
      const source = ['data-src', 'src', 'data-original']
        .map((name) => (image.getAttribute(name) || '').trim())
        .find((value) => value !== '') || '';
      const resolved = String(resolve(source) || '').trim();
      if (!resolved || !allow(resolved)) {
        image.remove();
        continue;
      }
      if (options.imageClass) image.className = options.imageClass;
      if (options.imageAttribute) {
        image.setAttribute(options.imageAttribute, resolved);
        image.removeAttribute('src');
        image.removeAttribute('data-src');
      } else {
        image.setAttribute('src', resolved);
        image.removeAttribute('data-src');
      }
      image.setAttribute('loading', 'lazy');
    }
  }

  // The page's policy lets style attributes and style elements through because the math and
  // diagram renderers write them after this step. Markdown from a remote document or a plugin
  // must not restyle the window, so every style it carries is dropped here.
  function cleanStyles(root) {
    for (const element of Array.from(root.querySelectorAll('style'))) element.remove();
    for (const element of Array.from(root.querySelectorAll('[style]'))) element.removeAttribute('style');
  }

  function cleanRenderedHtml(html, options = {}) {
    if (typeof document === 'undefined') return html;
    const container = document.createElement('div');
    container.innerHTML = html;
    cleanStyles(container);
    cleanLinks(container, options);
    cleanImages(container, options);
    return container.innerHTML;
  }

  function longestLine(markdown) {
    let longest = 0;
    let start = 0;
    while (start <= markdown.length) {
      let end = markdown.indexOf('\n', start);
      if (end < 0) end = markdown.length;
      if (end - start > longest) longest = end - start;
      start = end + 1;
    }
    return longest;
  }

  function previewOptions(options = {}, markdown = '') {
    const root = assetRoot(options);
    const theme = renderTheme(options);
    return {
      cdn: root,
      mode: theme,
      lang: 'zh_CN',
      anchor: 0,
      emojiPath: `${root}/dist/images/emoji`,
      lazyLoadImage: `${root}/dist/images/img-loading.svg`,
      hljs: { enable: true, style: theme === 'dark' ? 'github-dark' : 'github', lineNumber: true },
      math: { engine: 'KaTeX' },
      render: { media: { enable: true } },
      markdown: {
        sanitize: true,
        footnotes: true,
        gfmAutoLink: longestLine(markdown) <= BARE_LINK_LINE_LIMIT,
        callout: true,
        codeBlockPreview: true,
        mathBlockPreview: true,
        toc: false,
      },
      theme: { current: theme, path: `${root}/dist/css/content-theme` },
      transform: (html) => cleanRenderedHtml(html, options),
      after: () => {
        if (typeof options.after === 'function') options.after();
      },
    };
  }

  function vditorGlobal() {
    return scope.Vditor;
  }

  function placeholder(markdown, options = {}) {
    placeholderCounter += 1;
    const id = `vditor-${Date.now()}-${placeholderCounter}`;
    queue.set(id, { markdown: markdown === undefined || markdown === null ? '' : String(markdown),
      options: { ...(options || {}) } });
    return `<div class="${PREVIEW_CLASS}" ${PREVIEW_ID_ATTRIBUTE}="${escapeHtml(id)}" role="document"></div>`;
  }

  function nextTask() {
    return new Promise((resolve) => setTimeout(resolve, 0));
  }

  // Watches the scripts added to the document's head from now on; the function it answers
  // settles once every one of them has loaded or failed. A loaded script's handler may ask for
  // the next one (math runs its chemistry extension after the math script), so the watch ends
  // only after a task in which nothing more was asked for.
  function watchScriptLoads() {
    const pending = new Set();
    let wake = null;
    const track = (node) => {
      if (!(node instanceof scope.HTMLScriptElement) || !node.src || pending.has(node)) return;
      pending.add(node);
      const done = () => {
        pending.delete(node);
        if (wake) wake();
      };
      node.addEventListener('load', done, { once: true });
      node.addEventListener('error', done, { once: true });
    };
    const take = (records) => {
      for (const record of records) record.addedNodes.forEach(track);
    };
    const observer = new MutationObserver(take);
    observer.observe(document.head, { childList: true });
    return async () => {
      for (;;) {
        await nextTask();
        take(observer.takeRecords());
        if (pending.size === 0) break;
        await new Promise((resolve) => { wake = resolve; });
        wake = null;
      }
      observer.disconnect();
    };
  }

  // Runs `render` once the previews before it have finished and their scripts have loaded;
  // answers what `render` answers, while the next preview waits for the scripts of this one.
  function inPreviewTurn(render) {
    const turn = previewTurn.then(() => {
      const loaded = watchScriptLoads();
      const rendered = Promise.resolve().then(render);
      return { rendered, ended: rendered.then(loaded, loaded) };
    });
    previewTurn = turn.then((started) => started.ended);
    return turn.then((started) => started.rendered);
  }

  // The id goes on the script once it has run, as Vditor's own loader does, so that Vditor
  // never takes a script that is still loading for a loaded one.
  function loadScript(source, id) {
    if (document.getElementById(id)) return Promise.resolve();
    if (!scriptLoads.has(id)) {
      scriptLoads.set(id, new Promise((resolve, reject) => {
        const script = document.createElement('script');
        script.src = source;
        script.async = true;
        script.addEventListener('load', () => {
          script.id = id;
          resolve();
        });
        script.addEventListener('error', () => {
          script.remove();
          scriptLoads.delete(id);
          reject(new Error(`无法加载 Markdown 渲染组件：${source}`));
        });
        document.head.appendChild(script);
      }));
    }
    return scriptLoads.get(id);
  }

  // The engine is set up before each rendering as Vditor's preview sets up its own, with
  // Vditor's defaults for what the preview options leave out, so the markup stays the same.
  // The settings are plain values, setter by setter in this order, so that the engine's worker
  // can take them in a message.
  function engineSettings(options) {
    const markdown = options.markdown;
    return {
      PutEmojis: {},
      SetEmojiSite: options.emojiPath,
      SetHeadingAnchor: options.anchor !== 0,
      SetInlineMathAllowDigitAfterOpenMarker: false,
      SetAutoSpace: false,
      SetCallout: markdown.callout,
      SetToC: markdown.toc,
      SetFootnotes: markdown.footnotes,
      SetFixTermTypo: false,
      SetVditorCodeBlockPreview: markdown.codeBlockPreview,
      SetVditorMathBlockPreview: markdown.mathBlockPreview,
      SetSanitize: markdown.sanitize,
      SetChineseParagraphBeginningSpace: false,
      SetRenderListStyle: false,
      SetLinkBase: '',
      SetLinkPrefix: '',
      SetMark: false,
      SetGFMAutoLink: markdown.gfmAutoLink,
      SetImageLazyLoading: options.lazyLoadImage,
      SetSup: false,
      SetSub: false,
      SetHeadingID: true,
    };
  }

  function startEngineWorker() {
    if (typeof scope.Worker !== 'function') return null;
    let worker;
    try {
      worker = new scope.Worker(ENGINE_WORKER);
    } catch (_) {
      return null;
    }
    worker.addEventListener('message', (event) => {
      const { id, error } = event.data;
      const request = engineRequests.get(id);
      if (!request) return;
      engineRequests.delete(id);
      if (error !== undefined) request.reject(new Error(error));
      else request.resolve(event.data);
    });
    // A worker whose script cannot load, or that fails outside a request, answers nothing
    // more: what it was asked fails, and the next preview starts another.
    worker.addEventListener('error', (event) => {
      event.preventDefault();
      if (engineWorker !== worker) return;
      worker.terminate();
      engineWorker = null;
      const failure = new Error(event.message || `无法加载 Markdown 渲染组件：${ENGINE_WORKER}`);
      for (const request of engineRequests.values()) request.reject(failure);
      engineRequests.clear();
    });
    return worker;
  }

  // Where no worker can be made the engine runs in the page, loaded once and kept.
  async function markdownToHtmlInPage(text, options, settings) {
    await loadScript(`${options.cdn}/dist/js/lute/lute.min.js`, 'vditorLuteScript');
    if (!pageEngine) pageEngine = scope.Lute.New();
    for (const [setter, argument] of Object.entries(settings)) pageEngine[setter](argument);
    return pageEngine.Md2HTML(text);
  }

  // One request to the engine's worker, answered with the worker's whole reply; null where no
  // worker can be made.
  function askEngine(message) {
    clearTimeout(engineReleaseTimer);
    engineReleaseTimer = 0;
    if (!engineWorker) engineWorker = startEngineWorker();
    if (!engineWorker) return null;
    engineRequestCounter += 1;
    const id = engineRequestCounter;
    return new Promise((resolve, reject) => {
      engineRequests.set(id, { resolve, reject });
      engineWorker.postMessage({ ...message, id });
    });
  }

  // The markup of the last few texts converted, by their settings and source: a view drawn
  // again (a notice opened anew, a document read again) skips the conversion, which for a
  // paragraph of 100,000 characters takes longer than the drawing.
  const CONVERTED_KEPT = 8;
  const CONVERTED_CHARACTERS = 4 << 20;

  function keepConverted(key, html) {
    if (key.length + html.length > CONVERTED_CHARACTERS) return;
    convertedMarkup.delete(key);
    convertedMarkup.set(key, html);
    let characters = 0;
    for (const [kept, markup] of convertedMarkup) characters += kept.length + markup.length;
    while (convertedMarkup.size > CONVERTED_KEPT || characters > CONVERTED_CHARACTERS) {
      const [oldest, markup] = convertedMarkup.entries().next().value;
      characters -= oldest.length + markup.length;
      convertedMarkup.delete(oldest);
    }
  }

  async function markdownToHtml(text, options) {
    const settings = engineSettings(options);
    const key = `${JSON.stringify(settings)}\u0000${text}`;
    const kept = convertedMarkup.get(key);
    if (kept !== undefined) {
      keepConverted(key, kept);
      return kept;
    }
    const asked = askEngine({ markdown: text, settings });
    const html = asked ? (await asked).html : await markdownToHtmlInPage(text, options, settings);
    keepConverted(key, html);
    return html;
  }

  // The worker's answer; where no worker can be made `drawInPage` draws instead, and the answer
  // is null, as it is when the worker fails: what it was to draw is then left as it stands.
  async function askEngineOrDrawInPage(message, drawInPage) {
    const asked = askEngine(message);
    if (!asked) {
      drawInPage();
      return null;
    }
    try {
      return await asked;
    } catch (_) {
      return null;
    }
  }

  function addStyle(href, id) {
    if (document.getElementById(id)) return;
    const link = document.createElement('link');
    link.id = id;
    link.rel = 'stylesheet';
    link.href = href;
    document.head.appendChild(link);
  }

  // Blocks of Vditor's own editor, and code blocks that another renderer draws.
  const EDITOR_BLOCK_CLASSES = ['vditor-ir__marker--pre', 'vditor-wysiwyg__pre'];
  const NOT_HIGHLIGHTED = ['language-mermaid', 'language-flowchart', 'language-echarts', 'language-mindmap',
    'language-plantuml', 'language-smiles', 'language-abc', 'language-graphviz', 'language-math'];

  function inEditor(node) {
    return EDITOR_BLOCK_CLASSES.some((name) => node.parentElement.classList.contains(name));
  }

  // Vditor's line numbers: one row per line, as tall as the line where the code wraps. Every
  // line of every block is put in its own row of a measuring element first and all of them
  // are read after, so the browser lays the blocks out once, not once per line: a wrapping
  // block of a hundred lines cost a hundred layouts of the document.
  function addLineNumbers(blocks) {
    const softWraps = blocks.map((block) => {
      const whiteSpace = getComputedStyle(block).whiteSpace;
      return whiteSpace === 'pre-wrap' || whiteSpace === 'pre-line';
    });
    const measured = blocks.map((block, index) => {
      block.classList.add('vditor-linenumber');
      let measure = block.querySelector('.vditor-linenumber__temp');
      if (!measure) {
        measure = document.createElement('div');
        measure.className = 'vditor-linenumber__temp';
        block.insertAdjacentElement('beforeend', measure);
      }
      const lines = block.textContent.split(/\r\n|\r|\n/g);
      lines.pop();
      measure.textContent = '';
      if (softWraps[index]) {
        const rows = document.createDocumentFragment();
        for (const line of lines) {
          const row = document.createElement('div');
          row.textContent = line || '\n';
          rows.appendChild(row);
        }
        measure.appendChild(rows);
      }
      return { block, measure, lines };
    });
    const heights = measured.map(({ measure }) => Array.from(measure.children, (row) => row.getBoundingClientRect().height));
    measured.forEach(({ block, measure, lines }, index) => {
      const rows = lines.map((_, line) => (line < heights[index].length
        ? `<span style="height:${heights[index][line]}px"></span>` : '<span></span>')).join('');
      measure.textContent = '';
      measure.style.display = 'none';
      block.insertAdjacentHTML('beforeend', `<span class="vditor-linenumber__rows">${rows}</span>`);
    });
  }

  // Vditor's code highlighting, with the highlighter in the engine's worker: the same markup,
  // classes and line numbers, and the highlighter's megabyte of script never enters the page.
  // Code whose highlighting fails stays plain text, as when Vditor cannot load its highlighter.
  async function highlightCode(vditor, hljs, element, root) {
    // Switched off, Vditor's highlighter only sets the code theme's style sheet.
    vditor.highlightRender({ ...hljs, enable: false }, element, root);
    if (hljs.enable === false) return;
    const blocks = Array.from(element.querySelectorAll('pre > code')).filter((block) => !inEditor(block)
      && !NOT_HIGHLIGHTED.some((name) => block.classList.contains(name)));
    if (blocks.length === 0) return;
    for (const block of blocks) {
      if (hljs.defaultLang !== '' && !block.className.includes('language-')) block.classList.add(`language-${hljs.defaultLang}`);
    }
    const answer = await askEngineOrDrawInPage({ blocks: blocks.map((block) => ({
      text: block.textContent, language: block.className.replace('language-', '') })) },
    () => vditor.highlightRender(hljs, element, root));
    if (!answer) return;
    blocks.forEach((block, index) => {
      block.innerHTML = answer.blocks[index];
      block.classList.add('hljs');
    });
    if (hljs.lineNumber) addLineNumbers(blocks);
  }

  function copyFormula(event) {
    event.stopPropagation();
    event.preventDefault();
    const formula = event.currentTarget.closest('.language-math');
    event.clipboardData.setData('text/html', formula.innerHTML);
    event.clipboardData.setData('text/plain', formula.getAttribute('data-math'));
  }

  // Vditor's KaTeX rendering, with KaTeX in the engine's worker. A formula that does not parse
  // shows KaTeX's message as text: it quotes the formula, which is the document's own text.
  async function renderMath(vditor, element, root, math) {
    const options = { engine: 'KaTeX', macros: {}, ...math };
    const all = element.querySelectorAll('.language-math');
    if (options.engine !== 'KaTeX' || all.length === 0) {
      vditor.mathRender(element, { cdn: root, math });
      return;
    }
    addStyle(`${root}/dist/js/katex/katex.min.css?v=0.16.9`, 'vditorKatexStyle');
    const formulas = Array.from(all).filter((node) => !inEditor(node) && !node.getAttribute('data-math'));
    if (formulas.length === 0) return;
    const texts = formulas.map((node) => node.textContent.replace(/\u00a0/g, ' '));
    const answer = await askEngineOrDrawInPage({ formulas: formulas.map((node, index) => ({
      tex: texts[index], display: node.tagName === 'DIV' })), macros: options.macros },
    () => vditor.mathRender(element, { cdn: root, math }));
    if (!answer) return;
    formulas.forEach((node, index) => {
      if (node.getAttribute('data-math')) return;
      node.setAttribute('data-math', texts[index]);
      const drawn = answer.formulas[index];
      if (drawn.error !== undefined) {
        node.textContent = drawn.error;
        node.className = 'language-math vditor-reset--error';
      } else {
        node.innerHTML = drawn.html;
      }
      node.addEventListener('copy', copyFormula);
    });
  }

  // Ends the engine's worker once no preview is in flight, so that a hidden view's previews
  // still finish: a preview asked before the worker ends is served by it, one asked after
  // starts a new worker. With `afterMs`, only once that long has passed without a preview being
  // asked: a user who goes back to a view at once does not wait half a second for the engine
  // to load again, and one who stays away gets its memory back.
  function releaseEngine(afterMs = 0) {
    clearTimeout(engineReleaseTimer);
    engineReleaseTimer = 0;
    if (afterMs > 0) {
      engineReleaseTimer = setTimeout(() => {
        engineReleaseTimer = 0;
        releaseEngine();
      }, afterMs);
      return;
    }
    engineReleaseWanted = true;
    endReleasedEngine();
  }

  function endReleasedEngine() {
    if (!engineReleaseWanted || previewsInFlight > 0) return;
    engineReleaseWanted = false;
    if (!engineWorker) return;
    engineWorker.terminate();
    engineWorker = null;
    // Only a preparation can be pending here; it has nothing left to prepare.
    for (const request of engineRequests.values()) request.resolve({});
    engineRequests.clear();
  }

  // The engine and the code highlighter load in the worker before the first preview needs
  // them (the reader asks for this once it lists a folder), so that opening the first document
  // does not wait for a second of script loading. Where no worker can be made, nothing is
  // loaded ahead: the page's own engine would block the page while it loads. `sample` is an
  // element the caller placed out of sight where its previews go: a small document is drawn
  // into it and the element removed, so that the page's part of a preview (Vditor's scripts,
  // its content theme, the first layout of its fonts) is ready too.
  function prepareEngine(sample) {
    engineReleaseWanted = false;
    clearTimeout(engineReleaseTimer);
    engineReleaseTimer = 0;
    // A running worker has loaded what a preview needs, and so has the page after its first
    // preview: nothing is left to prepare.
    const asked = engineWorker ? null : askEngine({ prepare: true });
    if (!asked) {
      if (sample) sample.remove();
      return;
    }
    asked.then(() => {
      if (!sample || !sample.isConnected || engineReleaseWanted) return null;
      return renderPreview(sample, PREPARATION_SAMPLE);
    }).catch(() => {}).finally(() => {
      if (sample) sample.remove();
    });
  }

  const DIAGRAM_RENDERERS = Object.freeze(['mermaidRender', 'SMILESRender', 'markmapRender', 'flowchartRender',
    'graphvizRender', 'wavedromRender', 'chartRender', 'mindmapRender', 'plantumlRender', 'abcRender']);

  // Vditor's preview, step by step, with the kept engine: its translations and icons, its
  // content theme, the code and math drawn in the engine's worker, then Vditor's own renderers
  // of diagrams, media and lazy images.
  async function previewWithEngine(vditor, element, text, options) {
    const root = options.cdn;
    const markup = options.transform(await markdownToHtml(text, options));
    await loadScript(`${root}/dist/js/i18n/${options.lang}.js`, `vditorI18nScript${options.lang}`);
    await loadScript(`${root}/dist/js/icons/${ICON_SET}.js`, ICON_SCRIPT_ID);
    const hljs = { defaultLang: '', ...options.hljs };
    // Vditor's copy buttons go on the code blocks before the markup enters the page: each reads
    // its block's text as drawn, which in the page lays the document out again for every block
    // (about ten milliseconds a block in the window); out of the page the text is the same and no
    // layout is made.
    const content = document.createElement('div');
    content.innerHTML = markup;
    vditor.codeRender(content, hljs);
    element.replaceChildren(...content.childNodes);
    element.classList.add('vditor-reset');
    vditor.setContentTheme(options.theme.current, options.theme.path);
    await Promise.all([highlightCode(vditor, hljs, element, root), renderMath(vditor, element, root, options.math)]);
    for (const name of DIAGRAM_RENDERERS) vditor[name](element, root, options.mode);
    if (options.render.media.enable) vditor.mediaRender(element);
    options.after();
    vditor.lazyLoadImageRender(element);
  }

  async function renderPreview(element, markdown, options = {}) {
    if (!element) return false;
    const vditor = vditorGlobal();
    if (!vditor || typeof vditor.preview !== 'function') throw new Error('Vditor 渲染器尚未加载。');
    element.classList.add('vditor-reset', PREVIEW_CLASS);
    element.setAttribute('aria-busy', 'true');
    const text = markdown === undefined || markdown === null ? '' : String(markdown);
    previewsInFlight += 1;
    try {
      await inPreviewTurn(() => previewWithEngine(vditor, element, text, previewOptions(options || {}, text)));
    } finally {
      previewsInFlight -= 1;
      endReleasedEngine();
    }
    element.setAttribute('aria-busy', 'false');
    return true;
  }

  function showRenderFailure(element, error) {
    element.setAttribute('aria-busy', 'false');
    const message = error && error.message ? error.message : String(error);
    element.innerHTML = '<div class="morvek-vditor-error"><strong>Markdown 渲染失败</strong>' +
      `<p>${escapeHtml(message)}</p></div>`;
  }

  function mountQueued(container) {
    if (!container || typeof container.querySelectorAll !== 'function') return Promise.resolve();
    const jobs = Array.from(container.querySelectorAll(`[${PREVIEW_ID_ATTRIBUTE}]`)).map((element) => {
      const id = element.getAttribute(PREVIEW_ID_ATTRIBUTE);
      const entry = queue.get(id);
      if (!entry) return Promise.resolve();
      queue.delete(id);
      return renderPreview(element, entry.markdown, entry.options).then(() => {
        element.dispatchEvent(new CustomEvent(READY_EVENT, { bubbles: false }));
      }, (error) => showRenderFailure(element, error));
    });
    return Promise.all(jobs).then(() => undefined);
  }

  // Vditor fetches its icon set and runs it as an inline script, which the page's policy
  // refuses. Loaded by address under the id Vditor looks for, it is taken as already present.
  function ensureIconScript(root) {
    if (document.getElementById(ICON_SCRIPT_ID)) return;
    const script = document.createElement('script');
    script.id = ICON_SCRIPT_ID;
    script.src = `${root}/dist/js/icons/${ICON_SET}.js`;
    document.head.appendChild(script);
  }

  function mountEditor(element, markdown, options = {}) {
    if (!element) return undefined;
    const Vditor = vditorGlobal();
    if (typeof Vditor !== 'function') throw new Error('Vditor 编辑器尚未加载。');
    const opts = options || {};
    destroyEditor(element);
    const root = assetRoot(opts);
    ensureIconScript(root);
    const preview = previewOptions({ ...opts, theme: bodyTheme() });
    const editor = new Vditor(element, {
      cdn: root,
      lang: 'zh_CN',
      mode: opts.mode || 'ir',
      theme: bodyTheme() === 'dark' ? 'dark' : 'classic',
      icon: ICON_SET,
      value: markdown === undefined || markdown === null ? '' : String(markdown),
      cache: { enable: false },
      toolbar: FULL_TOOLBAR.slice(),
      toolbarConfig: { hide: false, pin: false },
      counter: { enable: true, type: 'markdown' },
      outline: { enable: false, position: 'right' },
      resize: { enable: false },
      image: { isPreview: true },
      preview: {
        delay: 180,
        mode: 'both',
        markdown: opts.linkBase ? { ...preview.markdown, linkBase: opts.linkBase } : preview.markdown,
        hljs: preview.hljs,
        math: preview.math,
        theme: preview.theme,
        transform: preview.transform,
        render: preview.render,
      },
      input: (value) => {
        if (typeof opts.input === 'function') opts.input(value);
      },
      after: () => {
        if (typeof opts.after === 'function') opts.after();
      },
    });
    editors.set(element, editor);
    return editor;
  }

  function editorFor(element) {
    return editors.get(element);
  }

  function destroyEditor(element) {
    const editor = editors.get(element);
    if (!editor) return;
    editors.delete(element);
    try {
      editor.destroy();
    } catch (_) { /* the editor is forgotten all the same */ }
  }

  function destroyAllEditors() {
    for (const element of Array.from(editors.keys())) destroyEditor(element);
  }

  // Vditor writes inline event handlers into two pieces of its own markup: the copy button of
  // a code block and the enlarged-image overlay. The page's policy refuses inline handlers and
  // reports each one the moment the markup is set, so they are taken out of exactly that
  // markup, and the same behaviour is bound here once for the whole document.
  // Text, not a parse: parsing the markup anywhere in the page already creates the handlers,
  // and with them the policy's reports. Vditor writes these attributes in double quotes.
  const INLINE_HANDLER_ATTRIBUTE = /\s+on[a-z]+\s*=\s*("[^"]*"|'[^']*')/gi;

  function withoutInlineHandlers(html) {
    return html.replace(INLINE_HANDLER_ATTRIBUTE, '');
  }

  function guardVditorMarkup() {
    const innerHtml = Object.getOwnPropertyDescriptor(Element.prototype, 'innerHTML');
    Object.defineProperty(HTMLDivElement.prototype, 'innerHTML', {
      configurable: true,
      enumerable: innerHtml.enumerable,
      get() {
        return innerHtml.get.call(this);
      },
      set(value) {
        const guarded = this.className === 'vditor-copy' ? withoutInlineHandlers(String(value)) : value;
        innerHtml.set.call(this, guarded);
      },
    });
    const insertAdjacentHtml = Element.prototype.insertAdjacentHTML;
    Object.defineProperty(HTMLBodyElement.prototype, 'insertAdjacentHTML', {
      configurable: true,
      writable: true,
      value(position, text) {
        const markup = String(text);
        const guarded = markup.includes('vditor-img__bar') ? withoutInlineHandlers(markup) : markup;
        return insertAdjacentHtml.call(this, position, guarded);
      },
    });
  }

  function i18nText(key, fallback) {
    const texts = scope.VditorI18n;
    return (texts && texts[key]) || fallback;
  }

  function copyButtonOf(event) {
    const target = event.target instanceof scope.Element ? event.target : null;
    const button = target && target.closest('.vditor-copy > span');
    return button && button.previousElementSibling instanceof scope.HTMLTextAreaElement ? button : null;
  }

  function copyCode(event) {
    const button = copyButtonOf(event);
    if (!button) return;
    event.stopPropagation();
    const source = button.previousElementSibling;
    source.select();
    document.execCommand('copy');
    button.setAttribute('aria-label', i18nText('copied', '已复制'));
    source.blur();
  }

  function resetCopyLabel(event) {
    const button = copyButtonOf(event);
    if (button) button.setAttribute('aria-label', i18nText('copy', '复制'));
  }

  // The overlay closes on its close button and on the image area; the rotate button keeps
  // Vditor's own listener.
  function closeImageOverlay(event) {
    const target = event.target instanceof scope.Element ? event.target : null;
    const overlay = target && target.closest('.vditor-img');
    if (!overlay) return;
    const button = target.closest('.vditor-img__btn');
    const closes = button ? !button.hasAttribute('data-deg') : Boolean(target.closest('.vditor-img__img'));
    if (!closes) return;
    event.stopPropagation();
    overlay.remove();
    document.body.style.overflow = '';
  }

  if (typeof document !== 'undefined') {
    guardVditorMarkup();
    document.addEventListener('click', closeImageOverlay, true);
    document.addEventListener('click', copyCode, true);
    document.addEventListener('mouseover', resetCopyLabel, true);
  }

  // Vditor's content and code themes are style sheets of the whole page, set when a preview is
  // drawn: after a switch of the page's theme the previews already on screen (a notice being
  // read) kept the other theme's text colours, dark on dark. They follow at once now, and so
  // do open editors.
  function followPageTheme() {
    const vditor = vditorGlobal();
    if (!vditor || typeof document === 'undefined') return;
    const options = previewOptions({});
    if (document.getElementById('vditorContentTheme')) vditor.setContentTheme(options.theme.current, options.theme.path);
    if (document.getElementById('vditorHljsStyle')) vditor.setCodeTheme(options.hljs.style, options.cdn);
    for (const editor of editors.values()) {
      try {
        editor.setTheme(options.theme.current === 'dark' ? 'dark' : 'classic', options.theme.current, options.hljs.style,
          options.theme.path);
      } catch (_) { /* an editor being torn down keeps its theme */ }
    }
  }

  scope.MorvekVditor = Object.freeze({
    FULL_TOOLBAR,
    destroyAllEditors,
    destroyEditor,
    editorFor,
    followPageTheme,
    mountEditor,
    mountQueued,
    placeholder,
    prepareEngine,
    releaseEngine,
    renderPreview,
  });
})(typeof window !== 'undefined' ? window : globalThis);
