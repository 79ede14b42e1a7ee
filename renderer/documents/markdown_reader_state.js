// The state the Markdown reader's scripts share: the module state the shell reads through
// MorvekMarkdownDock.state, the bookkeeping of drawing and timers, the stored settings and
// lists, and the small helpers every part uses. The tree, the document view, editing, the
// live export view, the side dock and the reader's screens each live in a file of their own
// and reach one another through the parts object installed here.
(function (scope) {
  'use strict';

  const constants = Object.freeze({
    DOCK_STORAGE_KEY: 'morvek-markdown-dock-v1',
    FOLDERS_STORAGE_KEY: 'morvek-markdown-reader-folders-v1',
    RECENT_STORAGE_KEY: 'morvek-markdown-reader-recent-v1',
    DISMISSED_STORAGE_KEY: 'morvek-markdown-reader-dismissed-exports-v1',
    RECORDED_LIMIT: 8,
    DEFAULT_TREE_WIDTH: 168,
    MIN_TREE_WIDTH: 156,
    MAX_TREE_WIDTH: 380,
    TREE_COLLAPSE_SNAP_WIDTH: 120,
    TREE_KEY_STEP: 20,
    TREE_KEY_STEP_LARGE: 48,
    DEFAULT_DOCK_WIDTH: 520,
    MIN_DOCK_WIDTH: 360,
    MAX_DOCK_WIDTH: 800,
    DOCK_KEY_STEP: 24,
    DOCK_END_STICK_PX: 32,
    TREE_TRUNCATION_LIMIT: 5000,
    RESTORE_TIMEOUT_MS: 1200,
    LIVE_INTERVAL_MS: 1200,
    PREVIEW_INTERVAL_MS: 900,
    PROGRESS_REDRAW_MS: 100,
    EDITOR_IMAGE_DELAY_MS: 60,
    EDITOR_FOCUS_RETRY_MS: 50,
    EDITOR_FOCUS_ATTEMPTS: 20,
    // Controls a user needs to read a document, also while a task runs (the live reader
    // exists for exactly that time). The shell's running lock lets elements with this
    // attribute pass.
    READING_CONTROL: 'data-md-reading-control',
    DOCUMENT_FALLBACK_NAME: 'Markdown 文档',
    EDITING_SWITCH_FOLDER: '当前 Markdown 仍在编辑中，未保存内容会丢失。确认切换文件夹吗？',
    EDITING_SWITCH_FILE: '当前 Markdown 仍在编辑中，未保存内容会丢失。确认打开另一篇吗？',
    EDITING_LEAVE: '当前 Markdown 仍在编辑中，未保存内容会保留在编辑状态。确认返回导航页吗？',
    MARKDOWN_EXTENSIONS: Object.freeze(['md', 'markdown', 'mdown', 'mkdn']),
    IMAGE_DATA_PREFIX: /^data:image\//i,
    // The editor draws a picture with the path its document wrote, which the web view would
    // ask its own page server for. Drawn below this prefix, the path fetches nothing; the
    // reader takes the prefix off again and asks the host for the picture.
    EDITOR_LINK_BASE: 'data:,',
    REMOTE_SOURCE: /^https?:\/\//i,
  });

  // ---- Small helpers ----------------------------------------------------------------------

  function escapeHtml(value) {
    return String(value === undefined || value === null ? '' : value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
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

  // Controls drawn during a run show the lock at once, not only at the next lock pass.
  function reapplyRunningLock() {
    if (isRunning) applyRunningControlState();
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
    if (Number.isNaN(date.getTime())) return asText(value);
    return date.toLocaleString('zh-CN', { hour12: false });
  }

  function readingAttribute() {
    return ` ${constants.READING_CONTROL}="true"`;
  }

  const collator = typeof Intl !== 'undefined' ? new Intl.Collator('zh-Hans-CN') : null;
  function compareNames(a, b) {
    return collator ? collator.compare(a, b) : (a < b ? -1 : a > b ? 1 : 0);
  }

  // ---- Paths --------------------------------------------------------------------------------
  // On Linux letter case tells folders apart and "\" is an ordinary character of a name, so
  // paths are compared as written; only trailing separators are ignored.

  function normalizedPath(path) {
    const value = asText(path).trim();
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
    return name || constants.DOCUMENT_FALLBACK_NAME;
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
    dock: { open: false, tab: 'reader', width: constants.DEFAULT_DOCK_WIDTH },
    treeWidth: constants.DEFAULT_TREE_WIDTH,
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
    // Folder nodes the user closed, by relative path, kept up to date as the user opens and
    // closes them; `fresh` after a folder load, when every node shows open.
    treeSnapshot: { scrollTop: 0, scrollLeft: 0, closed: new Set(), fresh: true },
    editBaseline: '',
    // The text of the open document as the reader last read it from disk or wrote it there;
    // a save first compares the file with it, so that another program's change is not lost.
    diskBaseline: null,
    saveConflict: null,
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
    // Per drawing target (the reader page's host or the dock's body): what its layout shows,
    // so that a redraw touches only what changed.
    views: new WeakMap(),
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
    const upper = Math.max(constants.MIN_TREE_WIDTH, Math.min(constants.MAX_TREE_WIDTH, Math.floor(0.45 * width)));
    const requested = Number(value);
    const wanted = Number.isFinite(requested) && requested !== 0 ? requested : constants.DEFAULT_TREE_WIDTH;
    return Math.max(constants.MIN_TREE_WIDTH, Math.min(upper, wanted));
  }

  function clampDockWidth(value) {
    const windowWidth = scope.innerWidth > 0 ? scope.innerWidth : 0;
    const upper = Math.min(constants.MAX_DOCK_WIDTH, Math.max(constants.MIN_DOCK_WIDTH, Math.floor(0.62 * windowWidth)));
    const requested = Number(value);
    const wanted = Number.isFinite(requested) && requested !== 0 ? requested : constants.DEFAULT_DOCK_WIDTH;
    return Math.max(constants.MIN_DOCK_WIDTH, Math.min(upper, wanted));
  }

  function loadDockSettings() {
    const stored = readJson(constants.DOCK_STORAGE_KEY);
    const settings = stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
    state.dock.width = clampDockWidth(settings.width);
    state.treeWidth = clampTreeWidth(settings.treeWidth);
    state.treeCollapsed = settings.treeCollapsed === true;
    state.dock.tab = settings.tab === 'preview' ? 'preview' : 'reader';
  }

  function saveDockSettings() {
    writeJson(constants.DOCK_STORAGE_KEY, {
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
      .slice(0, constants.RECORDED_LIMIT)
      .map((item) => ({ path: item.path, title: asText(item.title), openedAt: Number(item.openedAt) || 0 }));
  }

  function record(key, path, title) {
    if (!asText(path).trim()) return;
    const kept = readRecorded(key).filter((item) => !samePath(item.path, path));
    kept.unshift({ path, title: title || finalName(path), openedAt: Date.now() });
    writeJson(key, kept.slice(0, constants.RECORDED_LIMIT));
  }

  function forgetRecorded(key, path) {
    writeJson(key, readRecorded(key).filter((item) => !samePath(item.path, path)));
  }

  function readDismissed() {
    const stored = readJson(constants.DISMISSED_STORAGE_KEY);
    if (!Array.isArray(stored)) return [];
    return stored.filter((item) => typeof item === 'string' && item.trim() !== '');
  }

  function dismissExport(path) {
    const kept = readDismissed().filter((item) => !samePath(item, path));
    kept.push(path);
    writeJson(constants.DISMISSED_STORAGE_KEY, kept.slice(-constants.RECORDED_LIMIT));
  }

  function eventElement(event) {
    return event.target instanceof Element ? event.target : null;
  }

  // The other parts add their operations to this object as their scripts load; calls between
  // parts go through it, so the load order matters only for what runs at load time.
  scope.MorvekMarkdownReaderParts = {
    constants,
    state,
    runtime,
    escapeHtml,
    errorText,
    host,
    callHost,
    pageFunction,
    reapplyRunningLock,
    vditor,
    formatLocalTime,
    readingAttribute,
    compareNames,
    normalizedPath,
    samePath,
    pathInside,
    finalName,
    parentFolder,
    freshReader,
    freshPreview,
    readerPageShown,
    readerIsLive,
    clampTreeWidth,
    clampDockWidth,
    loadDockSettings,
    saveDockSettings,
    readRecorded,
    record,
    forgetRecorded,
    readDismissed,
    dismissExport,
    eventElement,
  };
})(typeof window !== 'undefined' ? window : globalThis);
