// The reader's document pane: the open document rendered with its local pictures and links
// that open in the browser. A big document is cut into pieces of whole blocks and drawn where
// it is read, a few pieces at a time, so that the page keeps answering and every place of it can
// be reached at once; a piece that cannot be cut at a block boundary is shown as plain text with
// one note.
(function (scope) {
  'use strict';

  const parts = scope.MorvekMarkdownReaderParts;
  const { constants, state, runtime, escapeHtml, errorText, callHost, vditor, finalName } = parts;

  // Above this many characters a document is drawn in steps; each step renders about
  // STEP_CHARACTERS of whole blocks: the renderer takes whole seconds for a few hundred
  // thousand characters, so a step is kept to a few thousand. A block that runs on past HARD_STEP_CHARACTERS is cut
  // at a line (a code block is closed and opened again around the cut); a single line
  // longer than that cannot be cut as Markdown and is shown as plain text.
  const STEPPED_DRAW_CHARACTERS = 64 * 1024;
  const STEP_CHARACTERS = 4 * 1024;
  const HARD_STEP_CHARACTERS = 16 * 1024;
  const PLAIN_PIECE_CHARACTERS = 32 * 1024;
  // The built-in editor renders the whole text at once; past this size it would hold the
  // page for many seconds, so the reader says so instead of opening it.
  const EDITOR_LIMIT_CHARACTERS = 500000;
  const EDITOR_LIMIT_TEXT = '这篇文档较大（超过 50 万字），内置编辑器无法流畅打开。请用其他编辑器修改，保存后在这里重新打开。';
  // A document's read mostly answers within a frame. Until this long has passed the pane keeps
  // what it shows, marked busy: a quick read then draws its document at once, without a frame
  // of "正在读取文档…" that only flickers and, in the window, costs as much to draw as the
  // document itself.
  const LOADING_SHOWN_AFTER_MS = 200;

  const RENDER_OPTIONS = Object.freeze({
    imageAttribute: 'data-md-image-src',
    imageClass: 'markdown-reader-image',
    externalLinkAttribute: 'data-md-external-link',
    allowImageSource: () => true,
  });

  function documentTooBigToEdit(content) {
    return asText(content).length > EDITOR_LIMIT_CHARACTERS;
  }

  function treeToggleMarkup() {
    return `<button type="button" class="btn-text md-tree-toggle" data-md-action="toggle-tree"${parts.readingAttribute()}` +
      ` aria-expanded="${state.treeCollapsed ? 'false' : 'true'}">${state.treeCollapsed ? '展开目录' : '收起目录'}</button>`;
  }

  function titleMarkup() {
    const reader = state.reader;
    return `<span class="md-document-title" title="${escapeHtml(reader.path)}">${escapeHtml(reader.title || finalName(reader.path))}</span>`;
  }

  function conflictMarkup() {
    const conflict = runtime.saveConflict;
    if (!conflict || conflict.path !== state.reader.path) return '';
    return '<div class="md-save-conflict" role="alertdialog" aria-labelledby="md-save-conflict-text">' +
      '<p id="md-save-conflict-text">磁盘上的文件在打开后被其他程序修改过。要保留哪一份？</p>' +
      '<span class="md-save-conflict-actions">' +
      '<button type="button" class="btn-primary" data-md-action="conflict-keep" title="用编辑器中的内容覆盖磁盘上的文件">保留我的修改</button>' +
      '<button type="button" class="btn-secondary" data-md-action="conflict-reload" title="放弃本次编辑，显示磁盘上的内容">载入磁盘上的版本</button>' +
      '</span></div>';
  }

  function errorLineMarkup() {
    const error = state.reader.error;
    return error ? `<p class="md-document-error" role="alert">${escapeHtml(error)}</p>` : '';
  }

  function documentPaneMarkup() {
    const reader = state.reader;
    const toggle = treeToggleMarkup();
    if (reader.editing) {
      const saving = reader.saveStatus === 'saving';
      return '<section class="md-document-pane is-editing" data-md-document-pane>' +
        `<div class="md-document-bar" role="toolbar" aria-label="编辑操作">${toggle}${titleMarkup()}` +
        '<span class="md-document-bar-actions">' +
        '<button type="button" class="btn-secondary" data-md-action="cancel-edit" title="放弃本次编辑">取消</button>' +
        `<button type="button" class="btn-primary" data-md-action="save" title="保存当前 Markdown 文档"${saving ? ' disabled aria-busy="true"' : ''}>${saving ? '保存中…' : '保存'}</button>` +
        '</span></div>' + conflictMarkup() + errorLineMarkup() +
        '<div class="md-editor-area" role="region" aria-label="Markdown 编辑器" data-md-editor></div></section>';
    }
    if (!reader.path) {
      return `<section class="md-document-pane" data-md-document-pane><div class="md-document-bar">${toggle}</div>` +
        '<div class="md-document-empty"><h3>选择左侧 Markdown 文件</h3><p>点击文件后在这里查看正文。</p></div></section>';
    }
    const bar = `<div class="md-document-bar">${toggle}${titleMarkup()}`;
    if (reader.status === 'loading') {
      return `<section class="md-document-pane" data-md-document-pane aria-busy="true">${bar}</div>` +
        '<div class="md-document-empty"><p>正在读取文档…</p></div></section>';
    }
    if (!reader.content) {
      return `<section class="md-document-pane" data-md-document-pane>${bar}</div>` +
        '<div class="md-document-empty"><h3>这个文档暂时没有内容</h3><p>点击“编辑”可以开始写入 Markdown。</p>' +
        '<button type="button" class="btn-primary" data-md-action="edit">编辑文档</button></div></section>';
    }
    const adapter = vditor();
    let body;
    if (!adapter || !scope.Vditor) {
      body = '<div class="md-document-empty md-render-failed" role="alert"><h3>Markdown 渲染失败</h3><p>Vditor 渲染器尚未加载。</p></div>';
    } else if (reader.content.length > STEPPED_DRAW_CHARACTERS) {
      body = '<div class="md-document-steps" data-md-steps></div>';
    } else {
      body = adapter.placeholder(reader.content, RENDER_OPTIONS);
    }
    return `<section class="md-document-pane" data-md-document-pane>${bar}` +
      '<span class="md-document-bar-actions"><button type="button" class="btn-text md-edit-button" data-md-action="edit"' +
      ' aria-label="编辑本文" title="编辑本文"><span aria-hidden="true">✎</span>编辑</button></span></div>' +
      errorLineMarkup() +
      `<article class="md-document-article" data-md-article>${body}</article></section>`;
  }

  // What the pane shows; a redraw of the reader that leaves it unchanged leaves the pane
  // (its rendering, its pictures, its editor) alone.
  function paneKey() {
    const reader = state.reader;
    return [reader.path, reader.status, reader.editing, reader.saveStatus, reader.error,
      runtime.saveConflict ? runtime.saveConflict.path : ''].join('\u0000');
  }

  // Whether the pane keeps showing `old` while the document of `key` is read. An editor is
  // never kept: leaving it has already taken it out of the pane.
  function heldWhileLoading(view, old, key, force) {
    if (force || state.reader.status !== 'loading' || !old || old.classList.contains('is-editing')) return false;
    if (view.held && view.held.key === key) return !view.held.over;
    if (view.held) clearTimeout(view.held.timer);
    const held = { key, over: false, timer: 0 };
    held.timer = setTimeout(() => {
      held.over = true;
      if (view.held === held && view.layout.isConnected) drawDocumentPane(view, false);
    }, LOADING_SHOWN_AFTER_MS);
    view.held = held;
    old.setAttribute('aria-busy', 'true');
    return true;
  }

  function drawDocumentPane(view, force) {
    const reader = state.reader;
    const key = paneKey();
    const old = view.layout.querySelector('[data-md-document-pane]');
    const unchanged = !force && old && view.paneKey === key && view.paneContent === reader.content;
    if (!unchanged && heldWhileLoading(view, old, key, force)) return;
    if (view.held) {
      clearTimeout(view.held.timer);
      view.held = null;
      // The same document read again: the pane it kept is the pane to show.
      if (unchanged) old.removeAttribute('aria-busy');
    }
    if (unchanged) return;
    const samePathShown = view.panePath === reader.path;
    const oldArticle = old && old.querySelector('[data-md-article]');
    const articleScroll = oldArticle && samePathShown ? oldArticle.scrollTop : 0;
    parts.removeEditorIfIn(view.layout);
    const holder = document.createElement('div');
    holder.innerHTML = documentPaneMarkup();
    const pane = holder.firstChild;
    if (old) old.replaceWith(pane);
    else view.layout.appendChild(pane);
    view.paneKey = key;
    view.paneContent = reader.content;
    view.panePath = reader.path;
    if (reader.editing) parts.mountEditorIn(pane);
    const article = pane.querySelector('[data-md-article]');
    if (article && articleScroll) article.scrollTop = articleScroll;
    const adapter = vditor();
    if (!adapter || !reader.path || !article) return;
    const documentPath = reader.path;
    const steps = article.querySelector('[data-md-steps]');
    if (steps) {
      drawInSteps(article, steps, reader.content, documentPath, articleScroll);
      return;
    }
    adapter.mountQueued(article).then(() => {
      if (articleScroll) article.scrollTop = articleScroll;
      return loadRenderedPictures(article, documentPath);
    });
  }

  // ---- Drawing in steps ---------------------------------------------------------------------

  const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;

  // Whether a line that begins with this character is plain text to the cutter: not blank,
  // and opening or closing no code or math block. Most lines of a document are, and need no
  // copy of their own.
  function ordinaryLineStart(code) {
    if (code <= 0x20 || code === 0x60 || code === 0x7e || code === 0x24 || code === 0xa0 || code === 0xfeff) return false;
    if (code < 0x1680) return true;
    return !(code === 0x1680 || (code >= 0x2000 && code <= 0x200a) || code === 0x2028 || code === 0x2029 ||
      code === 0x202f || code === 0x205f || code === 0x3000);
  }

  // Cuts Markdown into pieces of whole blocks: each piece ends at a blank line outside a
  // code or math block once it holds `target` characters; one that finds no such line by
  // `hard` characters is cut at a line end (a code block is closed before the cut and
  // opened again after it); a line longer than `hard` is a plain-text piece of its own.
  function* markdownPieces(source, target = STEP_CHARACTERS, hard = HARD_STEP_CHARACTERS) {
    let start = 0;
    let position = 0;
    let fence = null;
    let math = false;
    let reopen = '';
    const length = source.length;
    while (position < length) {
      let end = source.indexOf('\n', position);
      end = end < 0 ? length : end + 1;
      if (end - position > hard) {
        if (position > start) yield { markdown: reopen + source.slice(start, position) + (fence ? `${fence}\n` : '') };
        yield { plain: source.slice(position, end) };
        reopen = fence ? `${fence}\n` : '';
        start = end;
        position = end;
        continue;
      }
      let blank = false;
      if (!ordinaryLineStart(source.charCodeAt(position))) {
        const line = source.slice(position, end);
        const trimmed = line.trim();
        blank = trimmed === '';
        if (fence) {
          if (trimmed.startsWith(fence[0]) && trimmed.length >= fence.length && /^(`+|~+)$/.test(trimmed)) fence = null;
        } else if (math) {
          if (trimmed === '$$') math = false;
        } else {
          const opening = FENCE_OPEN.exec(line);
          if (opening) fence = opening[1];
          else if (trimmed === '$$') math = true;
        }
      }
      position = end;
      const size = position - start;
      if (!fence && !math && blank && size >= target) {
        yield { markdown: reopen + source.slice(start, position) };
        reopen = '';
        start = position;
      } else if (size >= hard) {
        if (fence) {
          const feed = source.charCodeAt(position - 1) === 10 ? '' : '\n';
          yield { markdown: `${reopen}${source.slice(start, position)}${feed}${fence}\n` };
          reopen = `${fence}\n`;
        } else {
          yield { markdown: reopen + source.slice(start, position) };
          reopen = '';
        }
        start = position;
      }
    }
    if (position > start) yield { markdown: reopen + source.slice(start, position) };
  }

  // Plain text in parts small enough to draw one at a time.
  function plainParts(value) {
    const result = [];
    let at = 0;
    while (at < value.length) {
      let end = Math.min(value.length, at + PLAIN_PIECE_CHARACTERS);
      // Never split a surrogate pair.
      if (end < value.length && /[\uD800-\uDBFF]/.test(value[end - 1])) end -= 1;
      result.push(value.slice(at, end));
      at = end;
    }
    return result;
  }

  // A big document gets a slot for every piece as soon as the piece is cut (the cutting runs
  // in slices of a few milliseconds). A slot not drawn stands in with a height estimated from
  // its length, and the part not yet cut with one for the rest, so the scroll bar spans the
  // whole document from the start and End or a drag of the bar lands anywhere in it. Only the
  // pieces in and near the view are drawn; drawn pieces far from it are emptied again, keeping
  // their height, so a long read holds a few screens of rendered markup, not the document.
  const CUT_SLICE_MS = 10;
  const DRAWN_MARGIN_SCREENS = 1;
  const KEPT_MARGIN_SCREENS = 3;
  const MOST_DRAWN_PIECES = 24;
  // Until this much Markdown of the document has been drawn and measured.
  const FIRST_PIXELS_PER_CHARACTER = 0.6;
  const CALIBRATION_CHARACTERS = 2048;

  function drawInSteps(article, steps, content, documentPath, articleScroll) {
    const adapter = vditor();
    const pieces = [];
    const drawn = new Set();
    const cutter = markdownPieces(content);
    const rest = document.createElement('div');
    rest.className = 'md-document-steps-end';
    rest.setAttribute('aria-hidden', 'true');
    steps.appendChild(rest);
    let cutCharacters = 0;
    let cutDone = false;
    let perCharacter = FIRST_PIXELS_PER_CHARACTER;
    let calibrated = false;
    let measuredCharacters = 0;
    let measuredHeight = 0;
    let noted = false;
    let drawing = false;
    let scheduled = 0;
    let restoreScroll = articleScroll;

    // Not rounded: the slots of a cut part add up to the estimate it had as the part not yet
    // cut, so a view at the end stays there while the document is cut.
    const estimate = (characters) => Math.max(1, characters * perCharacter).toFixed(2);

    function addSlot(value, plain, into) {
      const slot = document.createElement('div');
      slot.className = `${plain ? 'md-document-plain' : 'md-document-step'} is-sized`;
      slot.style.height = `${estimate(value.length)}px`;
      into.appendChild(slot);
      pieces.push({ slot, plain, value, index: pieces.length });
    }

    function cutSlice() {
      if (!article.isConnected) return;
      const until = performance.now() + CUT_SLICE_MS;
      const batch = document.createDocumentFragment();
      while (performance.now() < until) {
        const next = cutter.next();
        if (next.done) {
          cutDone = true;
          break;
        }
        const piece = next.value;
        if (piece.plain !== undefined) {
          for (const value of plainParts(piece.plain)) addSlot(value, true, batch);
          cutCharacters += piece.plain.length;
        } else {
          addSlot(piece.markdown, false, batch);
          cutCharacters += piece.markdown.length;
        }
      }
      const anchor = viewAnchor();
      rest.before(batch);
      sizeRest();
      keepAnchor(anchor);
      schedule();
      if (!cutDone) setTimeout(cutSlice, 0);
    }

    function sizeRest() {
      if (cutDone) rest.style.height = '0px';
      else rest.style.height = `${estimate(Math.max(0, content.length - cutCharacters))}px`;
    }

    function schedule() {
      if (scheduled || drawing) return;
      scheduled = requestAnimationFrame(() => {
        scheduled = 0;
        update();
      });
    }

    // The first piece at or below `offset` pixels into the steps, by the slots' own positions.
    function pieceAt(offset) {
      let low = 0;
      let high = pieces.length - 1;
      if (high < 0) return -1;
      while (low < high) {
        const middle = (low + high + 1) >> 1;
        if (pieces[middle].slot.offsetTop <= offset) low = middle;
        else high = middle - 1;
      }
      return low;
    }

    function stepsOrigin() {
      return steps.getBoundingClientRect().top - article.getBoundingClientRect().top + article.scrollTop;
    }

    // Where the view is, to be kept while heights above it change: the piece at its top and
    // how far into it the view begins; or the end, when the view is there (End, say).
    function viewAnchor() {
      const screen = article.clientHeight;
      if (article.scrollTop > 0 && article.scrollTop + screen >= article.scrollHeight - 2) return { atEnd: true };
      const origin = stepsOrigin();
      const index = pieceAt(article.scrollTop - origin);
      if (index < 0) return null;
      const slot = pieces[index].slot;
      return { slot, within: article.scrollTop - origin - slot.offsetTop };
    }

    function keepAnchor(anchor) {
      if (!anchor) return;
      if (anchor.atEnd) {
        article.scrollTop = article.scrollHeight;
        return;
      }
      const wanted = stepsOrigin() + anchor.slot.offsetTop + anchor.within;
      if (Math.abs(article.scrollTop - wanted) >= 1) article.scrollTop = wanted;
    }

    // The pieces that the view needs drawn, the nearest first, and those to empty again.
    function plan() {
      const screen = article.clientHeight || 600;
      const top = article.scrollTop - stepsOrigin();
      const first = pieceAt(top - screen * DRAWN_MARGIN_SCREENS);
      const last = pieceAt(top + screen * (1 + DRAWN_MARGIN_SCREENS));
      const inView = pieceAt(top);
      const wanted = [];
      if (first >= 0) {
        for (let index = inView; index <= last; index += 1) if (!drawn.has(pieces[index])) wanted.push(pieces[index]);
        for (let index = inView - 1; index >= first; index -= 1) if (!drawn.has(pieces[index])) wanted.push(pieces[index]);
      }
      const keptFirst = pieceAt(top - screen * KEPT_MARGIN_SCREENS);
      const keptLast = pieceAt(top + screen * (1 + KEPT_MARGIN_SCREENS));
      const away = Array.from(drawn).filter((piece) => piece.index < keptFirst || piece.index > keptLast);
      // Beyond the bound, the farthest from the view go first.
      const near = Array.from(drawn).filter((piece) => !away.includes(piece))
        .sort((a, b) => Math.abs(b.index - inView) - Math.abs(a.index - inView));
      while (near.length + wanted.length > MOST_DRAWN_PIECES && near.length > 0) away.push(near.shift());
      return { wanted, away };
    }

    function empty(list) {
      if (list.length === 0) return;
      const heights = list.map((piece) => piece.slot.offsetHeight);
      const anchor = viewAnchor();
      list.forEach((piece, at) => {
        piece.slot.style.height = `${heights[at]}px`;
        piece.slot.classList.add('is-sized');
        piece.slot.textContent = '';
        drawn.delete(piece);
      });
      keepAnchor(anchor);
    }

    async function draw(piece) {
      drawn.add(piece);
      // Clipped while it is drawn, so that what it holds before it is measured moves neither
      // the scroll range nor the view.
      piece.slot.classList.add('is-drawing');
      if (piece.plain) {
        piece.slot.textContent = piece.value;
      } else {
        piece.slot.innerHTML = adapter.placeholder(piece.value, RENDER_OPTIONS);
        await adapter.mountQueued(piece.slot);
        if (!article.isConnected) return;
      }
      const anchor = viewAnchor();
      piece.slot.style.height = '';
      piece.slot.classList.remove('is-sized', 'is-drawing');
      if (!calibrated && !piece.plain) {
        measuredCharacters += piece.value.length;
        measuredHeight += piece.slot.offsetHeight;
      }
      if (!calibrated && measuredCharacters >= CALIBRATION_CHARACTERS) {
        // The first pieces drawn tell how tall a character of this document is in this pane;
        // the slots not drawn, all near or below the view at this point, take it as their
        // estimate.
        calibrated = true;
        perCharacter = measuredHeight / measuredCharacters;
        for (const other of pieces) {
          if (!drawn.has(other)) other.slot.style.height = `${estimate(other.value.length)}px`;
        }
        sizeRest();
      }
      keepAnchor(anchor);
      if (!piece.plain) loadRenderedPictures(piece.slot, documentPath);
    }

    async function update() {
      if (!article.isConnected) return;
      drawing = true;
      try {
        for (;;) {
          const { wanted, away } = plan();
          empty(away);
          if (wanted.length === 0) break;
          await draw(wanted[0]);
          if (!article.isConnected) return;
          if (restoreScroll && (calibrated || cutDone)) {
            article.scrollTop = restoreScroll;
            restoreScroll = 0;
          }
          await nextTask();
          if (!article.isConnected) return;
        }
      } finally {
        drawing = false;
      }
      if (cutDone && !noted && pieces.some((piece) => piece.plain)) {
        noted = true;
        const anchor = viewAnchor();
        const note = document.createElement('p');
        note.className = 'md-document-steps-note';
        note.setAttribute('role', 'status');
        note.setAttribute('data-md-steps-note', '');
        note.textContent = '文档中有过长的段落，无法按 Markdown 显示，这部分以纯文本显示。';
        steps.before(note);
        keepAnchor(anchor);
      }
    }

    article.addEventListener('scroll', schedule, { passive: true });
    if (typeof scope.ResizeObserver === 'function') {
      // A wider or narrower pane moves what is in view; the plan is made again.
      const resizes = new scope.ResizeObserver(() => {
        if (!article.isConnected) resizes.disconnect();
        else schedule();
      });
      resizes.observe(article);
    }
    cutSlice();
  }

  function nextTask() {
    return new Promise((resolve) => setTimeout(resolve, 0));
  }

  // ---- Pictures and links of a rendered document --------------------------------------------

  function fallbackBox(image, message) {
    if (!image.isConnected) return;
    const box = document.createElement('div');
    box.className = 'markdown-reader-image-fallback';
    box.setAttribute('role', 'note');
    box.textContent = message || '图片暂时无法加载';
    image.replaceWith(box);
  }

  function pictureSource(image) {
    return (image.getAttribute('data-md-image-src') || '').trim();
  }

  function readDocumentPicture(documentPath, source) {
    let decoded;
    try {
      decoded = decodeURIComponent(source);
    } catch (error) {
      return Promise.resolve({ error: errorText(error, '图片读取失败') });
    }
    return callHost('readMarkdownAsset', documentPath, decoded).then((answer) =>
      (answer && answer.success && answer.dataUrl ? answer : { error: (answer && answer.error) || '图片读取失败' }),
    (error) => ({ error: errorText(error, '图片读取失败') }));
  }

  // A data URL of a picture is shown as it is and what the reader does not read is said in its
  // place, at once; every other path is read beside the document, all of a drawing's at once.
  function loadRenderedPictures(container, documentPath) {
    const read = [];
    for (const image of container.querySelectorAll('[data-md-image-src]')) {
      const source = pictureSource(image);
      if (constants.IMAGE_DATA_PREFIX.test(source)) {
        image.setAttribute('src', source);
        image.removeAttribute('data-md-image-src');
      } else if (!source) {
        fallbackBox(image, '图片没有路径');
      } else if (constants.REMOTE_SOURCE.test(source) || /^data:/i.test(source)) {
        fallbackBox(image, '远程图片暂未加载');
      } else {
        read.push(image);
      }
    }
    return loadMarkdownImages(read, {
      sourceOf: pictureSource,
      read: (source) => readDocumentPicture(documentPath, source),
      shown: (image, dataUrl) => {
        if (!image.isConnected) return;
        image.setAttribute('src', dataUrl);
        image.removeAttribute('data-md-image-src');
      },
      failed: (image, failure) => fallbackBox(image, failure.error),
    });
  }

  function openExternalLink(link) {
    const address = link.getAttribute('href') || '';
    if (!address) return;
    callHost('openExternal', address).catch(() => {});
  }

  Object.assign(parts, {
    EDITOR_LIMIT_TEXT,
    documentTooBigToEdit,
    documentPaneMarkup,
    conflictMarkup,
    paneKey,
    drawDocumentPane,
    markdownPieces,
    loadRenderedPictures,
    openExternalLink,
  });
})(typeof window !== 'undefined' ? window : globalThis);
