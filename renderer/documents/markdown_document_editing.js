// Editing the open document in place and saving it back. The editor shows local pictures as
// data URLs fetched from the host; the paths the document wrote go back into the text
// before it leaves the editor. A save first reads the file again: when another program
// changed it since the reader last read or wrote it, the user chooses which text to keep.
(function (scope) {
  'use strict';

  const parts = scope.MorvekMarkdownReaderParts;
  const { constants, state, runtime, errorText, callHost, vditor } = parts;

  // The editor shows fetched pictures as data URLs; each element remembers the source its
  // document wrote. Data URLs go back to those sources by element, in the order in which the
  // elements carrying that very data URL stand, so a picture that failed to load (still
  // written with its own path) or a picture the document itself wrote as a data URL never
  // shifts another picture's path.
  function restorePictureSources(markdown, editorElement) {
    const value = asText(markdown);
    if (!editorElement) return value;
    const bySource = new Map();
    for (const image of editorPictures(editorElement)) {
      const written = image.dataset.morvekMarkdownSource;
      const shown = image.getAttribute('src') || '';
      if (!written || image.dataset.morvekImageLoaded !== 'true' || !constants.IMAGE_DATA_PREFIX.test(shown)) continue;
      if (!bySource.has(shown)) bySource.set(shown, []);
      bySource.get(shown).push(written);
    }
    if (bySource.size === 0) return value;
    return value.replace(/\]\((data:image\/[^)\s]*)\)/gi, (match, dataUrl) => {
      const queue = bySource.get(dataUrl);
      if (!queue || queue.length === 0) return match;
      return `](${queue.shift()})`;
    });
  }

  // The path a picture of the editor was written with, without the editor's drawing prefix.
  function writtenEditorSource(image) {
    const base = constants.EDITOR_LINK_BASE;
    const source = (image.getAttribute('src') || '').trim();
    if (source.startsWith(`${base}/`)) return source.slice(base.length + 1);
    if (source.startsWith(base)) return source.slice(base.length);
    return source;
  }

  function editorPictures(editorElement) {
    return Array.from(editorElement.querySelectorAll('img')).filter((image) => !image.closest('.vditor-toolbar'));
  }

  function pictureFailed(image, error) {
    delete image.dataset.morvekImageLoading;
    image.dataset.morvekImageError = 'true';
    image.title = `图片读取失败：${errorText(error, '图片读取失败')}`;
  }

  // Each picture of the editor is read once, beside the document; one that failed keeps its
  // failure as its title and is not asked for again.
  function loadEditorPictures(editorElement, documentPath) {
    const decodedSources = new Map();
    for (const image of editorPictures(editorElement)) {
      const source = (image.dataset.morvekMarkdownSource || writtenEditorSource(image)).trim();
      if (!source || constants.REMOTE_SOURCE.test(source) || /^data:/i.test(source)) continue;
      if (image.dataset.morvekImageLoading === 'true' || image.dataset.morvekImageLoaded === 'true' ||
        image.dataset.morvekImageError === 'true') continue;
      image.dataset.morvekMarkdownSource = source;
      image.dataset.morvekImageLoading = 'true';
      try {
        decodedSources.set(image, decodeURIComponent(source));
      } catch (error) {
        pictureFailed(image, error);
      }
    }
    loadMarkdownImages(Array.from(decodedSources.keys()), {
      sourceOf: (image) => decodedSources.get(image),
      read: (decoded) => callHost('readMarkdownAsset', documentPath, decoded).then((answer) =>
        (answer && answer.success && answer.dataUrl ? answer : { error: new Error((answer && answer.error) || '图片读取失败') }),
      (error) => ({ error })),
      shown: (image, dataUrl) => {
        image.setAttribute('src', dataUrl);
        image.dataset.morvekImageLoaded = 'true';
        delete image.dataset.morvekImageError;
        delete image.dataset.morvekImageLoading;
      },
      failed: (image, failure) => pictureFailed(image, failure.error),
    });
  }

  function scheduleEditorPictures(editorElement, documentPath) {
    if (runtime.editorTimer) clearTimeout(runtime.editorTimer);
    runtime.editorTimer = setTimeout(() => {
      runtime.editorTimer = null;
      if (editorElement.isConnected) loadEditorPictures(editorElement, documentPath);
    }, constants.EDITOR_IMAGE_DELAY_MS);
  }

  // A picture's source attribute, before any data URL is set, is what the document wrote;
  // keep it on the element before the browser tries to fetch it as a page address.
  function rememberWrittenSources(editorElement) {
    for (const image of editorPictures(editorElement)) {
      if (image.dataset.morvekMarkdownSource) continue;
      const source = writtenEditorSource(image);
      if (source && !/^data:/i.test(source)) image.dataset.morvekMarkdownSource = source;
    }
  }

  function removeEditor() {
    if (runtime.editorObserver) runtime.editorObserver.disconnect();
    runtime.editorObserver = null;
    if (runtime.editorTimer) clearTimeout(runtime.editorTimer);
    runtime.editorTimer = null;
    const adapter = vditor();
    if (runtime.editorElement && adapter) adapter.destroyEditor(runtime.editorElement);
    runtime.editorElement = null;
    runtime.editorReady = false;
  }

  function removeEditorIfIn(container) {
    if (runtime.editorElement && container.contains(runtime.editorElement)) removeEditor();
  }

  function mountEditorIn(container) {
    const area = container.querySelector('[data-md-editor]');
    const adapter = vditor();
    if (!area || !adapter) return;
    const documentPath = state.reader.path;
    runtime.editorElement = area;
    runtime.editorReady = false;
    let editor;
    try {
      editor = adapter.mountEditor(area, state.reader.content, {
        linkBase: constants.EDITOR_LINK_BASE,
        input: (value) => {
          if (runtime.editorElement !== area) return;
          state.reader.content = restorePictureSources(value, area);
        },
        after: () => {
          if (runtime.editorElement !== area) return;
          runtime.editorReady = true;
          rememberWrittenSources(area);
          loadEditorPictures(area, documentPath);
        },
      });
    } catch (error) {
      runtime.editorElement = null;
      state.reader.error = errorText(error, 'Vditor 编辑器尚未加载。');
      area.textContent = state.reader.error;
      return;
    }
    const observer = new MutationObserver(() => {
      rememberWrittenSources(area);
      scheduleEditorPictures(area, documentPath);
    });
    observer.observe(area, { childList: true, subtree: true, attributes: true, attributeFilter: ['src'] });
    runtime.editorObserver = observer;
    focusEditorWhenReady(area, editor, 0);
  }

  function focusEditorWhenReady(area, editor, attempt) {
    if (runtime.editorElement !== area || attempt >= constants.EDITOR_FOCUS_ATTEMPTS) return;
    if (runtime.editorReady && editor && typeof editor.focus === 'function') {
      try {
        editor.focus();
        return;
      } catch (_) { /* not ready after all: try again */ }
    }
    setTimeout(() => focusEditorWhenReady(area, editor, attempt + 1), constants.EDITOR_FOCUS_RETRY_MS);
  }

  function startEditing() {
    const reader = state.reader;
    // The pane can still show the previous document while the next one is read.
    if (!reader.path || reader.editing || reader.status !== 'ready') return;
    if (parts.documentTooBigToEdit(reader.content)) {
      reader.error = parts.EDITOR_LIMIT_TEXT;
      parts.drawReader();
      return;
    }
    reader.editing = true;
    reader.error = '';
    runtime.editBaseline = reader.content;
    runtime.saveConflict = null;
    parts.drawReader();
  }

  function cancelEditing() {
    removeEditor();
    state.reader.editing = false;
    state.reader.saveStatus = 'idle';
    state.reader.content = runtime.editBaseline;
    state.reader.error = '';
    runtime.saveConflict = null;
    parts.drawReader();
  }

  // The editor gives its text back with LF line ends and a final newline of its own; a save
  // writes what the user changed and nothing else, so the document's line ends (CRLF stays
  // CRLF, a mixed document takes the ends most of its lines had) and its final newline,
  // present or absent, come back as they were when editing began.
  function keepLineEndings(edited, original) {
    const before = asText(original);
    let body = asText(edited).replace(/\r\n?/g, '\n');
    if (/\n$/.test(before)) {
      if (!body.endsWith('\n')) body += '\n';
    } else if (body.endsWith('\n')) {
      body = body.slice(0, -1);
    }
    const crlf = (before.match(/\r\n/g) || []).length;
    const lf = (before.match(/\n/g) || []).length - crlf;
    return crlf > 0 && crlf >= lf ? body.replace(/\n/g, '\r\n') : body;
  }

  function editorText() {
    const adapter = vditor();
    const element = runtime.editorElement;
    const editor = element && adapter ? adapter.editorFor(element) : null;
    if (!editor || !runtime.editorReady) return null;
    try {
      const value = editor.getValue();
      return typeof value === 'string' ? restorePictureSources(value, element) : null;
    } catch (_) {
      return null;
    }
  }

  // The document as it is on disk now, or null when it cannot be read (a missing file is
  // then reported by the write itself).
  async function diskText(documentPath) {
    try {
      const answer = await callHost('readMarkdownFile', documentPath);
      return answer && answer.success ? asText(answer.content) : null;
    } catch (_) {
      return null;
    }
  }

  function setBaseline(value) {
    runtime.diskBaseline = value === null || value === undefined ? null : asText(value);
  }

  // The button and the conflict question change in place: the editor keeps its state, its
  // cursor and its fetched pictures while a save runs.
  function showSaveState() {
    const target = parts.readerTarget();
    const pane = target && target.querySelector('.md-document-pane.is-editing');
    if (!pane) return;
    const saving = state.reader.saveStatus === 'saving';
    const button = pane.querySelector('[data-md-action="save"]');
    if (button) {
      button.disabled = saving;
      button.textContent = saving ? '保存中…' : '保存';
      if (saving) button.setAttribute('aria-busy', 'true');
      else button.removeAttribute('aria-busy');
    }
    const old = pane.querySelector('.md-save-conflict');
    const holder = document.createElement('div');
    holder.innerHTML = parts.conflictMarkup();
    const fresh = holder.firstChild;
    if (old && fresh) old.replaceWith(fresh);
    else if (old) old.remove();
    else if (fresh) pane.insertBefore(fresh, pane.querySelector('.md-document-error') || pane.querySelector('[data-md-editor]'));
    showEditorError();
    const view = target && runtime.views.get(target);
    if (view) {
      view.paneKey = parts.paneKey();
      view.paneContent = state.reader.content;
    }
  }

  async function saveDocument(options = {}) {
    const reader = state.reader;
    if (!reader.path || !runtime.editorElement || reader.saveStatus === 'saving') return;
    const edited = editorText();
    if (edited === null) {
      reader.error = '编辑器仍在加载，请稍候再保存。';
      showEditorError();
      return;
    }
    const value = keepLineEndings(edited, runtime.editBaseline);
    const documentPath = reader.path;
    reader.content = value;
    reader.saveStatus = 'saving';
    reader.error = '';
    runtime.saveConflict = null;
    showSaveState();
    if (options.overwrite !== true && runtime.diskBaseline !== null) {
      const onDisk = await diskText(documentPath);
      if (state.reader !== reader || reader.path !== documentPath || !reader.editing) return;
      if (onDisk !== null && onDisk !== runtime.diskBaseline) {
        reader.saveStatus = 'idle';
        runtime.saveConflict = { path: documentPath, disk: onDisk };
        showSaveState();
        return;
      }
    }
    let failure = '';
    try {
      const answer = await callHost('writeMarkdownFile', documentPath, value);
      if (!answer || !answer.success) failure = (answer && answer.error) || 'Markdown 文件保存失败';
    } catch (error) {
      failure = errorText(error, 'Markdown 文件保存失败');
    }
    if (state.reader.path !== documentPath) return;
    reader.saveStatus = 'idle';
    if (failure) {
      reader.error = failure;
      showSaveState();
      notifySaveFailure(failure);
      return;
    }
    setBaseline(value);
    removeEditor();
    reader.editing = false;
    parts.record(constants.RECENT_STORAGE_KEY, documentPath, reader.title);
    parts.drawReader();
  }

  // No task ran: the host's own reason ("请选择一个已有的 Markdown 文件。", a refused write with
  // the system's cause) tells the user what to do, where the error classifier would show its
  // generic task failure.
  function notifySaveFailure(failure) {
    notifyError(failure, { title: 'Markdown 文件保存失败', userMessage: maskSensitiveText(failure), recovery: '' });
  }

  function keepMine() {
    if (!runtime.saveConflict) return;
    runtime.saveConflict = null;
    saveDocument({ overwrite: true });
  }

  function reloadTheirs() {
    const conflict = runtime.saveConflict;
    if (!conflict || conflict.path !== state.reader.path) return;
    runtime.saveConflict = null;
    removeEditor();
    Object.assign(state.reader, { editing: false, saveStatus: 'idle', error: '', content: conflict.disk });
    setBaseline(conflict.disk);
    parts.drawReader();
  }

  // The error of an editor that is not ready is shown above it without remounting it.
  function showEditorError() {
    const target = parts.readerTarget();
    const pane = target && target.querySelector('.md-document-pane.is-editing');
    if (!pane) return;
    let line = pane.querySelector('.md-document-error');
    if (!state.reader.error) {
      if (line) line.remove();
      return;
    }
    if (!line) {
      line = document.createElement('p');
      line.className = 'md-document-error';
      line.setAttribute('role', 'alert');
      pane.insertBefore(line, pane.querySelector('[data-md-editor]'));
    }
    line.textContent = state.reader.error;
  }

  Object.assign(parts, {
    removeEditor,
    removeEditorIfIn,
    mountEditorIn,
    startEditing,
    cancelEditing,
    saveDocument,
    keepMine,
    reloadTheirs,
    setBaseline,
  });
})(typeof window !== 'undefined' ? window : globalThis);
