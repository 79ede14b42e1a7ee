// The side dock beside the main view ("Markdown 工作区"): it shows the reader when a document
// or folder opens while the reader's own view is not shown, or a preview that follows the
// newest document of an output folder every 900 ms.
(function (scope) {
  'use strict';

  const parts = scope.MorvekMarkdownReaderParts;
  const { constants, state, runtime, escapeHtml, errorText, callHost, vditor, finalName, compareNames } = parts;

  function previewMarkup() {
    const preview = state.preview;
    if (preview.status === 'ready' && preview.content) {
      const adapter = vditor();
      const body = adapter && scope.Vditor
        ? adapter.placeholder(preview.content, {
          imageAttribute: 'data-md-image-src',
          imageClass: 'markdown-reader-image',
          externalLinkAttribute: 'data-md-external-link',
        })
        : '<div class="md-preview-empty" role="alert"><p class="view-kicker">实时预览</p><h3>预览渲染失败</h3><p>Vditor 渲染器尚未加载。</p></div>';
      return '<section class="md-preview"><div class="md-preview-bar">' +
        `<strong>${escapeHtml(preview.title || '导出中的 Markdown')}</strong>` +
        `<span>实时预览 · ${escapeHtml(preview.currentPath || '正在等待输出文件')}</span>` +
        `<span>${preview.fileCount ? `已发现 ${preview.fileCount} 个文件` : '正在读取输出目录'}</span></div>` +
        `<article class="md-document-article" data-md-preview-article>${body}</article></section>`;
    }
    const heading = preview.status === 'error' ? '预览读取失败' : '导出时查看 Markdown';
    const message = preview.error || (preview.status === 'waiting'
      ? '正在等待输出目录和第一个 Markdown 文件。' : '开始一次导出后，正在生成的 Markdown 会显示在这里。');
    return '<section class="md-preview-empty"><p class="view-kicker">实时预览</p>' +
      `<h3>${escapeHtml(heading)}</h3><p>${escapeHtml(message)}</p>` +
      (preview.fileCount ? `<p class="md-preview-hint">已发现 ${preview.fileCount} 个 Markdown 文件，正在等待文件内容更新。</p>` : '') +
      '<p class="md-preview-hint">导出任务开始后，这里会跟随输出目录更新当前 Markdown。</p></section>';
  }

  function dockFrameMarkup() {
    return '<div class="markdown-dock-resizer" role="separator" aria-orientation="vertical" tabindex="0"' +
      ` aria-label="调整 Markdown 面板宽度" aria-valuemin="${constants.MIN_DOCK_WIDTH}" aria-valuemax="${constants.MAX_DOCK_WIDTH}"` +
      ` aria-valuenow="${state.dock.width}" data-dock-resizer></div>` +
      '<div class="markdown-dock-head"><div><span class="markdown-dock-kicker">文档工具</span>' +
      '<strong class="markdown-dock-title">Markdown 工作区</strong></div>' +
      '<button type="button" class="btn-text" data-dock-action="close" aria-label="收起 Markdown 面板">收起</button></div>' +
      '<div class="markdown-dock-tabs" role="tablist" aria-label="Markdown 工具">' +
      '<button type="button" role="tab" class="markdown-dock-tab" data-dock-tab="preview">实时预览</button></div>' +
      '<div id="markdown-dock-body" class="markdown-dock-body" role="tabpanel"></div>';
  }

  function drawPreviewInto(target) {
    parts.forgetView(target);
    target.innerHTML = previewMarkup();
    const adapter = vditor();
    if (adapter && state.preview.currentPath) {
      const documentPath = state.preview.currentPath;
      return adapter.mountQueued(target).then(() => parts.loadRenderedPictures(target, documentPath));
    }
    return Promise.resolve();
  }

  function drawDock() {
    const dock = runtime.dockElement;
    if (!dock) return;
    dock.hidden = !state.dock.open;
    if (document.body) document.body.classList.toggle('markdown-dock-open', state.dock.open);
    document.documentElement.style.setProperty('--markdown-dock-width', `${state.dock.width}px`);
    const resizer = dock.querySelector('[data-dock-resizer]');
    if (resizer) resizer.setAttribute('aria-valuenow', String(state.dock.width));
    for (const tab of dock.querySelectorAll('[data-dock-tab]')) {
      const current = tab.getAttribute('data-dock-tab') === state.dock.tab;
      tab.hidden = !(state.dock.open && current);
      tab.setAttribute('aria-selected', current ? 'true' : 'false');
    }
    const body = dock.querySelector('#markdown-dock-body');
    if (!body) return;
    if (!state.dock.open) {
      if (body.firstChild) {
        parts.removeEditorIfIn(body);
        parts.forgetView(body);
        body.innerHTML = '';
      }
      return;
    }
    const nearEnd = body.scrollHeight - body.scrollTop - body.clientHeight <= constants.DOCK_END_STICK_PX;
    const offset = body.scrollTop;
    const settle = () => { body.scrollTop = nearEnd ? body.scrollHeight : offset; };
    if (state.dock.tab === 'preview') {
      parts.removeEditorIfIn(body);
      drawPreviewInto(body).then(settle);
    } else if (!parts.readerPageShown()) {
      parts.drawReaderInto(body);
    }
    settle();
  }

  function openDock(tab) {
    state.dock.open = true;
    state.dock.tab = tab === 'preview' ? 'preview' : 'reader';
    parts.saveDockSettings();
    drawDock();
  }

  function close() {
    state.dock.open = false;
    stopPreview();
    drawDock();
  }

  function stopPreview() {
    if (runtime.previewTimer) clearInterval(runtime.previewTimer);
    runtime.previewTimer = null;
  }

  function startPreview(options = {}) {
    const opts = options && typeof options === 'object' ? options : {};
    stopPreview();
    state.preview = parts.freshPreview({
      status: 'waiting',
      outputPath: asText(opts.outputPath).trim(),
      title: asText(opts.title) || '导出中的 Markdown',
    });
    openDock('preview');
    if (!state.preview.outputPath) return;
    runtime.previewTimer = setInterval(refreshPreview, constants.PREVIEW_INTERVAL_MS);
    refreshPreview();
  }

  function setPreview(content, options = {}) {
    const opts = options && typeof options === 'object' ? options : {};
    const value = asText(content);
    state.preview = { ...state.preview, status: value ? 'ready' : 'idle', content: value,
      title: asText(opts.title) || state.preview.title, error: asText(opts.error) };
    openDock('preview');
  }

  function previewShown() {
    return state.dock.open && state.dock.tab === 'preview';
  }

  function newestDocument(documents) {
    const collatorCompare = (a, b) => compareNames(asText(a.relativePath || a.path), asText(b.relativePath || b.path));
    return documents.slice().sort((a, b) => (Number(b.modifiedAt) || 0) - (Number(a.modifiedAt) || 0) ||
      collatorCompare(b, a))[0];
  }

  async function refreshPreview() {
    const preview = state.preview;
    if (!preview.outputPath || runtime.previewBusy) return;
    runtime.previewBusy = true;
    try {
      const answer = await callHost('listMarkdownTree', preview.outputPath);
      if (!answer || !answer.success) {
        preview.status = 'waiting';
        preview.fileCount = 0;
        if (previewShown()) drawDock();
        return;
      }
      const documents = (Array.isArray(answer.entries) ? answer.entries : [])
        .filter((entry) => entry && entry.kind === 'file' && entry.path);
      preview.fileCount = documents.length;
      if (documents.length === 0) {
        preview.status = 'waiting';
        if (previewShown()) drawDock();
        return;
      }
      const newest = newestDocument(documents);
      const read = await callHost('readMarkdownFile', newest.path);
      if (!read || !read.success) throw new Error((read && read.error) || '读取导出中的 Markdown 失败');
      const content = asText(read.content);
      const changed = preview.currentPath !== newest.path || preview.content !== content || preview.status !== 'ready';
      Object.assign(preview, {
        status: 'ready',
        error: '',
        currentPath: newest.path,
        title: asText(read.title) || finalName(newest.path),
        bytes: read.bytes !== undefined ? Number(read.bytes) : content.length,
        content,
      });
      if (changed && previewShown()) drawDock();
    } catch (error) {
      preview.status = 'error';
      preview.error = errorText(error, '读取导出中的 Markdown 失败');
      if (previewShown()) drawDock();
    } finally {
      runtime.previewBusy = false;
    }
  }

  // ---- The dock's own controls --------------------------------------------------------------

  function handleDockClick(event) {
    const target = parts.eventElement(event);
    if (!target) return;
    if (target.closest('[data-dock-action="close"]')) {
      close();
      return;
    }
    const tab = target.closest('[data-dock-tab]');
    if (tab) {
      state.dock.tab = tab.getAttribute('data-dock-tab') === 'preview' ? 'preview' : 'reader';
      parts.saveDockSettings();
      drawDock();
    }
  }

  function handleDockPointerDown(event) {
    const target = parts.eventElement(event);
    const resizer = target && target.closest('[data-dock-resizer]');
    if (!resizer) return;
    runtime.dockDrag = { pointerId: event.pointerId, startX: event.clientX, startWidth: state.dock.width, resizer };
    if (typeof resizer.setPointerCapture === 'function') {
      try { resizer.setPointerCapture(event.pointerId); } catch (_) { /* capture is a convenience */ }
    }
    resizer.classList.add('is-dragging');
    event.preventDefault();
  }

  function applyDockWidth() {
    document.documentElement.style.setProperty('--markdown-dock-width', `${state.dock.width}px`);
    const resizer = runtime.dockElement && runtime.dockElement.querySelector('[data-dock-resizer]');
    if (resizer) resizer.setAttribute('aria-valuenow', String(state.dock.width));
  }

  function handleDockPointerMove(event) {
    const drag = runtime.dockDrag;
    if (!drag || drag.pointerId !== event.pointerId) return;
    state.dock.width = parts.clampDockWidth(drag.startWidth + drag.startX - event.clientX);
    applyDockWidth();
    event.preventDefault();
  }

  function handleDockPointerUp(event) {
    const drag = runtime.dockDrag;
    if (!drag || drag.pointerId !== event.pointerId) return;
    runtime.dockDrag = null;
    drag.resizer.classList.remove('is-dragging');
    parts.saveDockSettings();
  }

  function handleDockKeydown(event) {
    const target = parts.eventElement(event);
    if (!target || !target.closest('[data-dock-resizer]')) return;
    if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
      const delta = event.key === 'ArrowLeft' ? constants.DOCK_KEY_STEP : -constants.DOCK_KEY_STEP;
      state.dock.width = parts.clampDockWidth(state.dock.width + delta);
      applyDockWidth();
      parts.saveDockSettings();
      event.preventDefault();
    } else if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      close();
    }
  }

  function bindDock(dock) {
    dock.setAttribute('aria-label', 'Markdown 文档工具');
    dock.innerHTML = dockFrameMarkup();
    dock.addEventListener('click', handleDockClick);
    dock.addEventListener('pointerdown', handleDockPointerDown);
    dock.addEventListener('pointermove', handleDockPointerMove);
    dock.addEventListener('pointerup', handleDockPointerUp);
    dock.addEventListener('pointercancel', handleDockPointerUp);
    dock.addEventListener('keydown', handleDockKeydown);
    scope.addEventListener('resize', () => {
      state.dock.width = parts.clampDockWidth(state.dock.width);
      applyDockWidth();
    });
  }

  Object.assign(parts, {
    drawDock,
    openDock,
    close,
    stopPreview,
    startPreview,
    setPreview,
    bindDock,
  });
})(typeof window !== 'undefined' ? window : globalThis);
