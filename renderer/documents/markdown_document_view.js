// The reader's document pane: the open document rendered with its local pictures and links
// that open in the browser. A big document is drawn in steps, one slice of its blocks per
// task, so that the page keeps answering while the rest is drawn below what the user reads;
// a piece that cannot be cut at a block boundary is shown as plain text with one note.
(function (scope) {
  'use strict';

  const parts = scope.MorvekMarkdownReaderParts;
  const { constants, state, runtime, escapeHtml, text, errorText, callHost, vditor, finalName } = parts;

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
    return text(content).length > EDITOR_LIMIT_CHARACTERS;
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
      body = '<p class="md-document-steps-note" role="status" data-md-steps-note>文档较大，分段显示：向下滚动时继续显示后面的内容。</p>' +
        '<div class="md-document-steps" data-md-steps></div>';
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
      const line = source.slice(position, end);
      const trimmed = line.trim();
      if (fence) {
        if (trimmed.startsWith(fence[0]) && trimmed.length >= fence.length && /^(`+|~+)$/.test(trimmed)) fence = null;
      } else if (math) {
        if (trimmed === '$$') math = false;
      } else {
        const opening = FENCE_OPEN.exec(line);
        if (opening) fence = opening[1];
        else if (trimmed === '$$') math = true;
      }
      position = end;
      const size = position - start;
      if (!fence && !math && trimmed === '' && size >= target) {
        yield { markdown: reopen + source.slice(start, position) };
        reopen = '';
        start = position;
      } else if (size >= hard) {
        if (fence) {
          yield { markdown: `${reopen}${source.slice(start, position)}${line.endsWith('\n') ? '' : '\n'}${fence}\n` };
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

  function plainPieceElements(value) {
    const elements = [];
    let at = 0;
    while (at < value.length) {
      let end = Math.min(value.length, at + PLAIN_PIECE_CHARACTERS);
      // Never split a surrogate pair.
      if (end < value.length && /[\uD800-\uDBFF]/.test(value[end - 1])) end -= 1;
      const element = document.createElement('div');
      element.className = 'md-document-plain';
      element.textContent = value.slice(at, end);
      elements.push(element);
      at = end;
    }
    return elements;
  }

  function nextTask() {
    return new Promise((resolve) => setTimeout(resolve, 0));
  }

  // Steps are drawn while the end of what is drawn lies within two screens below the view;
  // further down the document waits until the user scrolls towards it, so that a 20 MB
  // document costs what is read, not the whole of it at once.
  async function drawInSteps(article, steps, content, documentPath, articleScroll) {
    const adapter = vditor();
    const note = article.querySelector('[data-md-steps-note]');
    const end = document.createElement('div');
    end.className = 'md-document-steps-end';
    end.setAttribute('aria-hidden', 'true');
    steps.after(end);
    let near = true;
    let resume = null;
    const observer = typeof scope.IntersectionObserver === 'function'
      ? new scope.IntersectionObserver((entries) => {
        near = entries.some((entry) => entry.isIntersecting);
        if (near && resume) {
          const next = resume;
          resume = null;
          next();
        }
      }, { root: article, rootMargin: '0px 0px 200% 0px' })
      : null;
    if (observer) observer.observe(end);
    let plainShown = false;
    try {
      for (const piece of markdownPieces(content)) {
        if (!article.isConnected) return;
        if (observer && !near) {
          await new Promise((resolve) => { resume = resolve; });
          if (!article.isConnected) return;
        }
        if (piece.plain !== undefined) {
          for (const element of plainPieceElements(piece.plain)) steps.appendChild(element);
          plainShown = true;
        } else {
          const step = document.createElement('div');
          step.className = 'md-document-step';
          step.innerHTML = adapter.placeholder(piece.markdown, RENDER_OPTIONS);
          steps.appendChild(step);
          await adapter.mountQueued(step);
          if (!article.isConnected) return;
          loadRenderedPictures(step, documentPath);
          if (articleScroll && article.scrollTop < articleScroll) article.scrollTop = articleScroll;
        }
        await nextTask();
      }
    } finally {
      if (observer) observer.disconnect();
    }
    if (!article.isConnected) return;
    end.remove();
    if (note) {
      if (plainShown) note.textContent = '文档中有过长的段落，无法按 Markdown 显示，这部分以纯文本显示。';
      else note.remove();
    }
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

  function loadRenderedPictures(container, documentPath) {
    const images = Array.from(container.querySelectorAll('[data-md-image-src]'));
    return Promise.all(images.map((image) => {
      const source = (image.getAttribute('data-md-image-src') || '').trim();
      if (constants.IMAGE_DATA_PREFIX.test(source)) {
        image.setAttribute('src', source);
        image.removeAttribute('data-md-image-src');
        return undefined;
      }
      if (!source) return fallbackBox(image, '图片没有路径');
      if (constants.REMOTE_SOURCE.test(source) || /^data:/i.test(source)) return fallbackBox(image, '远程图片暂未加载');
      let decoded;
      try {
        decoded = decodeURIComponent(source);
      } catch (error) {
        return fallbackBox(image, errorText(error, '图片读取失败'));
      }
      return callHost('readMarkdownAsset', documentPath, decoded).then((answer) => {
        if (!image.isConnected) return;
        if (answer && answer.success && answer.dataUrl) {
          image.setAttribute('src', answer.dataUrl);
          image.removeAttribute('data-md-image-src');
        } else {
          fallbackBox(image, (answer && answer.error) || '图片读取失败');
        }
      }, (error) => fallbackBox(image, errorText(error, '图片读取失败')));
    })).then(() => undefined);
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
