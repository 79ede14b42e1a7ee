// The main page script: the page's state, its start-up, the heading, the home page and the one
// view switch; the frame (frame.js) and the running lock (running_lock.js) are scripts of their
// own. Its top-level functions are shared with the other page modules, whose functions it calls
// by name in turn: every page script is loaded before this one runs its start-up.
'use strict';

// ---- Constants ----------------------------------------------------------------------------

const DEFAULT_VIEW_ID = 'home';
const PROJECT_REPOSITORY_URL = 'https://github.com/vostrelin/morvek';

const STARTUP_UPDATE_CHECK_DELAY_MS = 1000;
const RUNNING_SWITCH_REFUSED =
  '任务仍在运行中。为避免丢失当前表单和任务上下文，请等待任务结束或先停止任务。';

const PROVIDERS_WITH_OWN_SAVED_VALUES = Object.freeze(['ima-import', 'ima-export', 'feishu-import']);

// ---- Page state ---------------------------------------------------------------------------

let currentTool = DEFAULT_VIEW_ID;
let isRunning = false;
let appPaths = null;
let appPathsStatus = 'loading';
let appPathsError = '';
let appPathsLoadPromise = null;
let pendingProviderTool = '';
let startupAnnounced = false;

// ---- Lookups of other page modules --------------------------------------------------------

function bridgeMethod(name) {
  const api = globalThis.electronAPI;
  return api && typeof api[name] === 'function' ? api[name] : null;
}

function markdownDock() {
  return globalThis.MorvekMarkdownDock || null;
}

function callDock(member, ...args) {
  const dock = markdownDock();
  return dock && typeof dock[member] === 'function' ? dock[member](...args) : undefined;
}

// The Markdown engine is worth its memory only while the view that previews is shown, and a
// little longer, so that a quick return finds it loaded; the next view that previews Markdown
// after that starts it again.
const MARKDOWN_ENGINE_KEEP_MS = 5000;

function releaseMarkdownEngine() {
  const adapter = globalThis.MorvekVditor;
  if (adapter && typeof adapter.releaseEngine === 'function') adapter.releaseEngine(MARKDOWN_ENGINE_KEEP_MS);
}

function providerTable() {
  return TOOLS && typeof TOOLS === 'object' ? TOOLS : {};
}

function runningHistoryTask() {
  return activeHistoryTask;
}

// ---- Logging and feedback -----------------------------------------------------------------

function escapeHtml(value) {
  return String(value === undefined || value === null ? '' : value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// ---- Texts from outside -------------------------------------------------------------------

// Names, titles and labels from registries, plugins, notices and task records may run to
// megabytes, and laying out one long line costs seconds: a one-line field is drawn cut, with
// its whole text (up to what a tooltip can still draw) as the tooltip.
const ONE_LINE_DRAWN_CHARS = 160;
const ONE_LINE_TOOLTIP_CHARS = 4000;
// Embedding, override and isolate controls in a name would reorder what is drawn around it.
const BIDI_CONTROL_PATTERN = /[\u202A-\u202E\u2066-\u2069]/g;
const VISIBLE_CHARACTER_PATTERN = /[^\s\p{Cc}\p{Cf}]/u;

function cutOneLine(value, limit = ONE_LINE_DRAWN_CHARS) {
  const text = String(value === undefined || value === null ? '' : value);
  if (text.length <= limit) return text;
  let end = limit;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${text.slice(0, end)}…`;
}

// The first candidate that still shows something once the direction controls are gone: a name
// of only spaces, zero-width or other invisible characters gives way to the id after it.
function outsideName(...candidates) {
  for (const candidate of candidates) {
    if (candidate === undefined || candidate === null) continue;
    const cleaned = String(candidate).replace(BIDI_CONTROL_PATTERN, '');
    if (VISIBLE_CHARACTER_PATTERN.test(cleaned)) return cleaned.trim();
  }
  return '';
}

// A name quoted in plain text (a dialog, a notice, a log line, a tooltip) sits between a
// first-strong isolate and its pop, so that a right-to-left name keeps to itself.
function isolatedName(...candidates) {
  return `\u2068${cutOneLine(outsideName(...candidates))}\u2069`;
}

// Markup of a one-line text: cut, with the whole text as its tooltip.
function oneLineHtml(value, tag = 'span', className = '') {
  const text = String(value === undefined || value === null ? '' : value);
  const classes = className ? ` class="${escapeHtml(className)}"` : '';
  return `<${tag}${classes} title="${escapeHtml(cutOneLine(text, ONE_LINE_TOOLTIP_CHARS))}">` +
    `${escapeHtml(cutOneLine(text))}</${tag}>`;
}

// Markup of a name from outside: cleaned, cut and isolated.
function outsideNameHtml(...candidates) {
  return oneLineHtml(outsideName(...candidates), 'bdi', 'outside-name');
}

function formatError(error) {
  if (!error) return '未知错误';
  if (typeof error === 'string') return error;
  if (error.error) return String(error.error);
  if (error.message) return String(error.message);
  try {
    return JSON.stringify(error);
  } catch (_) {
    return String(error);
  }
}

// Without the feedback module the notices go to the log, shown to the user.
function notifyUser(message, type = 'info', options = {}) {
  const feedback = globalThis.MorvekFeedback;
  if (!feedback) {
    const opts = options || {};
    writeLog(message, opts.type || type, { forceDisplay: true });
    return undefined;
  }
  return feedback.notify(message, { type, ...(options || {}) });
}

function notifyError(error, options = {}) {
  const opts = options || {};
  const info = normalizeErrorInfo(error, opts) || {};
  // Without the feedback module the error goes to the log, shown to the user.
  const feedback = globalThis.MorvekFeedback;
  if (!feedback) {
    const text = `${info.userMessage || formatError(error)}。${info.recovery || ''}`.trim();
    writeLog(text, 'error', { forceDisplay: true });
    return undefined;
  }
  const protocol = globalThis.MorvekErrorProtocol;
  const protocolLabel = protocol && typeof protocol.categoryLabel === 'function'
    ? protocol.categoryLabel(info.category, info.categoryLabel || '操作失败') : '';
  const title = opts.title || protocolLabel || info.categoryLabel || '操作失败';
  return feedback.error(info, { ...opts, title });
}

// A confirmation that cannot be shown, without the feedback module, answers "no": the step it
// guards never passes unasked.
function confirmUserAction(message, options = {}) {
  const feedback = globalThis.MorvekFeedback;
  if (!feedback || typeof feedback.confirm !== 'function') return Promise.resolve(false);
  return feedback.confirm(message, options);
}

// ---- Storage ------------------------------------------------------------------------------

function readStorage(key) {
  try {
    return globalThis.localStorage.getItem(key);
  } catch (_) {
    return null;
  }
}

function writeStorage(key, value) {
  try {
    globalThis.localStorage.setItem(key, value);
    return true;
  } catch (_) {
    return false;
  }
}

// ---- Heading and views --------------------------------------------------------------------

function setToolHeading(title, description) {
  const titleElement = document.getElementById('tool-title');
  if (titleElement) {
    // Provider and platform titles come from manifests: cleaned, cut, the whole as the tooltip.
    const whole = outsideName(title) || '墨维克 Morvek';
    titleElement.textContent = cutOneLine(whole);
    titleElement.title = cutOneLine(whole, ONE_LINE_TOOLTIP_CHARS);
  }
  const descriptionElement = document.getElementById('tool-description');
  if (descriptionElement) descriptionElement.textContent = description || '';
  const label = document.querySelector('.tool-heading-label');
  if (label) label.textContent = primaryNavIdFor() === 'platform-center' ? '平台工作区' : '墨维克工作台';
}

function setTaskHistoryVisible(visible) {
  const section = document.querySelector('.task-history-section');
  if (section) section.hidden = !visible;
}

function contentArea() {
  return document.getElementById('content-area');
}

// Each screen's drawing, looked up when the view is shown.
const VIEW_RENDERERS = Object.freeze({
  'platform-center': () => renderPlatformCenterPage(),
  'task-center': () => renderTaskCenterPage(),
  'markdown-reader': () => renderMarkdownReaderPage(),
  'notice-center': () => renderNoticeCenterPage(),
  'plugin-center': () => renderPluginCenterPage(),
  settings: () => renderSettingsPage(),
});

function renderAppView(viewId) {
  const renderer = Object.prototype.hasOwnProperty.call(VIEW_RENDERERS, viewId) ? VIEW_RENDERERS[viewId] : null;
  if (renderer) renderer();
  else renderHomePage();
}

function providerList() {
  const providers = allProviders();
  return Array.isArray(providers) ? providers : [];
}

function homeCounts() {
  const platformList = platformGroups();
  const providers = providerList();
  const capability = (provider, name) =>
    Boolean(provider && provider.capabilities && provider.capabilities[name] === true);
  return {
    platforms: Array.isArray(platformList) ? platformList.length : 0,
    exports: providers.filter((provider) => capability(provider, 'export')).length,
    imports: providers.filter((provider) => capability(provider, 'import') || provider.isImport === true).length,
    guides: providers.filter((provider) => provider && (provider.type === 'guide' || provider.group === 'guide')).length,
  };
}

function renderHomePage() {
  setTaskHistoryVisible(false);
  setToolHeading('首页', '选择一个平台，开始导出、导入或继续最近任务。');
  const area = contentArea();
  if (!area) return;
  const counts = homeCounts();
  const metric = (label, value) =>
    `<div class="metric-card"><span class="metric-label">${escapeHtml(label)}</span>` +
    `<strong class="metric-value">${escapeHtml(value)}</strong></div>`;
  const routeNode = (small, label, extraClass = '') =>
    `<div class="route-node${extraClass}"><small>${escapeHtml(small)}</small><strong>${escapeHtml(label)}</strong></div>`;
  const connector = '<span class="route-connector" aria-hidden="true"></span>';
  area.innerHTML = `
    <section class="home-hero">
      <div class="home-hero-copy">
        <p class="home-hero-kicker">本地优先的知识迁移工具</p>
        <h3 class="home-hero-title">让每一份知识，都有可带走的归档。</h3>
        <p class="home-hero-text">选择来源平台，墨维克会尽量保留目录、正文和图片，并整理为清晰的 Markdown。</p>
        <div class="home-hero-actions">
          <button type="button" class="btn-primary" data-switch-view="platform-center">选择平台</button>
          <button type="button" class="btn-on-dark" data-switch-view="task-center">继续最近任务</button>
        </div>
      </div>
      <div class="knowledge-route" aria-label="知识归档流程">
        <p class="route-label">清晰的三步流程</p>
        <div class="route-flow">
          ${routeNode('第一步', '选择平台')}${connector}${routeNode('第二步', '执行任务')}${connector}${routeNode('完成', '本地 Markdown', ' route-node-final')}
        </div>
        <p class="route-caption">任务过程、失败原因和断点恢复统一记录。</p>
      </div>
    </section>
    <section class="metric-grid">
      ${metric('已接入平台', counts.platforms)}${metric('可用导出', counts.exports)}${metric('可用导入', counts.imports)}${metric('平台教程', counts.guides)}
    </section>
    <section class="home-grid">
      <article class="home-card home-card-primary">
        <p class="card-eyebrow">开始新任务</p>
        <h3>从常用平台带走知识</h3>
        <p>已安装的平台都从同一个入口开始，更多平台可以按需从插件中心安装。</p>
        <button type="button" class="btn-primary" data-switch-view="platform-center">打开平台中心</button>
      </article>
      <article class="home-card">
        <p class="card-eyebrow">继续处理</p>
        <h3>任务记录不会散落</h3>
        <p>查看最近导入导出记录，复制报告和失败项，继续或重试支持恢复的任务。</p>
        <button type="button" class="btn-secondary" data-switch-view="task-center">查看任务中心</button>
      </article>
    </section>`;
  bindWorkbenchActions(area);
}

function bindWorkbenchActions(root = contentArea()) {
  if (!root) return;
  const each = (selector, bind) => root.querySelectorAll(selector).forEach(bind);
  each('[data-switch-view]', (element) => element.addEventListener('click', () => {
    switchTool(element.getAttribute('data-switch-view'));
  }));
  each('[data-platform-key]', (element) => element.addEventListener('click', () => {
    if (!isRunning) switchTool(`platform:${element.getAttribute('data-platform-key')}`);
  }));
  each('[data-platform-update]', (element) => element.addEventListener('click', () => {
    runPlatformPluginUpdate(element.getAttribute('data-platform-update'), element);
  }));
  each('[data-open-provider]', (element) => element.addEventListener('click', () => {
    if (!isRunning) switchTool(element.getAttribute('data-open-provider'));
  }));
  each('[data-open-url]', (element) => element.addEventListener('click', () => {
    const openExternal = bridgeMethod('openExternal');
    if (openExternal) openExternal(element.getAttribute('data-open-url')).catch(() => {});
  }));
}

// ---- Running state ------------------------------------------------------------------------

function setRunning(running) {
  const next = Boolean(running);
  const changed = next !== isRunning;
  isRunning = next;
  applyRunningControlState();
  renderProviderNavigation();
  if (!changed) return;
  if (currentTool === 'plugin-center' || currentTool === 'platform-center') {
    renderAppView(currentTool);
    applyRunningControlState();
  }
}

// ---- View switching -----------------------------------------------------------------------

function isProviderView(target) {
  return !target.startsWith('platform:') && !isPrimaryWorkbenchView(target) &&
    Object.prototype.hasOwnProperty.call(providerTable(), target);
}

function leaveCurrentView() {
  recordCurrentRecentInputs();
  saveCurrentFormDraft();
  if (formDraftSaveTimer) {
    clearTimeout(formDraftSaveTimer);
    formDraftSaveTimer = null;
  }
  activeFormDraftContext = null;
  if (recentInputControllers) {
    if (Array.isArray(recentInputControllers)) recentInputControllers.length = 0;
    else if (typeof recentInputControllers.clear === 'function') recentInputControllers.clear();
  }
  if (typeof customPluginMessageCleanup === 'function') {
    const cleanup = customPluginMessageCleanup;
    customPluginMessageCleanup = null;
    cleanup();
  }
}

function finishProviderView() {
  renderProviderModeSwitcher();
  normalizeActionHierarchy();
}

function drawPluginUiFailure(error) {
  const area = contentArea();
  if (area) {
    area.innerHTML = '<div class="plugin-empty" role="alert"><strong>插件界面加载失败</strong>' +
      `<p>${escapeHtml(formatError(error))}</p></div>`;
  }
}

function providerTemplate(tool) {
  const id = tool.templateId || `template-${tool.id}`;
  const element = document.getElementById(id);
  return element && element.tagName === 'TEMPLATE' ? element : null;
}

// A provider may borrow another provider's template; the handlers find a form's inputs by the
// provider's own id, so the copy's ids (and the attributes that name them) take that id in
// place of the owner's. Behaviour keyed by the owner's id stays with the owner.
function providerTemplateCopy(tool, template) {
  const copy = template.content.cloneNode(true);
  const owner = template.id.startsWith('template-') ? template.id.slice('template-'.length) : '';
  if (!owner || owner === tool.id) return copy;
  const renamed = (value) => (value.startsWith(`${owner}-`) ? `${tool.id}-${value.slice(owner.length + 1)}` : value);
  for (const element of copy.querySelectorAll('[id], label[for], [data-provider-form]')) {
    if (element.id) element.id = renamed(element.id);
    if (element.hasAttribute('for')) element.setAttribute('for', renamed(element.getAttribute('for')));
    if (element.getAttribute('data-provider-form') === owner) element.setAttribute('data-provider-form', tool.id);
  }
  return copy;
}

function isGuideProvider(tool, template) {
  const hasActions = Array.isArray(tool.actions) ? tool.actions.length > 0 : Boolean(tool.actions);
  return tool.type === 'guide' || (!tool.script && !template && !hasActions);
}

function showProviderView(target) {
  const tool = providerTable()[target];
  setTaskHistoryVisible(false);
  setToolHeading(tool.title, tool.description);
  const template = providerTemplate(tool);
  const area = contentArea();

  if (tool.sourceKind === 'plugin' && tool.ui && tool.ui.mode === 'custom') {
    Promise.resolve().then(() => renderCustomPluginProvider(tool)).then(() => {
      if (currentTool !== target) return;
      finishProviderView();
      applyRunningControlState();
    }, (error) => {
      if (currentTool !== target) return;
      drawPluginUiFailure(error);
      renderProviderModeSwitcher();
      applyRunningControlState();
      writeLog(`插件界面加载失败：${formatError(error)}`, 'error');
    });
    return true;
  }

  const guide = isGuideProvider(tool, template);
  if (tool.id === 'feishu-import') {
    loadFeishuImportTool(tool);
    appendProviderGuideSection(tool);
  } else if (guide) {
    renderGuideProvider(tool);
  } else if (template) {
    if (area) {
      area.innerHTML = '';
      area.appendChild(providerTemplateCopy(tool, template));
    }
    initializeToolHandlers(tool);
  } else {
    renderGenericProviderForm(tool);
  }
  finishProviderView();
  if (!PROVIDERS_WITH_OWN_SAVED_VALUES.includes(tool.id) && !guide) {
    restoreFormDraftForProvider(tool);
  }
  restoreActiveTaskFormValues(tool);
  if (!guide) enhanceRecentInputsForProvider(tool);
  applyRunningControlState();
  return true;
}

// Another view opens at its top, at once: the main area scrolls smoothly, and the old view's
// position would otherwise carry over past the new view's heading. Below 760 px the page
// itself scrolls.
function scrollViewToTop() {
  const main = document.querySelector('.app-main');
  if (main) main.scrollTo({ top: 0, left: 0, behavior: 'instant' });
  const page = document.scrollingElement;
  if (page) page.scrollTo({ top: 0, left: 0, behavior: 'instant' });
}

function switchTool(toolId) {
  const target = toolId ? String(toolId) : DEFAULT_VIEW_ID;

  if (target === 'markdown-reader' && currentTool === 'markdown-reader') {
    callDock('showReaderLanding');
    return true;
  }

  if (isRunning && target !== currentTool && !isPrimaryWorkbenchView(target)) {
    const task = runningHistoryTask();
    const origin = task ? taskOriginView(task) : undefined;
    if (!task || origin !== target) {
      writeLog(RUNNING_SWITCH_REFUSED, 'warn');
      return false;
    }
  }

  refreshProviderTools();
  const providerView = isProviderView(target);
  if (providerView && appPathsStatus !== 'ready') {
    pendingProviderTool = target;
    renderAppPathsInitializationState();
    if (appPathsStatus === 'error') writeLog('平台配置目录尚未就绪，请点击“重试初始化”。', 'warn');
    return false;
  }

  leaveCurrentView();
  const viewChanges = target !== currentTool;
  if (viewChanges) releaseMarkdownEngine();
  currentTool = target;
  if (viewChanges) scrollViewToTop();
  renderProviderNavigation();
  callDock('close');
  if (document.body) document.body.classList.toggle('markdown-reader-mode', target === 'markdown-reader');

  if (target.startsWith('platform:')) {
    renderPlatformDetailPage(target.slice('platform:'.length));
    applyRunningControlState();
    return true;
  }
  if (isPrimaryWorkbenchView(target)) {
    renderAppView(target);
    applyRunningControlState();
    return true;
  }
  if (!providerView) {
    writeLog(`未找到这个平台：${target}`, 'error');
    switchTool(DEFAULT_VIEW_ID);
    return false;
  }
  return showProviderView(target);
}

// ---- JSON files through the host ----------------------------------------------------------

async function readJsonFileIfExists(filePath) {
  if (!filePath) return null;
  const api = globalThis.electronAPI;
  const exists = await api.fileExists(filePath);
  if (!exists) return null;
  const answer = await api.readFile(filePath);
  if (!answer || !answer.success) {
    throw new Error(`读取 JSON 文件失败（${filePath}）：${(answer && answer.error) || '未知错误'}`);
  }
  try {
    return JSON.parse(answer.content);
  } catch (error) {
    throw new Error(`JSON 文件格式损坏（${filePath}）：${error.message}`);
  }
}

function isJsonObject(value) {
  return value !== null && typeof value === 'object';
}

async function readJsonConfigWithMigration(canonicalPath, legacyPaths, label) {
  const canonical = await readJsonFileIfExists(canonicalPath);
  if (isJsonObject(canonical)) return canonical;
  const candidates = [];
  for (const candidate of Array.isArray(legacyPaths) ? legacyPaths : []) {
    if (!candidate || candidate === canonicalPath || candidates.includes(candidate)) continue;
    candidates.push(candidate);
  }
  for (const legacyPath of candidates) {
    const legacy = await readJsonFileIfExists(legacyPath);
    if (!isJsonObject(legacy)) continue;
    const answer = await globalThis.electronAPI.writeFile(canonicalPath, JSON.stringify(legacy, null, 2));
    if (answer && answer.success) {
      writeLog(`已将旧版${label}迁移到统一配置目录：${canonicalPath}`, 'info');
    } else {
      writeLog(`迁移${label}失败，将临时读取旧配置：${(answer && answer.error) || canonicalPath}`, 'warn');
    }
    return legacy;
  }
  return null;
}

// ---- Application paths and start-up -------------------------------------------------------

function renderAppPathsInitializationState() {
  const area = contentArea();
  if (!area) return;
  setTaskHistoryVisible(false);
  const failed = appPathsStatus === 'error';
  if (failed) {
    setToolHeading('本机数据目录初始化失败', '无法安全读取凭证和配置，平台功能暂不可用。');
    area.innerHTML = '<div class="plugin-empty" role="status" aria-live="polite">' +
      '<strong>平台功能尚未启动</strong>' +
      `<p>${escapeHtml(appPathsError)}</p>` +
      '<button type="button" id="retry-app-paths" class="btn-primary">重试初始化</button></div>';
    const retry = document.getElementById('retry-app-paths');
    if (retry) retry.addEventListener('click', () => { loadAppPaths(); });
  } else {
    setToolHeading('正在初始化本机数据目录', '正在准备凭证、配置和任务历史，请稍候。');
    area.innerHTML = '<div class="plugin-empty" role="status" aria-live="polite">' +
      '<strong>正在准备平台配置...</strong><p>完成后会自动打开你刚才选择的平台。</p></div>';
  }
}

function processStateReadiness() {
  const ready = pythonProcessStateReady;
  return ready && typeof ready.then === 'function' ? ready : Promise.resolve();
}

async function loadTaskHistoryForStartup() {
  try {
    await loadTaskHistory();
  } catch (error) {
    const text = (error && error.message) || (typeof error === 'string' && error) || '读取任务历史失败';
    writeDetailedLog('task-history', 'error', `任务历史读取失败：${text}`);
    writeLog('任务历史未能完整读取，但平台页面仍可正常打开。可在任务中心刷新后重试。', 'warn');
  }
}

async function runAppPathsLoad() {
  try {
    const getAppPath = bridgeMethod('getAppPath');
    if (!getAppPath) throw new Error('无法获取本机数据目录');
    const answer = await getAppPath();
    if (!answer || !answer.userData) throw new Error('主进程未返回可用的用户数据目录');
    appPaths = answer;
    await processStateReadiness();
    await loadTaskHistoryForStartup();
    appPathsStatus = 'ready';
    const pending = pendingProviderTool;
    pendingProviderTool = '';
    if (pending && !isRunning) switchTool(pending);
    else if (currentTool === DEFAULT_VIEW_ID) switchTool(DEFAULT_VIEW_ID);
    announceStartupOnce();
    return appPaths;
  } catch (error) {
    appPaths = null;
    appPathsStatus = 'error';
    appPathsError = (error && error.message) || (typeof error === 'string' && error) || '无法获取本机数据目录';
    renderAppPathsInitializationState();
    writeLog(`本机数据目录初始化失败：${appPathsError}`, 'error');
    return null;
  }
}

function loadAppPaths() {
  if (appPathsLoadPromise) return appPathsLoadPromise;
  appPathsStatus = 'loading';
  appPathsError = '';
  if (pendingProviderTool) renderAppPathsInitializationState();
  appPathsLoadPromise = runAppPathsLoad().finally(() => {
    appPathsLoadPromise = null;
  });
  return appPathsLoadPromise;
}

function announceStartupOnce() {
  if (startupAnnounced) return;
  startupAnnounced = true;
  const version = (appPaths && appPaths.appVersion) || '未知';
  writeLog(`墨维克已启动（Morvek v${version}）`, 'success');
  setTimeout(() => {
    checkForUpdates(true);
  }, STARTUP_UPDATE_CHECK_DELAY_MS);
}

function handlePythonLogChunk(chunk) {
  handlePythonOutput(chunk);
}

function subscribeIfOffered(method, callback) {
  const subscribe = bridgeMethod(method);
  if (subscribe) subscribe(callback);
}

function formatUpdateProgress(payload) {
  const downloaded = Number(payload && payload.downloadedBytes) || 0;
  const total = Number(payload && payload.totalBytes) || 0;
  if (total > 0) {
    const percent = Math.min(100, Math.round((downloaded / total) * 100));
    return `正在下载更新… ${percent}%`;
  }
  return `正在下载更新… ${(downloaded / 1024 / 1024).toFixed(1)} MB`;
}

function showUpdateProgress(payload) {
  if (!payload || payload.phase !== 'downloading') return;
  const detail = document.getElementById('update-detail');
  if (detail) detail.textContent = formatUpdateProgress(payload);
}

function openExternalAddress(url) {
  const openExternal = bridgeMethod('openExternal');
  if (!openExternal || !url) return Promise.resolve();
  return openExternal(url).then((answer) => {
    if (!answer || !answer.success) writeLog(`打开外部链接失败：${(answer && answer.error) || url}`, 'error');
  }, (error) => {
    writeLog(`打开外部链接失败：${formatError(error)}`, 'error');
  });
}

function reportRejection(template) {
  return (error) => writeLog(template.replace('{error}', formatError(error)), 'error');
}

function historyTaskById(taskId) {
  const history = globalThis.MorvekTaskHistory;
  if (history && typeof history.findTask === 'function') return history.findTask(taskId);
  return findHistoryTask(taskId);
}

function handleHistoryListClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  const external = target.closest('a[data-external-link]');
  if (external) {
    event.preventDefault();
    openExternalAddress(external.getAttribute('href'));
    return;
  }
  const actionElement = target.closest('[data-history-action]');
  const action = actionElement ? actionElement.getAttribute('data-history-action') : '';
  if (action === 'clear-filters') {
    clearTaskHistoryFilters();
    return;
  }
  if (action === 'load-more') {
    showMoreTaskHistory();
    const list = document.getElementById('task-history-list');
    const more = list && list.querySelector('[data-history-action="load-more"]');
    // The scroll waits for the frame that shows the records added: asked for now, it would lay
    // the page out within the click and hold that frame back by the layout and the scroll's
    // first step; a frame later the layout is done and the scroll only moves what is drawn.
    if (more) requestAnimationFrame(() => requestAnimationFrame(() => {
      if (more.isConnected) more.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
    }));
    return;
  }
  const taskElement = target.closest('[data-task-id]');
  if (!actionElement || !taskElement) return;
  const task = historyTaskById(taskElement.getAttribute('data-task-id'));
  if (!task) return;
  const failed = reportRejection('执行任务操作失败：{error}');
  Promise.resolve().then(() => {
    if (action === 'expand-failures') return expandTaskFailureDetails(actionElement, task);
    if (action === 'copy-failures') return handleTaskAction(task, 'copy-failures', {});
    return handleTaskAction(task, action, {
      documentId: actionElement.getAttribute('data-document-id') || '',
      knowledgeBaseId: actionElement.getAttribute('data-knowledge-base-id') || '',
      documentUrl: actionElement.getAttribute('data-document-url') || '',
    });
  }).catch(failed);
}

function fillHistoryDetails(details) {
  const taskElement = details.closest('[data-task-id]');
  if (taskElement) fillTaskHistoryDetails(details, historyTaskById(taskElement.getAttribute('data-task-id')));
}

// A failure box is filled as it opens, however it opens (a click on its summary, the keyboard,
// a script): the observer runs before the next frame, so that the box never shows empty.
function fillOpenedHistoryDetails(changes) {
  for (const change of changes) {
    const details = change.target;
    if (details.open && details.matches('.task-failure-details')) fillHistoryDetails(details);
  }
}

function handleTaskStatusOrbClick(event) {
  const suppressUntil = taskStatusOrbSuppressClickUntil;
  if (suppressUntil && Date.now() < suppressUntil) {
    event.preventDefault();
    event.stopPropagation();
    taskStatusOrbSuppressClickUntil = 0;
    return;
  }
  const target = event.target instanceof Element ? event.target : null;
  const actionElement = target && target.closest('[data-task-orb-action]');
  if (!actionElement) return;
  const task = activeTaskStatusOrbTask();
  const action = actionElement.getAttribute('data-task-orb-action');
  if (action === 'task-center') switchTool('task-center');
  else if (!task) return;
  else if (action === 'return') openTaskOrigin(task);
  else if (action === 'retry') Promise.resolve(resumeTask(task)).catch(reportRejection('执行任务操作失败：{error}'));
  else if (action === 'dismiss') dismissTaskStatusOrb(task);
}

async function openLiveExportInReader() {
  const context = callDock('openLiveExportReader');
  if (!context || !context.outputPath) return;
  if (!switchTool('markdown-reader')) return;
  try {
    const shown = await callDock('loadFolder', context.outputPath, { remember: false, live: true });
    if (shown === false) return;
  } catch (error) {
    writeLog(`打开正在导出的 Markdown 目录失败：${formatError(error)}`, 'error');
  }
}

function refreshTaskHistoryByFilter(member, value) {
  if (taskHistoryFilters) taskHistoryFilters[member] = value;
  resetTaskHistoryVisibleLimit();
  renderTaskHistory();
}

function bindClick(id, handler) {
  const element = document.getElementById(id);
  if (element) element.addEventListener('click', handler);
}

function bindFrameControls() {
  const sidebar = sidebarElement();
  if (sidebar) {
    sidebar.addEventListener('click', (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target) return;
      if (target.closest('[data-sidebar-toggle]')) {
        toggleSidebar();
        return;
      }
      const item = target.closest('.nav-item');
      if (item) switchTool(item.getAttribute('data-tool'));
    });
    sidebar.addEventListener('pointerdown', startSidebarResize);
    sidebar.addEventListener('pointermove', moveSidebarResize);
    sidebar.addEventListener('pointerup', finishSidebarResize);
    sidebar.addEventListener('pointercancel', finishSidebarResize);
    sidebar.addEventListener('keydown', handleSidebarResizeKeydown);
  }

  bindClick('btn-clear-log', () => clearLog());
  bindClick('btn-global-stop', () => handleStop());
  bindClick('btn-open-live-markdown', () => { openLiveExportInReader(); });
  bindClick('btn-toggle-log', () => {
    const section = document.getElementById('log-section');
    if (section) setLogCollapsed(!section.classList.contains('is-collapsed'));
  });
  bindClick('btn-copy-error-report', () => {
    Promise.resolve(copyDeveloperReport()).catch(reportRejection('复制错误报告失败：{error}'));
  });
  bindClick('btn-history-refresh', () => {
    Promise.resolve(loadTaskHistory()).catch(reportRejection('刷新任务历史失败：{error}'));
  });
  bindClick('btn-history-resume-last', () => {
    const task = latestResumableTask();
    if (!task) {
      notifyUser('没有可继续的失败或中断任务。', 'info');
      return;
    }
    Promise.resolve(resumeTask(task)).catch(reportRejection('执行任务操作失败：{error}'));
  });
  const search = document.getElementById('task-history-search');
  if (search) search.addEventListener('input', () => refreshTaskHistoryByFilter('query', search.value));
  const status = document.getElementById('task-history-status');
  if (status) status.addEventListener('change', () => refreshTaskHistoryByFilter('status', status.value));
  const provider = document.getElementById('task-history-provider');
  if (provider) provider.addEventListener('change', () => refreshTaskHistoryByFilter('providerId', provider.value));
  bindClick('btn-history-clear-filters', () => clearTaskHistoryFilters());
  bindClick('task-history-list', handleHistoryListClick);
  const historyList = document.getElementById('task-history-list');
  if (historyList) {
    new MutationObserver(fillOpenedHistoryDetails).observe(historyList, { subtree: true, attributeFilter: ['open'] });
  }
  bindClick('task-status-orb', handleTaskStatusOrbClick);
  bindClick('btn-onboarding-dismiss', () => closeOnboarding());
  bindClick('btn-onboarding-tutorial', () => closeOnboarding({ openTutorial: true }));
  bindClick('btn-theme-toggle', toggleTheme);
  bindClick('btn-check-update', () => checkForUpdates(false));
  bindClick('btn-star-project', () => {
    const openExternal = bridgeMethod('openExternal');
    if (openExternal) openExternal(PROJECT_REPOSITORY_URL).catch(() => {});
  });
  bindClick('btn-install-update', () => installUpdate());
  bindClick('btn-open-release', () => {
    const address = latestReleaseUrl || '';
    const openExternal = bridgeMethod('openExternal');
    if (openExternal && address) openExternal(address).catch(() => {});
  });
  bindClick('btn-dismiss-update', () => hideUpdateBanner());
  bindClick('btn-about', () => {
    const showAbout = bridgeMethod('showAbout');
    if (showAbout) showAbout().catch(() => {});
  });
  bindClick('btn-settings', () => toggleLogViewMode());
  bindClick('btn-load-earlier-log', () => loadEarlierLogEntries());
}

function loadSettingsInBackground() {
  Promise.resolve().then(loadAppSettings).then(() => {
    if (currentTool === 'settings' && !isRunning) renderSettingsPage();
  }, (error) => writeDetailedLog('settings', 'error', formatError(error)));
}

function loadManifestsInBackground() {
  Promise.resolve().then(loadProviderManifests).then(() => {
    renderProviderNavigation();
    // Before the paths are in, the view shown is the placeholder (or home, drawn again when they
    // arrive); drawing over it would hide a failure and its retry button.
    if ((currentTool === 'home' || currentTool === 'platform-center') && !isRunning && appPathsStatus === 'ready') {
      renderAppView(currentTool);
      applyRunningControlState();
    }
  }, (error) => writeDetailedLog('provider', 'error', formatError(error)));
}

function startPage() {
  initializeRendererDiagnostics();
  applyTheme(loadTheme());
  loadSidebarState();
  initializeFormDraftPersistence();
  initializePythonProcessStateSync();
  initializePluginDownloadProgress();
  callDock('init');
  renderProviderNavigation();
  document.addEventListener('click', guardRunningClick, true);
  loadSettingsInBackground();
  loadManifestsInBackground();
  bindFrameControls();
  renderLogPanel();
  setLogCollapsed(true);
  loadAppPaths();
  initializeOnboarding();
  subscribeIfOffered('onAppInfo', (text) => writeLog(text, 'success'));
  subscribeIfOffered('onUpdateCheckRequested', () => checkForUpdates(false));
  subscribeIfOffered('onUpdateProgress', showUpdateProgress);
}

subscribeIfOffered('onPythonLog', handlePythonLogChunk);

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', startPage, { once: true });
else startPage();
