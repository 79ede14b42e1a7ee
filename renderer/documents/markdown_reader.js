// The Markdown reader's screens and the opening of folders and documents: the start screen
// with the recent exports and folders, the loading and error screens, and the layout of the
// tree beside the document. A redraw of the layout keeps the tree and redraws only what
// changed: the selection, the banner of a live export, the document pane.
(function (scope) {
  'use strict';

  const parts = scope.MorvekMarkdownReaderParts;
  const { constants, state, runtime, escapeHtml, errorText, callHost, readingAttribute,
    normalizedPath, samePath, pathInside, finalName, parentFolder, freshReader } = parts;

  function setExportDirectories(items) {
    if (!Array.isArray(items)) {
      state.exportDirectories = [];
    } else {
      state.exportDirectories = items
        .filter((item) => item && typeof item.path === 'string' && item.path.trim() !== '')
        .map((item) => {
          const path = item.path.trim();
          return {
            path,
            title: asText(item.title) || asText(item.provider) || finalName(path),
            provider: asText(item.provider),
            finishedAt: asText(item.finishedAt),
            status: asText(item.status),
          };
        });
    }
    if (parts.readerPageShown()) draw();
  }

  // The start screen's rows: exports not dismissed, then recorded folders, each path once.
  function quickItems() {
    const dismissed = parts.readDismissed();
    const seen = [];
    const items = [];
    const add = (item) => {
      if (seen.some((path) => samePath(path, item.path))) return;
      seen.push(item.path);
      items.push(item);
    };
    for (const entry of state.exportDirectories) {
      if (dismissed.some((path) => samePath(path, entry.path))) continue;
      const detail = [entry.provider, parts.formatLocalTime(entry.finishedAt)].filter(Boolean).join(' · ');
      add({ kind: 'export', path: entry.path, title: entry.title, detail: detail || entry.path });
    }
    for (const entry of parts.readRecorded(constants.FOLDERS_STORAGE_KEY)) {
      add({ kind: 'folder', path: entry.path, title: entry.title || finalName(entry.path), detail: '最近打开' });
    }
    return items;
  }

  function availabilityOf(path) {
    return state.availability.get(normalizedPath(path)) || 'loading';
  }

  // One round of checks at a time; each path is asked once per page life.
  function checkAvailability(items) {
    if (runtime.availabilityRound) return;
    const unknown = items.filter((item) => !state.availability.has(normalizedPath(item.path)));
    if (unknown.length === 0) return;
    for (const item of unknown) state.availability.set(normalizedPath(item.path), 'loading');
    runtime.availabilityRound = Promise.all(unknown.map((item) => callHost('directoryExists', item.path)
      .then((answer) => Boolean(answer && answer.exists), () => false)
      .then((exists) => state.availability.set(normalizedPath(item.path), exists ? 'available' : 'unavailable'))))
      .then(() => {
        runtime.availabilityRound = null;
        if (state.reader.status === 'idle' || state.reader.screen === 'start') draw();
      });
  }

  // ---- Screens ------------------------------------------------------------------------------

  function startScreenMarkup() {
    const items = quickItems();
    const exports = items.filter((item) => item.kind === 'export');
    const folders = items.filter((item) => item.kind === 'folder');
    const row = (item) => {
      const availability = availabilityOf(item.path);
      const availabilityText = availability === 'unavailable' ? '目录不可用'
        : availability === 'available' ? (item.kind === 'export' ? '可打开' : '可用') : '检查中';
      const typeText = item.kind === 'export' ? '导出记录' : '最近文件夹';
      return `<li class="md-quick-item is-${availability}">` +
        `<button type="button" class="md-quick-open" data-md-quick-path="${escapeHtml(item.path)}"` +
        `${readingAttribute()} title="${escapeHtml(item.path)}"${availability === 'unavailable' ? ' aria-disabled="true"' : ''}>` +
        `<span class="md-quick-title">${escapeHtml(item.title)}</span>` +
        `<span class="md-quick-detail">${escapeHtml(item.detail || item.path)}</span>` +
        `<span class="md-quick-meta"><span class="md-quick-type">${escapeHtml(typeText)}</span>` +
        `<span class="md-quick-availability">${escapeHtml(availabilityText)}</span></span></button>` +
        `<button type="button" class="md-quick-remove" data-md-quick-remove="${escapeHtml(item.path)}"` +
        ` data-md-quick-kind="${item.kind}" aria-label="${escapeHtml(`移除${item.title}`)}" title="从快捷列表移除">×</button>` +
        '</li>';
    };
    const section = (title, list, empty) => '<section class="md-quick-section">' +
      `<header class="md-quick-head"><h4>${escapeHtml(title)}</h4><span class="md-quick-count">${list.length}</span></header>` +
      (list.length ? `<ul class="md-quick-list">${list.map(row).join('')}</ul>` : `<p class="md-quick-empty">${escapeHtml(empty)}</p>`) +
      '</section>';
    checkAvailability(items);
    return '<section class="md-reader-start">' +
      '<div class="md-reader-start-head"><div>' +
      '<p class="view-kicker">Markdown 阅读器</p><h3>快速打开文档</h3>' +
      '<p>直接打开最近的导出目录或文件夹，目录结构会自动恢复。</p></div>' +
      '<button type="button" class="btn-primary" data-md-action="choose-folder">选择文件夹</button></div>' +
      '<div class="md-quick-sections">' +
      section('最近导出目录', exports, '还没有可用的导出记录。') +
      section('最近打开的文件夹', folders, '选择文件夹后会记录在这里。') +
      '</div></section>';
  }

  function loadingScreenMarkup() {
    const { scanned, matched } = state.reader.scanProgress;
    const described = `已扫描 ${scanned} 项，发现 ${matched} 个 Markdown 文件`;
    return '<section class="md-reader-status" aria-busy="true">' +
      '<p class="view-kicker">Markdown 阅读器</p><h3>正在读取文件夹</h3><p>正在扫描目录结构，请稍候。</p>' +
      `<div class="md-reader-progress" role="progressbar" aria-label="${escapeHtml(described)}"` +
      ` aria-valuetext="${escapeHtml(described)}"><span class="md-reader-progress-fill"></span></div>` +
      `<p class="md-reader-progress-line" aria-live="polite">已扫描 ${scanned} 项 · 发现 ${matched} 个 Markdown 文件</p>` +
      `<button type="button" class="btn-secondary" data-md-action="cancel-load"${readingAttribute()}>取消并返回</button>` +
      '</section>';
  }

  function errorScreenMarkup() {
    return '<section class="md-reader-status md-reader-error" role="alert">' +
      '<p class="view-kicker">Markdown 阅读器</p><h3>文档读取失败</h3>' +
      `<p class="md-reader-error-text">${escapeHtml(state.reader.error || '无法读取这个 Markdown 文件。')}</p>` +
      '<div class="md-reader-actions">' +
      '<button type="button" class="btn-primary" data-md-action="choose-file">重新打开文件</button>' +
      '<button type="button" class="btn-secondary" data-md-action="choose-folder">打开文件夹</button>' +
      '</div></section>';
  }

  // A document opening inside the folder that is shown keeps the layout (and its tree); the
  // loading screen is for folders.
  function screenOf() {
    const reader = state.reader;
    if (reader.screen === 'start') return 'start';
    if (reader.status === 'loading') return reader.path && reader.directory ? 'layout' : 'loading';
    if (reader.status === 'error') return 'error';
    if (reader.status !== 'ready') return 'start';
    return 'layout';
  }

  function screenMarkup(screen) {
    if (screen === 'loading') return loadingScreenMarkup();
    if (screen === 'error') return errorScreenMarkup();
    return startScreenMarkup();
  }

  // ---- Drawing ------------------------------------------------------------------------------

  function forgetView(target) {
    const view = runtime.views.get(target);
    if (!view) return;
    if (view.resizeObserver) view.resizeObserver.disconnect();
    runtime.views.delete(target);
  }

  function layoutView(target) {
    const known = runtime.views.get(target);
    if (known && known.layout.isConnected && target.contains(known.layout)) return known;
    forgetView(target);
    parts.removeEditorIfIn(target);
    target.innerHTML = '<div class="md-live-slot" data-md-banner-slot></div>' +
      `<div class="md-reader-layout${state.treeCollapsed ? ' is-tree-collapsed' : ''}" data-md-layout>` +
      `${parts.treePaneMarkup()}${parts.treeResizerMarkup()}</div>`;
    const view = { layout: target.querySelector('[data-md-layout]'), banner: target.querySelector('[data-md-banner-slot]'),
      bannerMarkup: '', layoutWidth: 0 };
    runtime.views.set(target, view);
    parts.observeLayoutWidth(view);
    return view;
  }

  function drawReaderInto(target, force = false) {
    const screen = screenOf();
    if (screen !== 'layout') {
      parts.removeEditorIfIn(target);
      forgetView(target);
      target.innerHTML = screenMarkup(screen);
      parts.reapplyRunningLock();
      return;
    }
    const view = layoutView(target);
    const banner = parts.readerIsLive() ? parts.liveBannerMarkup() : '';
    if (banner !== view.bannerMarkup || (banner && !view.banner.firstChild)) {
      view.banner.innerHTML = banner;
      view.bannerMarkup = banner;
    }
    parts.syncTree(view);
    parts.drawDocumentPane(view, force);
    parts.applyTreeLayout(view);
    parts.reapplyRunningLock();
  }

  function readerTarget() {
    if (parts.readerPageShown()) return runtime.readerInner;
    if (state.dock.open && state.dock.tab === 'reader' && runtime.dockElement) {
      return runtime.dockElement.querySelector('#markdown-dock-body');
    }
    return null;
  }

  function drawReader(force = false) {
    const target = readerTarget();
    if (target) drawReaderInto(target, force);
  }

  function draw(force = false) {
    parts.drawDock();
    if (parts.readerPageShown()) drawReader(force);
  }

  // ---- Opening folders and documents --------------------------------------------------------

  function confirmLeavingEditor(message) {
    if (!state.reader.editing) return true;
    return typeof scope.confirm === 'function' ? scope.confirm(message) : false;
  }

  function openDockForReaderIfNeeded() {
    if (!parts.readerPageShown()) parts.openDock('reader');
  }

  async function loadFolder(path, options = {}) {
    const folder = asText(path);
    if (!folder) return false;
    const remember = options.remember !== false;
    const autoSelect = options.autoSelect !== false;
    const silent = options.silent === true;
    const live = options.live === true;
    const isCurrent = typeof options.isCurrent === 'function' ? options.isCurrent : () => true;
    state.reader.screen = 'document';
    if (!confirmLeavingEditor(constants.EDITING_SWITCH_FOLDER)) return false;
    parts.removeEditor();
    state.loadToken += 1;
    const token = state.loadToken;
    if (!live) parts.stopFollowing();
    openDockForReaderIfNeeded();
    parts.resetTreeSnapshot();
    runtime.saveConflict = null;
    state.reader = freshReader({ status: 'loading', screen: 'document', directory: folder, live });
    draw();
    const current = () => token === state.loadToken && isCurrent();
    let answer;
    let failure = '';
    try {
      answer = await callHost('listMarkdownTree', folder);
      if (!answer || !answer.success) failure = (answer && answer.error) || 'Markdown 文件夹读取失败';
    } catch (error) {
      failure = errorText(error, 'Markdown 文件夹读取失败');
    }
    if (!current()) return false;
    if (failure) {
      if (live) {
        state.reader = freshReader({ status: 'ready', screen: 'document', directory: folder, live: true });
        parts.startFollowing(folder);
        draw();
        return true;
      }
      if (silent) {
        state.reader = freshReader();
        draw();
        return false;
      }
      state.reader.status = 'error';
      state.reader.error = failure;
      draw();
      return false;
    }
    const root = asText(answer.root) || folder;
    const entries = Array.isArray(answer.entries) ? answer.entries : [];
    Object.assign(state.reader, {
      directory: root,
      tree: entries,
      treeTruncated: answer.truncated === true,
      status: 'ready',
    });
    if (live) parts.startFollowing(root);
    if (remember) parts.record(constants.FOLDERS_STORAGE_KEY, root, finalName(root));
    const first = autoSelect ? entries.find((entry) => entry && entry.kind === 'file' && entry.path) : null;
    if (first) {
      await loadFile(first.path, { isCurrent: current });
      return true;
    }
    draw();
    // A document of the listing is what the user opens next.
    const adapter = parts.vditor();
    if (adapter && typeof adapter.prepareEngine === 'function' && entries.length > 0) {
      adapter.prepareEngine(previewSample());
    }
    return true;
  }

  // Where the reader's documents are drawn, out of sight, taking no room and no input.
  function previewSample() {
    const pane = document.querySelector('[data-md-reader-host] [data-md-document-pane]');
    if (!pane) return null;
    const sample = document.createElement('div');
    sample.className = 'md-document-article md-preview-sample';
    sample.setAttribute('aria-hidden', 'true');
    sample.inert = true;
    pane.appendChild(sample);
    return sample;
  }

  async function loadFile(path, options = {}) {
    const documentPath = asText(path);
    if (!documentPath) return false;
    const isCurrent = typeof options.isCurrent === 'function' ? options.isCurrent : () => true;
    if (!isCurrent()) return false;
    if (!confirmLeavingEditor(constants.EDITING_SWITCH_FILE)) return false;
    parts.removeEditor();
    const previous = state.reader;
    previous.screen = 'document';
    openDockForReaderIfNeeded();
    const keepFolder = Boolean(previous.directory) && pathInside(documentPath, previous.directory);
    // Reading on inside the folder an export writes keeps following it; any other document
    // ends the live view.
    const live = keepFolder && previous.live;
    if (!live && previous.live) parts.stopFollowing();
    const fileToken = ++runtime.fileLoads;
    const current = () => fileToken === runtime.fileLoads && isCurrent();
    runtime.saveConflict = null;
    parts.setBaseline(null);
    state.reader = freshReader({
      status: 'loading',
      screen: 'document',
      directory: keepFolder ? previous.directory : '',
      tree: keepFolder ? previous.tree : [],
      treeTruncated: keepFolder ? previous.treeTruncated : false,
      scanProgress: previous.scanProgress,
      path: documentPath,
      title: finalName(documentPath),
      live,
    });
    parts.saveDockSettings();
    draw();
    let answer;
    let failure = '';
    try {
      answer = await callHost('readMarkdownFile', documentPath);
      if (!answer || !answer.success) failure = (answer && answer.error) || 'Markdown 文件读取失败';
    } catch (error) {
      failure = errorText(error, 'Markdown 文件读取失败');
    }
    if (!current()) return false;
    if (failure) {
      state.reader.status = 'error';
      state.reader.error = failure;
      draw();
      return false;
    }
    const shownPath = asText(answer.path) || documentPath;
    const folder = keepFolder ? previous.directory : parentFolder(shownPath);
    Object.assign(state.reader, {
      status: 'ready',
      path: shownPath,
      title: asText(answer.title) || finalName(shownPath),
      content: asText(answer.content),
      error: '',
      editing: false,
      directory: folder,
    });
    parts.setBaseline(state.reader.content);
    if (live) parts.rememberFollowedDocument(shownPath, answer);
    if (!keepFolder && folder) {
      try {
        const listing = await callHost('listMarkdownTree', folder);
        if (!current()) return false;
        if (listing && listing.success) {
          state.reader.tree = Array.isArray(listing.entries) ? listing.entries : [];
          state.reader.treeTruncated = listing.truncated === true;
          if (listing.root) state.reader.directory = asText(listing.root);
        }
        parts.record(constants.FOLDERS_STORAGE_KEY, state.reader.directory, finalName(state.reader.directory));
      } catch (_) {
        if (!current()) return false;
      }
    }
    parts.record(constants.RECENT_STORAGE_KEY, state.reader.path, state.reader.title);
    draw();
    return state.reader.status === 'ready';
  }

  async function chooseFolder() {
    try {
      const picked = await callHost('selectDirectory', { title: '打开 Markdown 文件夹' });
      if (!picked) return false;
      state.availability.delete(normalizedPath(picked));
      return loadFolder(String(picked));
    } catch (error) {
      showChooserError(error);
      return false;
    }
  }

  async function chooseFile() {
    try {
      const picked = await callHost('selectFile', {
        title: '打开 Markdown 文档',
        filters: [{ name: 'Markdown 文档', extensions: constants.MARKDOWN_EXTENSIONS.slice() }],
      });
      if (!picked) return false;
      return loadFile(String(picked));
    } catch (error) {
      showChooserError(error);
      return false;
    }
  }

  function showChooserError(error) {
    parts.removeEditor();
    state.reader = freshReader({ status: 'error', screen: 'document', error: errorText(error, '无法读取这个 Markdown 文件。') });
    openDockForReaderIfNeeded();
    draw();
  }

  function abandonRestore() {
    if (runtime.restoreTimer) clearTimeout(runtime.restoreTimer);
    runtime.restoreTimer = null;
  }

  function showReaderLanding() {
    if (state.reader.editing) {
      const confirmed = typeof scope.confirm === 'function' ? scope.confirm(constants.EDITING_LEAVE) : false;
      if (!confirmed) return false;
    }
    parts.removeEditor();
    state.loadToken += 1;
    runtime.fileLoads += 1;
    abandonRestore();
    parts.stopFollowing();
    state.reader.live = false;
    state.reader.screen = 'start';
    state.reader.editing = false;
    state.reader.saveStatus = 'idle';
    runtime.saveConflict = null;
    draw();
    return true;
  }

  function cancelLoad() {
    state.loadToken += 1;
    runtime.fileLoads += 1;
    abandonRestore();
    parts.stopFollowing();
    parts.removeEditor();
    state.reader = freshReader();
    draw();
  }

  // The newest recorded folder comes back when the reader is first shown, unless its drive
  // is too slow to answer in time: then the start screen shows and a late answer is dropped.
  function restoreLastFolder() {
    if (runtime.restoreAttempted) return;
    runtime.restoreAttempted = true;
    if (state.reader.directory || state.reader.path) return;
    const newest = parts.readRecorded(constants.FOLDERS_STORAGE_KEY)[0];
    if (!newest) return;
    let finished = false;
    const load = loadFolder(newest.path, { remember: false, silent: true });
    const token = state.loadToken;
    runtime.restoreTimer = setTimeout(() => {
      runtime.restoreTimer = null;
      // A folder whose listing has answered is shown already; only a drive that has not
      // answered yet holds the start screen back.
      const listing = state.reader.status === 'loading' && !state.reader.path;
      if (finished || token !== state.loadToken || !listing) return;
      state.loadToken += 1;
      runtime.fileLoads += 1;
      if (parts.readerPageShown()) {
        state.reader = freshReader();
        draw();
      }
    }, constants.RESTORE_TIMEOUT_MS);
    Promise.resolve(load).finally(() => {
      finished = true;
      abandonRestore();
    });
  }

  // ---- Folder listing progress --------------------------------------------------------------

  function handleTreeProgress(payload) {
    const reader = state.reader;
    if (!payload || reader.status !== 'loading' || !samePath(payload.directoryPath, reader.directory)) return;
    const count = (value) => (Number.isFinite(Number(value)) && Number(value) > 0 ? Math.floor(Number(value)) : 0);
    reader.scanProgress = { scanned: count(payload.scanned), matched: count(payload.matched), done: payload.done === true };
    const now = Date.now();
    if (reader.scanProgress.done || now - runtime.lastProgressDraw >= constants.PROGRESS_REDRAW_MS) {
      runtime.lastProgressDraw = now;
      if (runtime.progressTimer) clearTimeout(runtime.progressTimer);
      runtime.progressTimer = null;
      draw();
    } else if (!runtime.progressTimer) {
      // The last step of a burst still shows once the interval has passed.
      runtime.progressTimer = setTimeout(() => {
        runtime.progressTimer = null;
        if (state.reader.status !== 'loading') return;
        runtime.lastProgressDraw = Date.now();
        draw();
      }, constants.PROGRESS_REDRAW_MS);
    }
  }

  // ---- Events --------------------------------------------------------------------------------

  function handleReaderClick(event) {
    const target = parts.eventElement(event);
    if (!target) return;
    const link = target.closest('[data-md-external-link]');
    if (link) {
      event.preventDefault();
      parts.openExternalLink(link);
      return;
    }
    const anyLink = target.closest('.md-document-article a[href]');
    if (anyLink && !anyLink.getAttribute('href').startsWith('#')) {
      event.preventDefault();
      return;
    }
    const folder = target.closest('[data-md-tree-folder]');
    if (folder) {
      parts.toggleTreeFolder(folder);
      return;
    }
    const open = target.closest('[data-md-open-file]');
    if (open) {
      loadFile(open.getAttribute('data-md-open-file'));
      return;
    }
    const remove = target.closest('[data-md-quick-remove]');
    if (remove) {
      const path = remove.getAttribute('data-md-quick-remove');
      if (remove.getAttribute('data-md-quick-kind') === 'export') parts.dismissExport(path);
      else parts.forgetRecorded(constants.FOLDERS_STORAGE_KEY, path);
      state.availability.delete(normalizedPath(path));
      draw();
      return;
    }
    const quick = target.closest('[data-md-quick-path]');
    if (quick) {
      const path = quick.getAttribute('data-md-quick-path');
      if (availabilityOf(path) !== 'unavailable') loadFolder(path);
      return;
    }
    const action = target.closest('[data-md-action]');
    if (!action) return;
    switch (action.getAttribute('data-md-action')) {
      case 'choose-folder': chooseFolder(); break;
      case 'choose-file': chooseFile(); break;
      case 'cancel-load': cancelLoad(); break;
      case 'landing': showReaderLanding(); break;
      case 'toggle-tree': parts.toggleTree(action); break;
      case 'edit': parts.startEditing(); break;
      case 'cancel-edit': parts.cancelEditing(); break;
      case 'save': parts.saveDocument(); break;
      case 'conflict-keep': parts.keepMine(); break;
      case 'conflict-reload': parts.reloadTheirs(); break;
      case 'return-origin': {
        // The reader is a module of its own that does not count on the shell being loaded: its
        // return button finds the shell's view switch on the global scope when it is pressed.
        const switchTool = parts.pageFunction('switchTool');
        if (switchTool && state.liveExport.originTool) switchTool(state.liveExport.originTool);
        break;
      }
      default: break;
    }
  }

  function bindReaderEvents(container) {
    if (runtime.boundHosts.has(container)) return;
    runtime.boundHosts.add(container);
    container.addEventListener('click', handleReaderClick);
    // A scroll does not bubble; the tree's is caught on the way down.
    container.addEventListener('scroll', parts.handleTreeScroll, { capture: true, passive: true });
    container.addEventListener('pointerdown', parts.handleTreePointerDown);
    container.addEventListener('pointermove', parts.handleTreePointerMove);
    container.addEventListener('pointerup', parts.handleTreePointerUp);
    container.addEventListener('pointercancel', parts.handleTreePointerUp);
    container.addEventListener('keydown', parts.handleTreeKeydown);
  }

  Object.assign(parts, {
    setExportDirectories,
    forgetView,
    drawReaderInto,
    readerTarget,
    drawReader,
    draw,
    loadFolder,
    loadFile,
    chooseFolder,
    chooseFile,
    showReaderLanding,
    restoreLastFolder,
    handleTreeProgress,
    bindReaderEvents,
  });
})(typeof window !== 'undefined' ? window : globalThis);
