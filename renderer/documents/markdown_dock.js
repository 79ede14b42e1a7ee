// The Markdown reader: local folders of documents shown as a tree beside the open document,
// which can be edited and saved in place; the live view that follows an export while it
// writes its folder; and the side dock that shows the reader or a preview of the newest
// document beside another view. One module state; the shell and the task screens reach it
// through the frozen object this script installs.
(function (scope) {
  'use strict';

  const DOCK_STORAGE_KEY = 'morvek-markdown-dock-v1';
  const FOLDERS_STORAGE_KEY = 'morvek-markdown-reader-folders-v1';
  const RECENT_STORAGE_KEY = 'morvek-markdown-reader-recent-v1';
  const DISMISSED_STORAGE_KEY = 'morvek-markdown-reader-dismissed-exports-v1';
  const RECORDED_LIMIT = 8;

  const DEFAULT_TREE_WIDTH = 168;
  const MIN_TREE_WIDTH = 156;
  const MAX_TREE_WIDTH = 380;
  const TREE_COLLAPSE_SNAP_WIDTH = 120;
  const TREE_KEY_STEP = 20;
  const TREE_KEY_STEP_LARGE = 48;
  const DEFAULT_DOCK_WIDTH = 520;
  const MIN_DOCK_WIDTH = 360;
  const MAX_DOCK_WIDTH = 800;
  const DOCK_KEY_STEP = 24;
  const DOCK_END_STICK_PX = 32;
  const TREE_TRUNCATION_LIMIT = 5000;

  const RESTORE_TIMEOUT_MS = 1200;
  const LIVE_INTERVAL_MS = 1200;
  const PREVIEW_INTERVAL_MS = 900;
  const PROGRESS_REDRAW_MS = 100;
  const EDITOR_IMAGE_DELAY_MS = 60;
  const EDITOR_FOCUS_RETRY_MS = 50;
  const EDITOR_FOCUS_ATTEMPTS = 20;

  // Controls a user needs to read a document, also while a task runs (the live reader exists
  // for exactly that time). The shell's running lock lets elements with this attribute pass.
  const READING_CONTROL = 'data-md-reading-control';

  const DOCUMENT_FALLBACK_NAME = 'Markdown 文档';
  const EDITING_SWITCH_FOLDER = '当前 Markdown 仍在编辑中，未保存内容会丢失。确认切换文件夹吗？';
  const EDITING_SWITCH_FILE = '当前 Markdown 仍在编辑中，未保存内容会丢失。确认打开另一篇吗？';
  const EDITING_LEAVE = '当前 Markdown 仍在编辑中，未保存内容会保留在编辑状态。确认返回导航页吗？';
  const MARKDOWN_EXTENSIONS = Object.freeze(['md', 'markdown', 'mdown', 'mkdn']);
  const IMAGE_DATA_PREFIX = /^data:image\//i;
  // The editor draws a picture with the path its document wrote, which the web view would ask
  // its own page server for. Drawn below this prefix, the path fetches nothing; the reader
  // takes the prefix off again and asks the host for the picture.
  const EDITOR_LINK_BASE = 'data:,';
  const REMOTE_SOURCE = /^https?:\/\//i;

  // ---- Small helpers ----------------------------------------------------------------------

  function escapeHtml(value) {
    return String(value === undefined || value === null ? '' : value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  function text(value) {
    return typeof value === 'string' ? value : (value === undefined || value === null ? '' : String(value));
  }

  function errorText(error, fallback) {
    if (!error) return fallback;
    if (typeof error === 'string') return error || fallback;
    if (error.error) return String(error.error);
    if (error.message) return String(error.message);
    return fallback;
  }

  function host() {
    return scope.electronAPI || null;
  }

  function callHost(method, ...args) {
    const api = host();
    if (!api || typeof api[method] !== 'function') {
      return Promise.reject(new Error('未检测到墨维克桌面运行环境（缺少宿主接口）。'));
    }
    return Promise.resolve().then(() => api[method](...args));
  }

  function pageFunction(name) {
    const candidate = scope[name];
    return typeof candidate === 'function' ? candidate : null;
  }

  function shellRunning() {
    // The shell's running flag is a top-level binding of its script, not a window member.
    try {
      // eslint-disable-next-line no-undef
      return typeof isRunning !== 'undefined' && Boolean(isRunning);
    } catch (_) {
      return false;
    }
  }

  function vditor() {
    return scope.MorvekVditor || null;
  }

  function readJson(key) {
    try {
      const stored = scope.localStorage.getItem(key);
      return stored === null ? null : JSON.parse(stored);
    } catch (_) {
      return null;
    }
  }

  // A full or blocked storage never keeps the reader from opening.
  function writeJson(key, value) {
    try {
      scope.localStorage.setItem(key, JSON.stringify(value));
    } catch (_) { /* ignored on purpose */ }
  }

  function formatLocalTime(value) {
    if (!value) return '';
    const date = new Date(value);
    if (Number.isNaN(date.getTime())) return text(value);
    return date.toLocaleString('zh-CN', { hour12: false });
  }

  // ---- Paths --------------------------------------------------------------------------------
  // On Linux letter case tells folders apart and "\" is an ordinary character of a name, so
  // paths are compared as written; only trailing separators are ignored.

  function normalizedPath(path) {
    const value = text(path).trim();
    if (value === '') return '';
    const stripped = value.replace(/\/+$/, '');
    return stripped === '' ? '/' : stripped;
  }

  function samePath(a, b) {
    const left = normalizedPath(a);
    return left !== '' && left === normalizedPath(b);
  }

  function pathInside(path, folder) {
    const target = normalizedPath(path);
    const base = normalizedPath(folder);
    if (!target || !base) return false;
    if (target === base) return true;
    return target.startsWith(base === '/' ? '/' : `${base}/`);
  }

  function finalName(path) {
    const value = normalizedPath(path);
    const name = value.slice(value.lastIndexOf('/') + 1);
    return name || DOCUMENT_FALLBACK_NAME;
  }

  function parentFolder(path) {
    const value = normalizedPath(path);
    const index = value.lastIndexOf('/');
    if (index < 0) return '';
    return index === 0 ? '/' : value.slice(0, index);
  }

  // ---- State --------------------------------------------------------------------------------

  function freshReader(overrides = {}) {
    return {
      status: 'idle',
      screen: 'start',
      directory: '',
      tree: [],
      treeTruncated: false,
      scanProgress: { scanned: 0, matched: 0, done: false },
      path: '',
      title: '',
      content: '',
      error: '',
      editing: false,
      saveStatus: 'idle',
      live: false,
      ...overrides,
    };
  }

  function freshPreview(overrides = {}) {
    return {
      status: 'idle',
      title: '导出中的 Markdown',
      content: '',
      error: '',
      outputPath: '',
      currentPath: '',
      fileCount: 0,
      bytes: 0,
      ...overrides,
    };
  }

  const state = {
    reader: freshReader(),
    liveExport: { mode: 'idle', outputPath: '', title: '导出任务', originTool: '', statusText: '' },
    preview: freshPreview(),
    dock: { open: false, tab: 'reader', width: DEFAULT_DOCK_WIDTH },
    treeWidth: DEFAULT_TREE_WIDTH,
    treeCollapsed: false,
    exportDirectories: [],
    availability: new Map(),
    loadToken: 0,
  };

  // Everything below is bookkeeping of the module's own drawing and timers.
  const runtime = {
    dockElement: null,
    readerHost: null,
    readerInner: null,
    boundHosts: new WeakSet(),
    treeSnapshot: { scrollTop: 0, scrollLeft: 0, closed: new Set(), fresh: true },
    editBaseline: '',
    editorReady: false,
    editorObserver: null,
    editorTimer: null,
    editorElement: null,
    restoreAttempted: false,
    restoreTimer: null,
    availabilityRound: null,
    lastProgressDraw: 0,
    progressTimer: null,
    follow: { timer: null, busy: false, folder: '', signature: '', documentPath: '', documentSize: -1, documentTime: -1 },
    previewTimer: null,
    previewBusy: false,
    treeDrag: null,
    dockDrag: null,
    subscribed: false,
    fileLoads: 0,
  };

  function readerPageShown() {
    return Boolean(runtime.readerInner && runtime.readerInner.isConnected);
  }

  function readerIsLive() {
    return Boolean(state.reader.live && state.liveExport.outputPath);
  }

  // ---- Stored settings and lists ----------------------------------------------------------

  function clampTreeWidth(value, layoutWidth) {
    let width = Number(layoutWidth);
    if (!(width > 0)) width = scope.innerWidth > 0 ? scope.innerWidth * 0.65 : 720;
    const upper = Math.max(MIN_TREE_WIDTH, Math.min(MAX_TREE_WIDTH, Math.floor(0.45 * width)));
    const requested = Number(value);
    const wanted = Number.isFinite(requested) && requested !== 0 ? requested : DEFAULT_TREE_WIDTH;
    return Math.max(MIN_TREE_WIDTH, Math.min(upper, wanted));
  }

  function clampDockWidth(value) {
    const windowWidth = scope.innerWidth > 0 ? scope.innerWidth : 0;
    const upper = Math.min(MAX_DOCK_WIDTH, Math.max(MIN_DOCK_WIDTH, Math.floor(0.62 * windowWidth)));
    const requested = Number(value);
    const wanted = Number.isFinite(requested) && requested !== 0 ? requested : DEFAULT_DOCK_WIDTH;
    return Math.max(MIN_DOCK_WIDTH, Math.min(upper, wanted));
  }

  function loadDockSettings() {
    const stored = readJson(DOCK_STORAGE_KEY);
    const settings = stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
    state.dock.width = clampDockWidth(settings.width);
    state.treeWidth = clampTreeWidth(settings.treeWidth);
    state.treeCollapsed = settings.treeCollapsed === true;
    state.dock.tab = settings.tab === 'preview' ? 'preview' : 'reader';
  }

  function saveDockSettings() {
    writeJson(DOCK_STORAGE_KEY, {
      width: state.dock.width,
      treeWidth: state.treeWidth,
      treeCollapsed: state.treeCollapsed,
      tab: state.dock.tab,
    });
  }

  function readRecorded(key) {
    const stored = readJson(key);
    if (!Array.isArray(stored)) return [];
    return stored.filter((item) => item && typeof item.path === 'string' && item.path.trim() !== '')
      .slice(0, RECORDED_LIMIT)
      .map((item) => ({ path: item.path, title: text(item.title), openedAt: Number(item.openedAt) || 0 }));
  }

  function record(key, path, title) {
    if (!text(path).trim()) return;
    const kept = readRecorded(key).filter((item) => !samePath(item.path, path));
    kept.unshift({ path, title: title || finalName(path), openedAt: Date.now() });
    writeJson(key, kept.slice(0, RECORDED_LIMIT));
  }

  function forgetRecorded(key, path) {
    writeJson(key, readRecorded(key).filter((item) => !samePath(item.path, path)));
  }

  function readDismissed() {
    const stored = readJson(DISMISSED_STORAGE_KEY);
    if (!Array.isArray(stored)) return [];
    return stored.filter((item) => typeof item === 'string' && item.trim() !== '');
  }

  function dismissExport(path) {
    const kept = readDismissed().filter((item) => !samePath(item, path));
    kept.push(path);
    writeJson(DISMISSED_STORAGE_KEY, kept.slice(-RECORDED_LIMIT));
  }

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
            title: text(item.title) || text(item.provider) || finalName(path),
            provider: text(item.provider),
            finishedAt: text(item.finishedAt),
            status: text(item.status),
          };
        });
    }
    if (readerPageShown()) draw();
  }

  // The start screen's rows: exports not dismissed, then recorded folders, each path once.
  function quickItems() {
    const dismissed = readDismissed();
    const seen = [];
    const items = [];
    const add = (item) => {
      if (seen.some((path) => samePath(path, item.path))) return;
      seen.push(item.path);
      items.push(item);
    };
    for (const entry of state.exportDirectories) {
      if (dismissed.some((path) => samePath(path, entry.path))) continue;
      const detail = [entry.provider, formatLocalTime(entry.finishedAt)].filter(Boolean).join(' · ');
      add({ kind: 'export', path: entry.path, title: entry.title, detail: detail || entry.path });
    }
    for (const entry of readRecorded(FOLDERS_STORAGE_KEY)) {
      add({ kind: 'folder', path: entry.path, title: entry.title || finalName(entry.path), detail: '最近打开' });
    }
    return items;
  }

  function availabilityOf(path) {
    const key = normalizedPath(path);
    return state.availability.get(key) || 'loading';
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

  // ---- Markup: reader -----------------------------------------------------------------------

  function readingAttribute() {
    return ` ${READING_CONTROL}="true"`;
  }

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
    const section = (title, list, empty) => `<section class="md-quick-section">` +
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

  function liveBannerMarkup() {
    const live = state.liveExport;
    const running = live.mode === 'running';
    const line = live.statusText || live.title || '导出目录';
    return `<div class="md-live-banner${running ? ' is-running' : ''}" role="status" aria-live="polite">` +
      `<span class="md-live-dot${running ? ' is-running' : ''}" aria-hidden="true"></span>` +
      `<strong class="md-live-state">${running ? '正在导出' : '导出已完成'}</strong>` +
      `<span class="md-live-text">${escapeHtml(line)}</span>` +
      (live.originTool ? `<button type="button" class="btn-text md-live-return" data-md-action="return-origin"${readingAttribute()}>返回导出任务</button>` : '') +
      '</div>';
  }

  // Entries become a tree by their relative path: a folder and a document of one name are
  // different nodes, and the order of the host's answer does not matter.
  function buildTree(entries) {
    const root = { folders: new Map(), files: [] };
    for (const entry of entries) {
      const relative = text(entry && entry.relativePath).replace(/^\/+|\/+$/g, '');
      if (!relative) continue;
      const names = relative.split('/').filter((name) => name !== '');
      if (names.length === 0) continue;
      let node = root;
      let prefix = '';
      for (const name of names.slice(0, -1)) {
        prefix = prefix ? `${prefix}/${name}` : name;
        if (!node.folders.has(name)) node.folders.set(name, { name, relative: prefix, folders: new Map(), files: [] });
        node = node.folders.get(name);
      }
      const last = names[names.length - 1];
      const relativePath = prefix ? `${prefix}/${last}` : last;
      if ((entry.kind || 'file') === 'directory') {
        if (!node.folders.has(last)) node.folders.set(last, { name: last, relative: relativePath, folders: new Map(), files: [] });
      } else {
        node.files.push({ name: last, path: text(entry.path) });
      }
    }
    return root;
  }

  const collator = typeof Intl !== 'undefined' ? new Intl.Collator('zh-Hans-CN') : null;
  function compareNames(a, b) {
    return collator ? collator.compare(a, b) : (a < b ? -1 : a > b ? 1 : 0);
  }

  function treeLevelMarkup(node) {
    const folders = Array.from(node.folders.values()).sort((a, b) => compareNames(a.name, b.name));
    const files = node.files.slice().sort((a, b) => compareNames(a.name, b.name));
    const closed = runtime.treeSnapshot.closed;
    const items = folders.map((folder) => `<li class="md-tree-folder">` +
      `<details${closed.has(folder.relative) ? '' : ' open'} data-md-tree-folder="${escapeHtml(folder.relative)}">` +
      `<summary${readingAttribute()}><span class="md-tree-icon" aria-hidden="true">▾</span>` +
      `<span class="md-tree-name">${escapeHtml(folder.name)}</span></summary>` +
      `<ul class="md-tree-level">${treeLevelMarkup(folder)}</ul></details></li>`);
    for (const file of files) {
      const active = file.path && samePath(file.path, state.reader.path);
      items.push(`<li class="md-tree-file"><button type="button" class="md-tree-document${active ? ' is-active' : ''}"` +
        ` data-md-open-file="${escapeHtml(file.path)}" title="${escapeHtml(file.path)}"${readingAttribute()}` +
        `${active ? ' aria-current="page"' : ''}><span class="md-tree-icon" aria-hidden="true">▤</span>` +
        `<span class="md-tree-name">${escapeHtml(file.name)}</span></button></li>`);
    }
    return items.join('');
  }

  function treePaneMarkup() {
    const reader = state.reader;
    let head;
    if (reader.directory) {
      head = '<div class="md-tree-head"><div class="md-tree-heading"><span class="md-tree-label">文件夹</span>' +
        `<strong class="md-tree-folder-name" title="${escapeHtml(reader.directory)}">${escapeHtml(finalName(reader.directory))}</strong></div>` +
        '<div class="md-tree-head-actions">' +
        '<button type="button" class="btn-text" data-md-action="choose-folder">更换</button>' +
        `<button type="button" class="btn-text md-tree-back" data-md-action="landing" aria-label="返回 Markdown 阅读器导航页"` +
        ` title="返回 Markdown 阅读器导航页"${readingAttribute()}>返回</button></div></div>`;
    } else {
      head = '<div class="md-tree-head"><div class="md-tree-heading"><strong class="md-tree-folder-name">未打开文件夹</strong></div>' +
        '<div class="md-tree-head-actions"><button type="button" class="btn-text" data-md-action="choose-folder">打开文件夹</button></div></div>';
    }
    const tree = buildTree(reader.tree || []);
    const body = tree.folders.size || tree.files.length
      ? `<ul class="md-tree-level md-tree-root">${treeLevelMarkup(tree)}</ul>`
      : '<p class="md-tree-empty">文件夹内没有 Markdown 文件。</p>';
    const truncated = reader.treeTruncated
      ? `<p class="md-tree-truncated">文件较多，仅显示前 ${TREE_TRUNCATION_LIMIT} 个目录项。</p>` : '';
    return `<nav class="md-tree-pane" aria-label="文件夹目录">${head}<div class="md-tree-scroll" data-md-tree-scroll>${body}${truncated}</div></nav>`;
  }

  function treeResizerMarkup() {
    const upper = Math.max(MIN_TREE_WIDTH, MAX_TREE_WIDTH);
    return `<div class="md-tree-resizer" role="separator" aria-orientation="vertical" tabindex="0"` +
      ` aria-label="拖动调整目录和正文宽度" aria-valuemin="${MIN_TREE_WIDTH}" aria-valuemax="${upper}"` +
      ` aria-valuenow="${state.treeCollapsed ? 0 : state.treeWidth}" data-md-tree-resizer${readingAttribute()}></div>`;
  }

  function documentPaneMarkup() {
    const reader = state.reader;
    const toggle = `<button type="button" class="btn-text md-tree-toggle" data-md-action="toggle-tree"${readingAttribute()}` +
      ` aria-expanded="${state.treeCollapsed ? 'false' : 'true'}">${state.treeCollapsed ? '展开目录' : '收起目录'}</button>`;
    if (reader.editing) {
      const saving = reader.saveStatus === 'saving';
      return '<section class="md-document-pane is-editing">' +
        `<div class="md-document-bar" role="toolbar" aria-label="编辑操作">${toggle}` +
        `<span class="md-document-title" title="${escapeHtml(reader.path)}">${escapeHtml(reader.title || finalName(reader.path))}</span>` +
        '<span class="md-document-bar-actions">' +
        '<button type="button" class="btn-secondary" data-md-action="cancel-edit" title="放弃本次编辑">取消</button>' +
        `<button type="button" class="btn-primary" data-md-action="save" title="保存当前 Markdown 文档"${saving ? ' disabled aria-busy="true"' : ''}>${saving ? '保存中…' : '保存'}</button>` +
        '</span></div>' +
        (reader.error ? `<p class="md-document-error" role="alert">${escapeHtml(reader.error)}</p>` : '') +
        '<div class="md-editor-area" role="region" aria-label="Markdown 编辑器" data-md-editor></div></section>';
    }
    if (!reader.path) {
      return `<section class="md-document-pane"><div class="md-document-bar">${toggle}</div>` +
        '<div class="md-document-empty"><h3>选择左侧 Markdown 文件</h3><p>点击文件后在这里查看正文。</p></div></section>';
    }
    const bar = `<div class="md-document-bar">${toggle}` +
      `<span class="md-document-title" title="${escapeHtml(reader.path)}">${escapeHtml(reader.title || finalName(reader.path))}</span>`;
    if (!reader.content) {
      return `<section class="md-document-pane">${bar}</div>` +
        '<div class="md-document-empty"><h3>这个文档暂时没有内容</h3><p>点击“编辑”可以开始写入 Markdown。</p>' +
        '<button type="button" class="btn-primary" data-md-action="edit">编辑文档</button></div></section>';
    }
    const adapter = vditor();
    const body = adapter && scope.Vditor
      ? adapter.placeholder(reader.content, {
        imageAttribute: 'data-md-image-src',
        imageClass: 'markdown-reader-image',
        externalLinkAttribute: 'data-md-external-link',
        allowImageSource: () => true,
      })
      : '<div class="md-document-empty md-render-failed" role="alert"><h3>Markdown 渲染失败</h3><p>Vditor 渲染器尚未加载。</p></div>';
    return `<section class="md-document-pane">${bar}` +
      '<span class="md-document-bar-actions"><button type="button" class="btn-text md-edit-button" data-md-action="edit"' +
      ' aria-label="编辑本文" title="编辑本文"><span aria-hidden="true">✎</span>编辑</button></span></div>' +
      `<article class="md-document-article" data-md-article>${body}</article></section>`;
  }

  function layoutMarkup() {
    return (readerIsLive() ? liveBannerMarkup() : '') +
      `<div class="md-reader-layout${state.treeCollapsed ? ' is-tree-collapsed' : ''}" data-md-layout>` +
      treePaneMarkup() + treeResizerMarkup() + documentPaneMarkup() + '</div>';
  }

  function readerMarkup() {
    const reader = state.reader;
    if (reader.screen === 'start') return startScreenMarkup();
    if (reader.status === 'loading') return loadingScreenMarkup();
    if (reader.status === 'error') return errorScreenMarkup();
    if (reader.status !== 'ready') return startScreenMarkup();
    return layoutMarkup();
  }

  // ---- Markup: dock preview -----------------------------------------------------------------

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
    return `<div class="markdown-dock-resizer" role="separator" aria-orientation="vertical" tabindex="0"` +
      ` aria-label="调整 Markdown 面板宽度" aria-valuemin="${MIN_DOCK_WIDTH}" aria-valuemax="${MAX_DOCK_WIDTH}"` +
      ` aria-valuenow="${state.dock.width}" data-dock-resizer></div>` +
      '<div class="markdown-dock-head"><div><span class="markdown-dock-kicker">文档工具</span>' +
      '<strong class="markdown-dock-title">Markdown 工作区</strong></div>' +
      '<button type="button" class="btn-text" data-dock-action="close" aria-label="收起 Markdown 面板">收起</button></div>' +
      '<div class="markdown-dock-tabs" role="tablist" aria-label="Markdown 工具">' +
      '<button type="button" role="tab" class="markdown-dock-tab" data-dock-tab="preview">实时预览</button></div>' +
      '<div id="markdown-dock-body" class="markdown-dock-body" role="tabpanel"></div>';
  }

  // ---- Drawing ------------------------------------------------------------------------------

  function captureTreeSnapshot(container) {
    const scroller = container && container.querySelector('[data-md-tree-scroll]');
    if (!scroller) return;
    const closed = new Set();
    for (const folder of scroller.querySelectorAll('details[data-md-tree-folder]')) {
      if (!folder.open) closed.add(folder.getAttribute('data-md-tree-folder'));
    }
    runtime.treeSnapshot = { scrollTop: scroller.scrollTop, scrollLeft: scroller.scrollLeft, closed, fresh: false };
  }

  function restoreTreeSnapshot(container) {
    const scroller = container.querySelector('[data-md-tree-scroll]');
    if (!scroller) return;
    scroller.scrollTop = runtime.treeSnapshot.scrollTop;
    scroller.scrollLeft = runtime.treeSnapshot.scrollLeft;
  }

  function resetTreeSnapshot() {
    runtime.treeSnapshot = { scrollTop: 0, scrollLeft: 0, closed: new Set(), fresh: true };
  }

  function applyTreeLayout(container) {
    const layout = container && container.querySelector('[data-md-layout]');
    if (!layout) return;
    state.treeWidth = clampTreeWidth(state.treeWidth, layout.clientWidth);
    layout.style.setProperty('--markdown-reader-tree-width', state.treeCollapsed ? '0px' : `${state.treeWidth}px`);
    layout.style.setProperty('--markdown-reader-resizer-width', state.treeCollapsed ? '0px' : '8px');
    layout.classList.toggle('is-tree-collapsed', state.treeCollapsed);
    const resizer = layout.querySelector('[data-md-tree-resizer]');
    if (resizer) {
      resizer.setAttribute('aria-valuenow', String(state.treeCollapsed ? 0 : state.treeWidth));
      resizer.setAttribute('aria-valuemax', String(Math.max(MIN_TREE_WIDTH,
        Math.min(MAX_TREE_WIDTH, Math.floor(0.45 * (layout.clientWidth || scope.innerWidth * 0.65 || 720))))));
      resizer.hidden = false;
    }
    const toggle = layout.querySelector('[data-md-action="toggle-tree"]');
    if (toggle) {
      toggle.textContent = state.treeCollapsed ? '展开目录' : '收起目录';
      toggle.setAttribute('aria-expanded', state.treeCollapsed ? 'false' : 'true');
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

  function readerTarget() {
    if (readerPageShown()) return runtime.readerInner;
    if (state.dock.open && state.dock.tab === 'reader' && runtime.dockElement) {
      return runtime.dockElement.querySelector('#markdown-dock-body');
    }
    return null;
  }

  function drawReaderInto(target) {
    captureTreeSnapshot(target);
    const article = target.querySelector('[data-md-article]');
    const articleScroll = article ? article.scrollTop : 0;
    const samePathShown = target.getAttribute('data-md-shown-path') === state.reader.path;
    removeEditor();
    target.innerHTML = readerMarkup();
    target.setAttribute('data-md-shown-path', state.reader.path);
    applyTreeLayout(target);
    restoreTreeSnapshot(target);
    const adapter = vditor();
    if (state.reader.editing) mountEditorIn(target);
    const newArticle = target.querySelector('[data-md-article]');
    if (newArticle && samePathShown) newArticle.scrollTop = articleScroll;
    if (adapter && state.reader.path) {
      const documentPath = state.reader.path;
      adapter.mountQueued(target).then(() => {
        if (newArticle && samePathShown) newArticle.scrollTop = articleScroll;
        return loadRenderedPictures(target, documentPath);
      });
    }
    reapplyRunningLock();
  }

  // Controls drawn during a run show the lock at once, not only at the next lock pass.
  function reapplyRunningLock() {
    const apply = pageFunction('applyRunningControlState');
    if (apply && shellRunning()) apply();
  }

  function drawReader() {
    const target = readerTarget();
    if (target) drawReaderInto(target);
  }

  function drawPreviewInto(target) {
    target.innerHTML = previewMarkup();
    const adapter = vditor();
    if (adapter && state.preview.currentPath) {
      const documentPath = state.preview.currentPath;
      return adapter.mountQueued(target).then(() => loadRenderedPictures(target, documentPath));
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
        removeEditorIfIn(body);
        body.innerHTML = '';
      }
      return;
    }
    const nearEnd = body.scrollHeight - body.scrollTop - body.clientHeight <= DOCK_END_STICK_PX;
    const offset = body.scrollTop;
    const settle = () => { body.scrollTop = nearEnd ? body.scrollHeight : offset; };
    if (state.dock.tab === 'preview') {
      removeEditorIfIn(body);
      drawPreviewInto(body).then(settle);
    } else if (!readerPageShown()) {
      drawReaderInto(body);
    }
    settle();
  }

  function removeEditorIfIn(container) {
    if (runtime.editorElement && container.contains(runtime.editorElement)) removeEditor();
  }

  function draw() {
    drawDock();
    if (readerPageShown()) drawReader();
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

  function decodedSource(value) {
    return decodeURIComponent(value);
  }

  function loadRenderedPictures(container, documentPath) {
    const images = Array.from(container.querySelectorAll('[data-md-image-src]'));
    return Promise.all(images.map((image) => {
      const source = (image.getAttribute('data-md-image-src') || '').trim();
      if (IMAGE_DATA_PREFIX.test(source)) {
        image.setAttribute('src', source);
        image.removeAttribute('data-md-image-src');
        return undefined;
      }
      if (!source) return fallbackBox(image, '图片没有路径');
      if (REMOTE_SOURCE.test(source) || /^data:/i.test(source)) return fallbackBox(image, '远程图片暂未加载');
      let decoded;
      try {
        decoded = decodedSource(source);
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

  // ---- Editing ------------------------------------------------------------------------------

  // The editor shows fetched pictures as data URLs; each element remembers the source its
  // document wrote. Data URLs go back to those sources by element, in the order in which the
  // elements carrying that very data URL stand, so a picture that failed to load (still
  // written with its own path) or a picture the document itself wrote as a data URL never
  // shifts another picture's path.
  function restorePictureSources(markdown, editorElement) {
    const value = text(markdown);
    if (!editorElement) return value;
    const bySource = new Map();
    for (const image of editorPictures(editorElement)) {
      const written = image.dataset.morvekMarkdownSource;
      const shown = image.getAttribute('src') || '';
      if (!written || image.dataset.morvekImageLoaded !== 'true' || !IMAGE_DATA_PREFIX.test(shown)) continue;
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
    const source = (image.getAttribute('src') || '').trim();
    if (source.startsWith(`${EDITOR_LINK_BASE}/`)) return source.slice(EDITOR_LINK_BASE.length + 1);
    if (source.startsWith(EDITOR_LINK_BASE)) return source.slice(EDITOR_LINK_BASE.length);
    return source;
  }

  function editorPictures(editorElement) {
    return Array.from(editorElement.querySelectorAll('img')).filter((image) => !image.closest('.vditor-toolbar'));
  }

  function loadEditorPictures(editorElement, documentPath) {
    for (const image of editorPictures(editorElement)) {
      const source = (image.dataset.morvekMarkdownSource || writtenEditorSource(image)).trim();
      if (!source || REMOTE_SOURCE.test(source) || /^data:/i.test(source)) continue;
      if (image.dataset.morvekImageLoading === 'true' || image.dataset.morvekImageLoaded === 'true' ||
        image.dataset.morvekImageError === 'true') continue;
      image.dataset.morvekMarkdownSource = source;
      image.dataset.morvekImageLoading = 'true';
      let decoded;
      try {
        decoded = decodedSource(source);
      } catch (error) {
        delete image.dataset.morvekImageLoading;
        image.dataset.morvekImageError = 'true';
        image.title = `图片读取失败：${errorText(error, '图片读取失败')}`;
        continue;
      }
      callHost('readMarkdownAsset', documentPath, decoded).then((answer) => {
        if (!answer || !answer.success || !answer.dataUrl) throw new Error((answer && answer.error) || '图片读取失败');
        image.setAttribute('src', answer.dataUrl);
        image.dataset.morvekImageLoaded = 'true';
        delete image.dataset.morvekImageError;
      }).catch((error) => {
        image.dataset.morvekImageError = 'true';
        image.title = `图片读取失败：${errorText(error, '图片读取失败')}`;
      }).finally(() => {
        delete image.dataset.morvekImageLoading;
      });
    }
  }

  function scheduleEditorPictures(editorElement, documentPath) {
    if (runtime.editorTimer) clearTimeout(runtime.editorTimer);
    runtime.editorTimer = setTimeout(() => {
      runtime.editorTimer = null;
      if (editorElement.isConnected) loadEditorPictures(editorElement, documentPath);
    }, EDITOR_IMAGE_DELAY_MS);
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
        linkBase: EDITOR_LINK_BASE,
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
    if (runtime.editorElement !== area || attempt >= EDITOR_FOCUS_ATTEMPTS) return;
    if (runtime.editorReady && editor && typeof editor.focus === 'function') {
      try {
        editor.focus();
        return;
      } catch (_) { /* not ready after all: try again */ }
    }
    setTimeout(() => focusEditorWhenReady(area, editor, attempt + 1), EDITOR_FOCUS_RETRY_MS);
  }

  function startEditing() {
    const reader = state.reader;
    if (!reader.path || reader.editing) return;
    reader.editing = true;
    reader.error = '';
    runtime.editBaseline = reader.content;
    drawReader();
  }

  function cancelEditing() {
    removeEditor();
    state.reader.editing = false;
    state.reader.saveStatus = 'idle';
    state.reader.content = runtime.editBaseline;
    state.reader.error = '';
    drawReader();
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

  async function saveDocument() {
    const reader = state.reader;
    if (!reader.path || !runtime.editorElement || reader.saveStatus === 'saving') return;
    const value = editorText();
    if (value === null) {
      reader.error = '编辑器仍在加载，请稍候再保存。';
      showEditorError();
      return;
    }
    const documentPath = reader.path;
    reader.content = value;
    reader.saveStatus = 'saving';
    reader.error = '';
    drawReader();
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
      drawReader();
      const notify = pageFunction('notifyError');
      if (notify) notify(failure, { title: 'Markdown 文件保存失败' });
      return;
    }
    removeEditor();
    reader.editing = false;
    record(RECENT_STORAGE_KEY, documentPath, reader.title);
    drawReader();
  }

  // The error of an editor that is not ready is shown above it without remounting it.
  function showEditorError() {
    const target = readerTarget();
    const pane = target && target.querySelector('.md-document-pane.is-editing');
    if (!pane) return;
    let line = pane.querySelector('.md-document-error');
    if (!line) {
      line = document.createElement('p');
      line.className = 'md-document-error';
      line.setAttribute('role', 'alert');
      pane.insertBefore(line, pane.querySelector('[data-md-editor]'));
    }
    line.textContent = state.reader.error;
  }

  // ---- Opening folders and documents --------------------------------------------------------

  function confirmLeavingEditor(message) {
    if (!state.reader.editing) return true;
    return typeof scope.confirm === 'function' ? scope.confirm(message) : false;
  }

  function openDockForReaderIfNeeded() {
    if (!readerPageShown()) openDock('reader');
  }

  async function loadFolder(path, options = {}) {
    const folder = text(path);
    if (!folder) return false;
    const remember = options.remember !== false;
    const autoSelect = options.autoSelect !== false;
    const silent = options.silent === true;
    const live = options.live === true;
    const isCurrent = typeof options.isCurrent === 'function' ? options.isCurrent : () => true;
    state.reader.screen = 'document';
    if (!confirmLeavingEditor(EDITING_SWITCH_FOLDER)) return false;
    removeEditor();
    state.loadToken += 1;
    const token = state.loadToken;
    if (!live) stopFollowing();
    openDockForReaderIfNeeded();
    resetTreeSnapshot();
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
        startFollowing(folder);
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
    const root = text(answer.root) || folder;
    const entries = Array.isArray(answer.entries) ? answer.entries : [];
    Object.assign(state.reader, {
      directory: root,
      tree: entries,
      treeTruncated: answer.truncated === true,
      status: 'ready',
    });
    if (live) startFollowing(root);
    if (remember) record(FOLDERS_STORAGE_KEY, root, finalName(root));
    const first = autoSelect ? entries.find((entry) => entry && entry.kind === 'file' && entry.path) : null;
    if (first) {
      await loadFile(first.path, { isCurrent: current });
      return true;
    }
    draw();
    return true;
  }

  async function loadFile(path, options = {}) {
    const documentPath = text(path);
    if (!documentPath) return false;
    const isCurrent = typeof options.isCurrent === 'function' ? options.isCurrent : () => true;
    if (!isCurrent()) return false;
    if (!confirmLeavingEditor(EDITING_SWITCH_FILE)) return false;
    removeEditor();
    const previous = state.reader;
    previous.screen = 'document';
    openDockForReaderIfNeeded();
    const keepFolder = Boolean(previous.directory) && pathInside(documentPath, previous.directory);
    // Reading on inside the folder an export writes keeps following it; any other document
    // ends the live view.
    const live = keepFolder && previous.live;
    if (!live && previous.live) stopFollowing();
    const fileToken = ++runtime.fileLoads;
    const current = () => fileToken === runtime.fileLoads && isCurrent();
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
    saveDockSettings();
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
    const shownPath = text(answer.path) || documentPath;
    const folder = keepFolder ? previous.directory : parentFolder(shownPath);
    Object.assign(state.reader, {
      status: 'ready',
      path: shownPath,
      title: text(answer.title) || finalName(shownPath),
      content: text(answer.content),
      error: '',
      editing: false,
      directory: folder,
    });
    if (live) rememberFollowedDocument(shownPath, answer);
    if (!keepFolder && folder) {
      try {
        const listing = await callHost('listMarkdownTree', folder);
        if (!current()) return false;
        if (listing && listing.success) {
          state.reader.tree = Array.isArray(listing.entries) ? listing.entries : [];
          state.reader.treeTruncated = listing.truncated === true;
          if (listing.root) state.reader.directory = text(listing.root);
        }
        record(FOLDERS_STORAGE_KEY, state.reader.directory, finalName(state.reader.directory));
      } catch (_) {
        if (!current()) return false;
      }
    }
    record(RECENT_STORAGE_KEY, state.reader.path, state.reader.title);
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
        filters: [{ name: 'Markdown 文档', extensions: MARKDOWN_EXTENSIONS.slice() }],
      });
      if (!picked) return false;
      return loadFile(String(picked));
    } catch (error) {
      showChooserError(error);
      return false;
    }
  }

  function showChooserError(error) {
    removeEditor();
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
      const confirmed = typeof scope.confirm === 'function' ? scope.confirm(EDITING_LEAVE) : false;
      if (!confirmed) return false;
    }
    removeEditor();
    state.loadToken += 1;
    runtime.fileLoads += 1;
    abandonRestore();
    stopFollowing();
    state.reader.live = false;
    state.reader.screen = 'start';
    state.reader.editing = false;
    state.reader.saveStatus = 'idle';
    draw();
    return true;
  }

  function cancelLoad() {
    state.loadToken += 1;
    runtime.fileLoads += 1;
    abandonRestore();
    stopFollowing();
    removeEditor();
    state.reader = freshReader();
    draw();
  }

  // The newest recorded folder comes back when the reader is first shown, unless its drive
  // is too slow to answer in time: then the start screen shows and a late answer is dropped.
  function restoreLastFolder() {
    if (runtime.restoreAttempted) return;
    runtime.restoreAttempted = true;
    if (state.reader.directory || state.reader.path) return;
    const newest = readRecorded(FOLDERS_STORAGE_KEY)[0];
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
      if (readerPageShown()) {
        state.reader = freshReader();
        draw();
      }
    }, RESTORE_TIMEOUT_MS);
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
    if (reader.scanProgress.done || now - runtime.lastProgressDraw >= PROGRESS_REDRAW_MS) {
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
      }, PROGRESS_REDRAW_MS);
    }
  }

  // ---- Live export ---------------------------------------------------------------------------

  function liveButton() {
    return document.getElementById('btn-open-live-markdown');
  }

  function updateLiveButton() {
    const button = liveButton();
    if (!button) return;
    const shown = state.liveExport.mode === 'running' && Boolean(state.liveExport.outputPath);
    button.hidden = !shown;
    button.disabled = !shown;
  }

  function prepareLiveExport(options = {}) {
    const opts = options && typeof options === 'object' ? options : {};
    stopFollowing();
    state.liveExport = {
      mode: 'running',
      outputPath: text(opts.outputPath).trim(),
      title: text(opts.title) || '导出任务',
      originTool: text(opts.originTool),
      statusText: '正在准备输出目录…',
    };
    updateLiveButton();
    draw();
  }

  function updateLiveStatus(done, total, detail) {
    if (state.liveExport.mode !== 'running') return;
    const count = Number(done);
    const whole = Number(total);
    const line = text(detail).trim();
    if (line) state.liveExport.statusText = line;
    else if (whole > 0) state.liveExport.statusText = `已处理 ${Number.isFinite(count) ? count : 0}/${whole}`;
    else state.liveExport.statusText = '正在生成 Markdown…';
    updateLiveButton();
    if (readerIsLive()) drawLiveBanner();
  }

  function stopLiveExport() {
    stopFollowing();
    if (state.liveExport.mode === 'running') {
      state.liveExport.mode = 'completed';
      state.liveExport.statusText = '导出任务已结束';
    }
    updateLiveButton();
    if (readerIsLive()) drawLiveBanner();
  }

  // The banner changes often during an export; it is redrawn alone so that the document
  // being read keeps its scroll position and rendering.
  function drawLiveBanner() {
    const target = readerTarget();
    const banner = target && target.querySelector('.md-live-banner');
    if (!banner) {
      draw();
      return;
    }
    const holder = document.createElement('div');
    holder.innerHTML = liveBannerMarkup();
    banner.replaceWith(holder.firstChild);
    reapplyRunningLock();
  }

  function openLiveExportReader() {
    if (!state.liveExport.outputPath) return null;
    removeEditor();
    state.loadToken += 1;
    state.reader = freshReader({ status: 'loading', screen: 'document', directory: state.liveExport.outputPath, live: true });
    return { ...state.liveExport };
  }

  function stopFollowing() {
    const follow = runtime.follow;
    if (follow.timer) clearInterval(follow.timer);
    runtime.follow = { timer: null, busy: false, folder: '', signature: '', documentPath: '', documentSize: -1, documentTime: -1 };
  }

  function startFollowing(folder) {
    stopFollowing();
    runtime.follow.folder = folder;
    const follow = runtime.follow;
    follow.timer = setInterval(() => { refreshFollowed(follow); }, LIVE_INTERVAL_MS);
    refreshFollowed(follow);
  }

  function rememberFollowedDocument(path, entry) {
    const follow = runtime.follow;
    follow.documentPath = path;
    const listed = (state.reader.tree || []).find((item) => item && item.kind === 'file' && samePath(item.path, path));
    follow.documentSize = Number((listed || {}).size);
    follow.documentTime = Number((listed || {}).modifiedAt);
    if (entry && entry.bytes !== undefined && !listed) follow.documentSize = Number(entry.bytes);
  }

  function listingSignature(entries) {
    return entries.map((entry) => [entry.kind, entry.path, entry.size, entry.modifiedAt].join('|')).join('\n');
  }

  async function refreshFollowed(follow) {
    if (runtime.follow !== follow || !readerIsLive() || follow.busy) return;
    follow.busy = true;
    try {
      const folder = state.reader.directory || follow.folder;
      let answer;
      try {
        answer = await callHost('listMarkdownTree', folder);
      } catch (_) {
        return;
      }
      if (runtime.follow !== follow || !readerIsLive() || !answer || !answer.success) return;
      const entries = Array.isArray(answer.entries) ? answer.entries : [];
      const documents = entries.filter((entry) => entry && entry.kind === 'file' && entry.path);
      const shown = state.reader.path;
      const target = shown ? documents.find((entry) => samePath(entry.path, shown)) : documents[0];
      const signature = listingSignature(entries);
      let changed = signature !== follow.signature;
      state.reader.tree = entries;
      state.reader.treeTruncated = answer.truncated === true;
      if (target && (!samePath(target.path, follow.documentPath) || Number(target.size) !== follow.documentSize ||
        Number(target.modifiedAt) !== follow.documentTime || !state.reader.content) && !state.reader.editing) {
        let read;
        try {
          read = await callHost('readMarkdownFile', target.path);
        } catch (_) {
          read = null;
        }
        if (runtime.follow !== follow || !readerIsLive()) return;
        if (read && read.success) {
          const readPath = text(read.path) || target.path;
          Object.assign(state.reader, {
            path: readPath,
            title: text(read.title) || finalName(readPath),
            content: text(read.content),
            status: 'ready',
            screen: 'document',
          });
          follow.documentPath = readPath;
          follow.documentSize = Number(target.size);
          follow.documentTime = Number(target.modifiedAt);
          changed = true;
        }
      }
      if (documents.length === 0) {
        state.reader.status = 'ready';
        state.reader.screen = 'document';
      }
      follow.signature = signature;
      if (changed) draw();
    } finally {
      follow.busy = false;
    }
  }

  // ---- Side dock and preview -----------------------------------------------------------------

  function openDock(tab) {
    state.dock.open = true;
    state.dock.tab = tab === 'preview' ? 'preview' : 'reader';
    saveDockSettings();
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
    state.preview = freshPreview({
      status: 'waiting',
      outputPath: text(opts.outputPath).trim(),
      title: text(opts.title) || '导出中的 Markdown',
    });
    openDock('preview');
    if (!state.preview.outputPath) return;
    runtime.previewTimer = setInterval(refreshPreview, PREVIEW_INTERVAL_MS);
    refreshPreview();
  }

  function setPreview(content, options = {}) {
    const opts = options && typeof options === 'object' ? options : {};
    const value = text(content);
    state.preview = { ...state.preview, status: value ? 'ready' : 'idle', content: value,
      title: text(opts.title) || state.preview.title, error: text(opts.error) };
    openDock('preview');
  }

  function previewShown() {
    return state.dock.open && state.dock.tab === 'preview';
  }

  function newestDocument(documents) {
    const collatorCompare = (a, b) => compareNames(text(a.relativePath || a.path), text(b.relativePath || b.path));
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
      const content = text(read.content);
      const changed = preview.currentPath !== newest.path || preview.content !== content || preview.status !== 'ready';
      Object.assign(preview, {
        status: 'ready',
        error: '',
        currentPath: newest.path,
        title: text(read.title) || finalName(newest.path),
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

  // ---- Events --------------------------------------------------------------------------------

  function eventElement(event) {
    return event.target instanceof Element ? event.target : null;
  }

  function handleReaderClick(event) {
    const target = eventElement(event);
    if (!target) return;
    const link = target.closest('[data-md-external-link]');
    if (link) {
      event.preventDefault();
      openExternalLink(link);
      return;
    }
    const anyLink = target.closest('.md-document-article a[href]');
    if (anyLink && !anyLink.getAttribute('href').startsWith('#')) {
      event.preventDefault();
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
      if (remove.getAttribute('data-md-quick-kind') === 'export') dismissExport(path);
      else forgetRecorded(FOLDERS_STORAGE_KEY, path);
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
      case 'toggle-tree': toggleTree(action); break;
      case 'edit': startEditing(); break;
      case 'cancel-edit': cancelEditing(); break;
      case 'save': saveDocument(); break;
      case 'return-origin': {
        const switchTool = pageFunction('switchTool');
        if (switchTool && state.liveExport.originTool) switchTool(state.liveExport.originTool);
        break;
      }
      default: break;
    }
  }

  function toggleTree(button) {
    state.treeCollapsed = !state.treeCollapsed;
    if (!state.treeCollapsed) state.treeWidth = clampTreeWidth(state.treeWidth);
    saveDockSettings();
    const container = button.closest('[data-md-reader-host], #markdown-dock-body');
    if (container) applyTreeLayout(container);
  }

  function layoutWidthOf(element) {
    const layout = element.closest('[data-md-layout]');
    return layout ? layout.clientWidth : 0;
  }

  function handleReaderPointerDown(event) {
    const target = eventElement(event);
    const resizer = target && target.closest('[data-md-tree-resizer]');
    if (!resizer || state.treeCollapsed) return;
    runtime.treeDrag = { pointerId: event.pointerId, startX: event.clientX, startWidth: state.treeWidth, resizer };
    if (typeof resizer.setPointerCapture === 'function') {
      try { resizer.setPointerCapture(event.pointerId); } catch (_) { /* capture is a convenience */ }
    }
    resizer.classList.add('is-dragging');
    event.preventDefault();
  }

  function handleReaderPointerMove(event) {
    const drag = runtime.treeDrag;
    if (!drag || drag.pointerId !== event.pointerId) return;
    const next = drag.startWidth + (event.clientX - drag.startX);
    if (next <= TREE_COLLAPSE_SNAP_WIDTH) {
      state.treeCollapsed = true;
    } else {
      state.treeCollapsed = false;
      state.treeWidth = clampTreeWidth(next, layoutWidthOf(drag.resizer));
    }
    const container = drag.resizer.closest('[data-md-reader-host], #markdown-dock-body');
    if (container) applyTreeLayout(container);
    event.preventDefault();
  }

  function handleReaderPointerUp(event) {
    const drag = runtime.treeDrag;
    if (!drag || drag.pointerId !== event.pointerId) return;
    runtime.treeDrag = null;
    drag.resizer.classList.remove('is-dragging');
    saveDockSettings();
    draw();
  }

  function handleReaderKeydown(event) {
    const target = eventElement(event);
    const resizer = target && target.closest('[data-md-tree-resizer]');
    if (!resizer || (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight')) return;
    const step = event.shiftKey ? TREE_KEY_STEP_LARGE : TREE_KEY_STEP;
    const layoutWidth = layoutWidthOf(resizer);
    if (event.key === 'ArrowLeft') {
      if (!state.treeCollapsed) {
        const next = state.treeWidth - step;
        if (next <= TREE_COLLAPSE_SNAP_WIDTH) state.treeCollapsed = true;
        else state.treeWidth = clampTreeWidth(next, layoutWidth);
      }
    } else if (state.treeCollapsed) {
      state.treeCollapsed = false;
      state.treeWidth = clampTreeWidth(DEFAULT_TREE_WIDTH, layoutWidth);
    } else {
      state.treeWidth = clampTreeWidth(state.treeWidth + step, layoutWidth);
    }
    event.preventDefault();
    saveDockSettings();
    const container = resizer.closest('[data-md-reader-host], #markdown-dock-body');
    if (container) applyTreeLayout(container);
  }

  function bindReaderEvents(container) {
    if (runtime.boundHosts.has(container)) return;
    runtime.boundHosts.add(container);
    container.addEventListener('click', handleReaderClick);
    container.addEventListener('pointerdown', handleReaderPointerDown);
    container.addEventListener('pointermove', handleReaderPointerMove);
    container.addEventListener('pointerup', handleReaderPointerUp);
    container.addEventListener('pointercancel', handleReaderPointerUp);
    container.addEventListener('keydown', handleReaderKeydown);
  }

  function handleDockClick(event) {
    const target = eventElement(event);
    if (!target) return;
    if (target.closest('[data-dock-action="close"]')) {
      close();
      return;
    }
    const tab = target.closest('[data-dock-tab]');
    if (tab) {
      state.dock.tab = tab.getAttribute('data-dock-tab') === 'preview' ? 'preview' : 'reader';
      saveDockSettings();
      drawDock();
    }
  }

  function handleDockPointerDown(event) {
    const target = eventElement(event);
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
    state.dock.width = clampDockWidth(drag.startWidth + drag.startX - event.clientX);
    applyDockWidth();
    event.preventDefault();
  }

  function handleDockPointerUp(event) {
    const drag = runtime.dockDrag;
    if (!drag || drag.pointerId !== event.pointerId) return;
    runtime.dockDrag = null;
    drag.resizer.classList.remove('is-dragging');
    saveDockSettings();
  }

  function handleDockKeydown(event) {
    const target = eventElement(event);
    if (!target || !target.closest('[data-dock-resizer]')) return;
    if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
      const delta = event.key === 'ArrowLeft' ? DOCK_KEY_STEP : -DOCK_KEY_STEP;
      state.dock.width = clampDockWidth(state.dock.width + delta);
      applyDockWidth();
      saveDockSettings();
      event.preventDefault();
    } else if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      close();
    }
  }

  // ---- Entry points ----------------------------------------------------------------------

  function init() {
    const dock = document.getElementById('markdown-dock');
    if (!dock) return;
    runtime.dockElement = dock;
    loadDockSettings();
    dock.setAttribute('aria-label', 'Markdown 文档工具');
    dock.innerHTML = dockFrameMarkup();
    dock.addEventListener('click', handleDockClick);
    dock.addEventListener('pointerdown', handleDockPointerDown);
    dock.addEventListener('pointermove', handleDockPointerMove);
    dock.addEventListener('pointerup', handleDockPointerUp);
    dock.addEventListener('pointercancel', handleDockPointerUp);
    dock.addEventListener('keydown', handleDockKeydown);
    bindReaderEvents(dock);
    scope.addEventListener('resize', () => {
      state.dock.width = clampDockWidth(state.dock.width);
      applyDockWidth();
    });
    const api = host();
    if (api && typeof api.onMarkdownTreeProgress === 'function' && !runtime.subscribed) {
      runtime.subscribed = true;
      api.onMarkdownTreeProgress(handleTreeProgress);
    }
    updateLiveButton();
    draw();
  }

  function renderReaderPage(container) {
    if (!container) return;
    stopPreview();
    close();
    container.innerHTML = '<div class="markdown-reader-page" data-md-reader-host></div>';
    runtime.readerHost = container;
    runtime.readerInner = container.querySelector('[data-md-reader-host]');
    bindReaderEvents(container);
    draw();
    restoreLastFolder();
  }

  function clearReaderPage(container) {
    if (runtime.readerHost && runtime.readerHost === container) {
      removeEditorIfIn(container);
      runtime.readerHost = null;
      runtime.readerInner = null;
    }
    draw();
  }

  function render() {
    // Previews and editors take the theme when mounted; drawing them again follows a change.
    draw();
  }

  scope.MorvekMarkdownDock = Object.freeze({
    init,
    render,
    close,
    open: openDock,
    showReaderLanding,
    openLiveExportReader,
    loadFolder,
    loadFile,
    chooseFolder,
    chooseFile,
    renderReaderPage,
    clearReaderPage,
    setExportDirectories,
    prepareLiveExport,
    updateLiveStatus,
    stopLiveExport,
    startPreview,
    stopPreview,
    setPreview,
    state,
  });
})(typeof window !== 'undefined' ? window : globalThis);
