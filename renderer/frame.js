// The frame of the page: the primary navigation and its sidebar with its width, the theme and
// the onboarding. Its functions are page globals, called by the main page script (app.js) and
// the screens; the sidebar's controls are bound at start-up.
'use strict';

// ---- Constants ----------------------------------------------------------------------------

const PRIMARY_NAV_ITEMS = Object.freeze([
  { id: 'home', label: '首页', description: '快速开始', icon: 'home' },
  { id: 'platform-center', label: '平台中心', description: '选择平台和操作', icon: 'platforms' },
  { id: 'task-center', label: '任务中心', description: '查看最近任务', icon: 'tasks' },
  { id: 'markdown-reader', label: 'Markdown 阅读器', description: '打开本地文档', icon: 'reader' },
  { id: 'notice-center', label: '教程公告', description: '公告与教程', icon: 'notice' },
  { id: 'plugin-center', label: '插件中心', description: '安装与更新平台', icon: 'plugins' },
  { id: 'settings', label: '设置', description: '偏好与帮助', icon: 'settings' },
]);

const DEFAULT_SIDEBAR_WIDTH = 208;
const MIN_SIDEBAR_WIDTH = 156;
const MAX_SIDEBAR_WIDTH = 320;
const SIDEBAR_COLLAPSE_SNAP_WIDTH = 120;
const COLLAPSED_SIDEBAR_WIDTH = 72;
const SIDEBAR_WINDOW_CAP_SHARE = 0.36;
const SIDEBAR_KEY_STEP = 20;
const SIDEBAR_KEY_STEP_LARGE = 48;

const THEME_STORAGE_KEY = 'morvek-theme';
const SIDEBAR_COLLAPSED_STORAGE_KEY = 'morvek-sidebar-collapsed-v1';
const SIDEBAR_WIDTH_STORAGE_KEY = 'morvek-sidebar-width-v1';
const ONBOARDING_DISMISSED_STORAGE_KEY = 'morvek-onboarding-v1-dismissed';

// ---- Frame state --------------------------------------------------------------------------

let sidebarCollapsed = false;
let sidebarWidth = DEFAULT_SIDEBAR_WIDTH;
let sidebarResizeSession = null;

// ---- Primary views ------------------------------------------------------------------------

function isPrimaryWorkbenchView(id) {
  return PRIMARY_NAV_ITEMS.some((item) => item.id === id);
}

function primaryNavItem(id) {
  return PRIMARY_NAV_ITEMS.find((item) => item.id === id) || null;
}

function primaryNavIdFor(viewId = currentTool) {
  const id = String(viewId || '');
  if (isPrimaryWorkbenchView(id)) return id;
  if (id.startsWith('platform:')) return 'platform-center';
  if (Object.prototype.hasOwnProperty.call(providerTable(), id)) return 'platform-center';
  return DEFAULT_VIEW_ID;
}

// ---- Navigation ---------------------------------------------------------------------------

const NAVIGATION_ICON_PATHS = Object.freeze({
  home: '<path d="M3.5 11.2 12 4l8.5 7.2"/><path d="M5.8 9.6v10h12.4v-10"/><path d="M10 19.6v-5.1h4v5.1"/>',
  platforms: '<rect x="4" y="4" width="7" height="7" rx="1.6"/><rect x="13" y="4" width="7" height="7" rx="1.6"/>' +
    '<rect x="4" y="13" width="7" height="7" rx="1.6"/><rect x="13" y="13" width="7" height="7" rx="1.6"/>',
  tasks: '<path d="m3.8 6.6 1.6 1.6 3-3.2"/><path d="M11.2 7h9"/><path d="m3.8 12.6 1.6 1.6 3-3.2"/>' +
    '<path d="M11.2 13h9"/><path d="m3.8 18.6 1.6 1.6 3-3.2"/><path d="M11.2 19h9"/>',
  reader: '<path d="M14 3.5H6.8a1.6 1.6 0 0 0-1.6 1.6v13.8a1.6 1.6 0 0 0 1.6 1.6h10.4a1.6 1.6 0 0 0 1.6-1.6V8.3z"/>' +
    '<path d="M14 3.5v4.8h4.8"/><path d="M8.6 12.6h6.8"/><path d="M8.6 16.2h6.8"/>',
  notice: '<path d="M4.2 5.8a1.6 1.6 0 0 1 1.6-1.6h12.4a1.6 1.6 0 0 1 1.6 1.6v8.6a1.6 1.6 0 0 1-1.6 1.6H10l-4.2 3.6V16A1.6 1.6 0 0 1 4.2 14.4z"/>' +
    '<path d="M8.2 8.6h7.6"/><path d="M8.2 12h4.8"/>',
  plugins: '<path d="M9 3.5v4.4"/><path d="M15 3.5v4.4"/><path d="M6.6 7.9h10.8v3.2a5.4 5.4 0 0 1-10.8 0z"/><path d="M12 16.5v4"/>',
  settings: '<path d="M18.59 9.96 L21.02 10.17 L21.02 13.83 L18.59 14.04 L18.10 15.22 L19.67 17.08 L17.08 19.67 ' +
    'L15.22 18.10 L14.04 18.59 L13.83 21.02 L10.17 21.02 L9.96 18.59 L8.78 18.10 L6.92 19.67 L4.33 17.08 ' +
    'L5.90 15.22 L5.41 14.04 L2.98 13.83 L2.98 10.17 L5.41 9.96 L5.90 8.78 L4.33 6.92 L6.92 4.33 L8.78 5.90 ' +
    'L9.96 5.41 L10.17 2.98 L13.83 2.98 L14.04 5.41 L15.22 5.90 L17.08 4.33 L19.67 6.92 L18.10 8.78Z"/>' +
    '<circle cx="12" cy="12" r="3"/>',
  panel: '<rect x="3.5" y="4.5" width="17" height="15" rx="2.2"/><path d="M9.2 4.5v15"/>',
});

function svgIcon(paths, className) {
  return `<svg class="${className}" viewBox="0 0 24 24" fill="none" stroke="currentColor" ` +
    `stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" ` +
    `focusable="false">${paths}</svg>`;
}

function navigationIcon(name) {
  const paths = Object.prototype.hasOwnProperty.call(NAVIGATION_ICON_PATHS, name) && name !== 'panel'
    ? NAVIGATION_ICON_PATHS[name] : NAVIGATION_ICON_PATHS.platforms;
  return svgIcon(paths, 'nav-icon');
}

function sidebarElement() {
  return document.getElementById('provider-sidebar') || document.querySelector('.sidebar');
}

function effectiveSidebarWidth() {
  return sidebarCollapsed ? COLLAPSED_SIDEBAR_WIDTH : sidebarWidth;
}

// The sidebar is drawn once and then updated in place: a background load that draws it anew
// between the press and the release of a click on one of its buttons would make the browser
// send that click to the sidebar itself, and the view would not change.
function renderProviderNavigation() {
  const sidebar = sidebarElement();
  if (!sidebar) return;
  if (!sidebar.querySelector('[data-sidebar-toggle]') || !sidebar.querySelector('[data-sidebar-resizer]')) {
    drawProviderNavigation(sidebar);
  }
  const toggleLabel = sidebarCollapsed ? '展开主导航' : '收起主导航';
  const toggle = sidebar.querySelector('[data-sidebar-toggle]');
  toggle.setAttribute('aria-label', toggleLabel);
  toggle.setAttribute('title', toggleLabel);
  const activeId = primaryNavIdFor();
  for (const item of sidebar.querySelectorAll('.nav-item')) {
    const active = item.getAttribute('data-tool') === activeId;
    item.classList.toggle('active', active);
    if (active) item.setAttribute('aria-current', 'page');
    else item.removeAttribute('aria-current');
  }
  sidebar.querySelector('[data-sidebar-resizer]').setAttribute('aria-valuenow', String(effectiveSidebarWidth()));
}

function drawProviderNavigation(sidebar) {
  const items = PRIMARY_NAV_ITEMS.map((item) => `<button type="button" class="nav-item" data-tool="${escapeHtml(item.id)}" ` +
    `aria-label="${escapeHtml(item.label)}" title="${escapeHtml(item.label)}">` +
    `${navigationIcon(item.icon)}<span class="nav-copy"><strong>${escapeHtml(item.label)}</strong>` +
    `<small>${escapeHtml(item.description)}</small></span></button>`).join('');
  sidebar.innerHTML = `
    <div class="sidebar-toolbar">
      <span class="sidebar-toolbar-label">主导航</span>
      <button type="button" class="sidebar-collapse-toggle" data-sidebar-toggle>
        ${svgIcon(NAVIGATION_ICON_PATHS.panel, 'sidebar-toggle-icon')}
      </button>
    </div>
    <div class="sidebar-intro"><span class="sidebar-intro-label">知识迁移</span><strong class="sidebar-intro-title">从这里开始</strong></div>
    <nav class="nav-group" aria-label="工作台">
      <span class="nav-group-label">工作台</span>
      ${items}
    </nav>
    <p class="sidebar-footnote">本地优先 · Markdown 归档</p>
    <div class="sidebar-resizer" data-sidebar-resizer role="separator" aria-orientation="vertical" tabindex="0"
      aria-label="拖动调整主导航宽度" aria-valuemin="${MIN_SIDEBAR_WIDTH}" aria-valuemax="${MAX_SIDEBAR_WIDTH}"></div>`;
}

// ---- Sidebar width ------------------------------------------------------------------------

function sidebarWindowCap() {
  const innerWidth = Number(globalThis.innerWidth) || 0;
  return Math.max(MIN_SIDEBAR_WIDTH, Math.floor(innerWidth * SIDEBAR_WINDOW_CAP_SHARE));
}

function clampSidebarWidth(value) {
  const number = Number(value);
  const width = !number || Number.isNaN(number) ? DEFAULT_SIDEBAR_WIDTH : number;
  return Math.max(MIN_SIDEBAR_WIDTH, Math.min(MAX_SIDEBAR_WIDTH, sidebarWindowCap(), width));
}

function applySidebarLayout() {
  sidebarWidth = clampSidebarWidth(sidebarWidth);
  document.documentElement.style.setProperty('--sidebar-width', `${effectiveSidebarWidth()}px`);
  if (document.body) document.body.classList.toggle('sidebar-collapsed', sidebarCollapsed);
}

function loadSidebarState() {
  try {
    const storage = globalThis.localStorage;
    sidebarCollapsed = storage.getItem(SIDEBAR_COLLAPSED_STORAGE_KEY) === 'true';
    const stored = Number(storage.getItem(SIDEBAR_WIDTH_STORAGE_KEY));
    sidebarWidth = Number.isFinite(stored) ? clampSidebarWidth(stored) : DEFAULT_SIDEBAR_WIDTH;
  } catch (_) {
    sidebarCollapsed = false;
    sidebarWidth = DEFAULT_SIDEBAR_WIDTH;
  }
  applySidebarLayout();
}

function saveSidebarState() {
  writeStorage(SIDEBAR_COLLAPSED_STORAGE_KEY, sidebarCollapsed ? 'true' : 'false');
  writeStorage(SIDEBAR_WIDTH_STORAGE_KEY, String(sidebarWidth));
}

function toggleSidebar() {
  sidebarCollapsed = !sidebarCollapsed;
  applySidebarLayout();
  saveSidebarState();
  renderProviderNavigation();
}

function updateResizerValue(handle) {
  if (handle) handle.setAttribute('aria-valuenow', String(effectiveSidebarWidth()));
}

function startSidebarResize(event) {
  const handle = event.target instanceof Element ? event.target.closest('[data-sidebar-resizer]') : null;
  if (!handle) return false;
  sidebarResizeSession = {
    pointerId: event.pointerId,
    startX: event.clientX,
    startWidth: effectiveSidebarWidth(),
    handle,
  };
  try {
    handle.setPointerCapture(event.pointerId);
  } catch (_) { /* a pointer that is already gone cannot be captured; the drag still works */ }
  handle.classList.add('is-dragging');
  event.preventDefault();
  return true;
}

function moveSidebarResize(event) {
  const session = sidebarResizeSession;
  if (!session || event.pointerId !== session.pointerId) return false;
  const next = session.startWidth + (event.clientX - session.startX);
  if (next <= SIDEBAR_COLLAPSE_SNAP_WIDTH) {
    sidebarCollapsed = true;
  } else {
    sidebarCollapsed = false;
    sidebarWidth = clampSidebarWidth(next);
  }
  applySidebarLayout();
  updateResizerValue(session.handle);
  event.preventDefault();
  return true;
}

function finishSidebarResize(event) {
  const session = sidebarResizeSession;
  if (!session || event.pointerId !== session.pointerId) return false;
  session.handle.classList.remove('is-dragging');
  sidebarResizeSession = null;
  applySidebarLayout();
  saveSidebarState();
  renderProviderNavigation();
  return true;
}

function handleSidebarResizeKeydown(event) {
  const handle = event.target instanceof Element ? event.target.closest('[data-sidebar-resizer]') : null;
  if (!handle) return;
  if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
  const step = event.shiftKey ? SIDEBAR_KEY_STEP_LARGE : SIDEBAR_KEY_STEP;
  if (event.key === 'ArrowLeft') {
    if (!sidebarCollapsed) {
      if (sidebarWidth - step <= SIDEBAR_COLLAPSE_SNAP_WIDTH) sidebarCollapsed = true;
      else sidebarWidth = clampSidebarWidth(sidebarWidth - step);
    }
  } else if (sidebarCollapsed) {
    sidebarCollapsed = false;
    sidebarWidth = clampSidebarWidth(DEFAULT_SIDEBAR_WIDTH);
  } else {
    sidebarWidth = clampSidebarWidth(sidebarWidth + step);
  }
  event.preventDefault();
  applySidebarLayout();
  saveSidebarState();
  renderProviderNavigation();
}

// ---- Theme --------------------------------------------------------------------------------

function applyTheme(theme) {
  const value = theme === 'dark' ? 'dark' : 'light';
  if (document.body) document.body.setAttribute('data-theme', value);
  const button = document.getElementById('btn-theme-toggle');
  if (button) button.textContent = value === 'dark' ? '日间模式' : '夜间模式';
}

function loadTheme() {
  const stored = readStorage(THEME_STORAGE_KEY);
  if (stored === 'dark' || stored === 'light') return stored;
  const prefersDark = typeof globalThis.matchMedia === 'function' &&
    globalThis.matchMedia('(prefers-color-scheme: dark)').matches;
  return prefersDark ? 'dark' : 'light';
}

function toggleTheme() {
  const next = document.body && document.body.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
  writeStorage(THEME_STORAGE_KEY, next);
  applyTheme(next);
  if (globalThis.MorvekVditor) globalThis.MorvekVditor.followPageTheme();
  callDock('render');
  writeLog(next === 'dark' ? '已切换到夜间模式' : '已切换到日间模式', 'info');
}

// ---- Onboarding ---------------------------------------------------------------------------

function onboardingIsDismissed() {
  try {
    return globalThis.localStorage.getItem(ONBOARDING_DISMISSED_STORAGE_KEY) === 'true';
  } catch (_) {
    return false;
  }
}

// The onboarding is modal: Tab and Shift+Tab go round its own controls only. WebKitGTK names
// Shift+Tab by the key it produces there (left tab), so the physical key is asked as well.
function keepFocusInOnboarding(event) {
  if ((event.key !== 'Tab' && event.code !== 'Tab') || event.defaultPrevented) return;
  const backdrop = document.getElementById('onboarding-backdrop');
  const dialog = backdrop && !backdrop.hidden ? backdrop.querySelector('[role="dialog"]') : null;
  if (!dialog) return;
  const controls = Array.from(dialog.querySelectorAll('button, input, select, textarea, a[href], [tabindex]'))
    .filter((control) => !control.disabled && control.tabIndex >= 0 && control.getClientRects().length > 0);
  if (controls.length === 0) return;
  event.preventDefault();
  const at = controls.indexOf(document.activeElement);
  const step = event.shiftKey ? -1 : 1;
  const next = at < 0 ? (event.shiftKey ? controls.length - 1 : 0) : (at + step + controls.length) % controls.length;
  controls[next].focus();
}

function initializeOnboarding() {
  if (onboardingIsDismissed()) return;
  const backdrop = document.getElementById('onboarding-backdrop');
  if (!backdrop) return;
  backdrop.hidden = false;
  document.addEventListener('keydown', keepFocusInOnboarding, true);
  setTimeout(() => {
    const tutorial = document.getElementById('btn-onboarding-tutorial');
    if (tutorial && !backdrop.hidden) tutorial.focus();
  }, 0);
}

function closeOnboarding(options = {}) {
  const openTutorial = Boolean(options && options.openTutorial);
  const forever = document.getElementById('onboarding-dismiss-forever');
  if (forever && forever.checked) writeStorage(ONBOARDING_DISMISSED_STORAGE_KEY, 'true');
  const backdrop = document.getElementById('onboarding-backdrop');
  if (backdrop) backdrop.hidden = true;
  document.removeEventListener('keydown', keepFocusInOnboarding, true);
  if (openTutorial) switchTool('notice-center');
}
