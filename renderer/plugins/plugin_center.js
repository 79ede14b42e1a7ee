// The plugin centre: the catalogue of registry, installed and built-in plugins, with install,
// update, enable, roll back and uninstall, a local package install, download progress, and
// the update pieces of the platform cards. A plugin whose provider script is running cannot
// be touched until the task ends.
'use strict';

const PLUGIN_PERMISSION_LABELS = Object.freeze({
  'browser-automation': '浏览器自动化',
  credentials: '登录凭证',
  'filesystem:read': '读取本地文件',
  'filesystem:write': '写入本地文件',
  network: '访问网络',
  process: '运行独立进程',
});

// An indeterminate bar is drawn at this width rather than as an animation.
const PLUGIN_PROGRESS_INDETERMINATE_WIDTH = 42;
const PLUGIN_UNINSTALL_NOT_FOUND =
  '没有找到可卸载的插件版本；如果这是随主程序提供的平台，它会继续保留为内置插件。';

let pluginCatalogState = {
  status: 'idle',
  plugins: [],
  query: '',
  error: '',
  offline: false,
  experimentalError: '',
  updatedAt: '',
};
let pluginCatalogRequestId = 0;
const pluginOperationState = new Map();
let pluginBulkUpdateRunning = false;
let pluginOperationNotice = null;

// ---- Small helpers ------------------------------------------------------------------------

function pluginText(value) {
  return typeof value === 'string' ? value : '';
}

function pluginIdOf(plugin) {
  return plugin && typeof plugin.id === 'string' ? plugin.id.trim() : '';
}

// The name as quoted in a sentence, a notice or a log line: isolated, the id when it shows nothing.
function pluginDisplayName(plugin) {
  return isolatedName(pluginText(plugin && plugin.name), pluginIdOf(plugin), '未命名插件');
}

function pluginPermissionLabels(plugin) {
  const permissions = plugin && Array.isArray(plugin.permissions) ? plugin.permissions : [];
  return permissions.map((permission) => {
    const key = String(permission);
    return Object.prototype.hasOwnProperty.call(PLUGIN_PERMISSION_LABELS, key)
      ? PLUGIN_PERMISSION_LABELS[key] : key;
  });
}

function pluginIsCompatible(plugin) {
  return !(plugin && plugin.compatibility && plugin.compatibility.compatible === false);
}

function pluginBridge(name) {
  const api = globalThis.electronAPI;
  return api && typeof api[name] === 'function' ? api[name].bind(api) : null;
}

// The module's rules, or the same rules written here when the module is missing.
function pluginUpdateRules() {
  const rules = globalThis.MorvekPluginUpdates;
  if (rules && typeof rules.availablePluginUpdates === 'function') return rules;
  const available = (plugin) => Boolean(plugin) && plugin.updateAvailable === true &&
    pluginIsCompatible(plugin) && pluginIdOf(plugin) !== '';
  const updates = (plugins) => {
    const seen = new Set();
    return (Array.isArray(plugins) ? plugins : []).filter((plugin) => {
      if (!available(plugin) || seen.has(pluginIdOf(plugin))) return false;
      seen.add(pluginIdOf(plugin));
      return true;
    });
  };
  const ids = (group) => [...new Set((group && Array.isArray(group.providers) ? group.providers : [])
    .map((provider) => pluginText(provider && provider.pluginId).trim()).filter(Boolean))];
  return {
    isPluginUpdateAvailable: available,
    availablePluginUpdates: updates,
    platformPluginIds: ids,
    platformUpdateCandidates: (group, plugins) => {
      const wanted = ids(group);
      return wanted.length ? updates(plugins).filter((plugin) => wanted.includes(pluginIdOf(plugin))) : [];
    },
  };
}

// ---- Running-task rule --------------------------------------------------------------------

function runningPluginProvider() {
  const state = mainPythonProcessState;
  const task = activeHistoryTask;
  const running = isRunning || Boolean(state && state.running === true);
  if (!running) return null;
  const providerId = pluginText(task && task.providerId) || pluginText(state && state.providerId);
  if (!providerId) return null;
  const table = providerTable();
  const provider = Object.prototype.hasOwnProperty.call(table, providerId) ? table[providerId] : null;
  return { providerId, provider };
}

function pluginOperationBlocked(pluginId) {
  const running = runningPluginProvider();
  if (!running || !running.provider) return false;
  const owner = pluginText(running.provider.pluginId).trim();
  return owner !== '' && owner === String(pluginId === undefined || pluginId === null ? '' : pluginId).trim();
}

function pluginOperationBlockedTitle() {
  const running = runningPluginProvider();
  const title = isolatedName(running && running.provider && pluginText(running.provider.title),
    running && running.providerId, '当前平台');
  return `当前正在使用“${title}”插件，任务结束后才能操作。`;
}

// ---- Catalogue ----------------------------------------------------------------------------

function pluginUpdateCandidates() {
  return pluginUpdateRules().availablePluginUpdates(pluginCatalogState.plugins);
}

function platformPluginUpdateCandidates(group) {
  return pluginUpdateRules().platformUpdateCandidates(group, pluginCatalogState.plugins);
}

async function loadPluginCatalog(refresh = false) {
  const getCatalog = pluginBridge('getPluginCatalog');
  if (!getCatalog) return { success: false, unsupported: true, error: '当前版本暂不支持在线检查插件更新。' };
  pluginCatalogRequestId += 1;
  const requestId = pluginCatalogRequestId;
  const kept = pluginCatalogState.plugins;
  pluginCatalogState = { ...pluginCatalogState, status: 'loading', error: '' };
  renderPluginCatalogViews();
  let answer;
  try {
    answer = await getCatalog({ refresh: Boolean(refresh) });
  } catch (error) {
    if (requestId !== pluginCatalogRequestId) return { success: false, stale: true };
    const text = formatError(error);
    pluginCatalogState = { ...pluginCatalogState, status: 'error', plugins: kept, error: text, offline: false };
    renderPluginCatalogViews();
    return { success: false, error: text };
  }
  if (requestId !== pluginCatalogRequestId) return { success: false, stale: true };
  const result = answer && typeof answer === 'object' ? answer : {};
  const success = result.success === true;
  const error = pluginText(result.registryError) || pluginText(result.error) || '';
  const offline = result.offline === true;
  const updatedAt = result.registryUpdatedAt !== undefined && result.registryUpdatedAt !== null
    ? String(result.registryUpdatedAt) : pluginCatalogState.updatedAt;
  pluginCatalogState = {
    status: success ? 'ready' : 'error',
    plugins: success && Array.isArray(result.plugins) ? result.plugins : kept,
    query: pluginCatalogState.query,
    error,
    offline,
    experimentalError: pluginText(result.experimentalError),
    updatedAt,
  };
  renderPluginCatalogViews();
  return success ? { success, offline, error } : { success, offline, error: error || '插件库读取失败' };
}

function renderPluginCatalogViews() {
  if (currentTool === 'plugin-center') renderPluginCenterPage();
  if (currentTool === 'platform-center') {
    renderPlatformCenterPage();
    applyRunningControlState();
  }
  renderProviderNavigation();
}

// ---- Markup -------------------------------------------------------------------------------

function pluginChannelText(channel) {
  if (channel === 'experimental') return '实验性 · 主动测试';
  if (channel === 'local') return '本地安装 · 未在官方库收录';
  return '官方稳定';
}

function pluginChannelClass(channel) {
  if (channel === 'experimental') return 'experimental';
  if (channel === 'local') return 'local';
  return 'stable';
}

function pluginStatusText(plugin) {
  if (!pluginIsCompatible(plugin)) return pluginText(plugin.compatibility.reason) || '与当前版本不兼容';
  const installedVersion = pluginText(plugin.installedVersion);
  if (plugin.bundled === true && plugin.installed !== true) {
    return `随主程序提供 v${pluginText(plugin.bundledVersion)}${plugin.updateAvailable === true ? ' · 有可安装更新' : ''}`;
  }
  if (plugin.installed !== true) return '未安装';
  if (plugin.enabled !== true) return `已安装 ${installedVersion} · 已停用`;
  if (plugin.updateAvailable === true) return `已安装 ${installedVersion} · 可更新到 ${pluginText(plugin.version)}`;
  return `已安装 ${installedVersion} · 已启用`;
}

function formatPluginBytes(bytes) {
  const value = Number(bytes) > 0 ? Number(bytes) : 0;
  if (value < 1024) return `${Math.round(value)} B`;
  const units = ['KiB', 'MiB', 'GiB'];
  let scaled = value / 1024;
  let unit = 0;
  while (scaled >= 1024 && unit < units.length - 1) {
    scaled /= 1024;
    unit += 1;
  }
  return `${scaled >= 10 ? Math.round(scaled) : scaled.toFixed(1)} ${units[unit]}`;
}

// The text and bar width of a running operation; a null width is indeterminate.
function pluginProgressView(operation) {
  if (operation.phase === 'verifying') return { text: '下载完成，正在校验签名和完整性…', width: 100, percent: 100 };
  if (operation.phase === 'downloading') {
    const received = Number(operation.receivedBytes) || 0;
    const total = Number(operation.totalBytes) || 0;
    if (total > 0) {
      const percent = Math.min(100, Math.round((received / total) * 100));
      return {
        text: `正在下载 ${formatPluginBytes(received)} / ${formatPluginBytes(total)}（${percent}%）`,
        width: percent,
        percent,
      };
    }
    return { text: `正在下载 ${formatPluginBytes(received)}`, width: null, percent: null };
  }
  return { text: '正在连接插件库…', width: null, percent: null };
}

function pluginProgressHtml(pluginId) {
  return `<div class="plugin-progress" data-plugin-progress="${escapeHtml(pluginId)}">` +
    '<div class="plugin-progress-track" role="progressbar" aria-valuemin="0" aria-valuemax="100">' +
    '<span class="plugin-progress-fill"></span></div>' +
    '<span class="plugin-progress-text" aria-live="polite"></span></div>';
}

// Widths go through a custom property set by script: the page's policy forbids inline styles
// in markup.
function applyPluginProgress(pluginId, root = contentArea()) {
  const operation = pluginOperationState.get(pluginId);
  if (!root || !operation) return;
  const view = pluginProgressView(operation);
  root.querySelectorAll('[data-plugin-progress]').forEach((element) => {
    if (element.getAttribute('data-plugin-progress') !== pluginId) return;
    const width = view.width === null ? PLUGIN_PROGRESS_INDETERMINATE_WIDTH : view.width;
    element.style.setProperty('--plugin-progress-width', `${width}%`);
    element.classList.toggle('indeterminate', view.width === null);
    const track = element.querySelector('.plugin-progress-track');
    if (track) {
      if (view.percent === null) track.removeAttribute('aria-valuenow');
      else track.setAttribute('aria-valuenow', String(view.percent));
      track.setAttribute('aria-valuetext', view.text);
    }
    const text = element.querySelector('.plugin-progress-text');
    if (text) text.textContent = view.text;
  });
}

function pluginActionButton(plugin, action, label, options = {}) {
  const classes = options.className || 'btn-secondary';
  const attributes = [
    `type="button"`,
    `class="${classes}"`,
    `data-plugin-action="${escapeHtml(action)}"`,
    `data-plugin-id="${escapeHtml(pluginIdOf(plugin))}"`,
    `data-plugin-channel="${escapeHtml(pluginText(plugin.channel))}"`,
  ];
  if (options.value !== undefined) attributes.push(`data-plugin-enabled="${options.value ? 'true' : 'false'}"`);
  if (options.disabled) attributes.push('disabled');
  if (options.title) attributes.push(`title="${escapeHtml(options.title)}"`);
  return `<button ${attributes.join(' ')}>${escapeHtml(label)}</button>`;
}

function pluginCardActionsHtml(plugin) {
  const id = pluginIdOf(plugin);
  const blocked = pluginOperationBlocked(id);
  const blockedTitle = blocked ? pluginOperationBlockedTitle(id) : '';
  const lock = (options = {}) => (blocked ? { ...options, disabled: true, title: blockedTitle } : options);
  const installed = plugin.installed === true;
  const bundledOnly = plugin.bundled === true && !installed;
  const parts = [];
  if (pluginOperationState.has(id)) {
    parts.push(pluginActionButton(plugin, 'install', installed ? '正在更新…' : '正在安装…',
      { className: 'btn-primary', disabled: true, title: blockedTitle || undefined }));
  } else if (bundledOnly && plugin.updateAvailable !== true) {
    parts.push('<span class="plugin-bundled-note">已随主程序提供</span>');
  } else if (bundledOnly || !installed || plugin.updateAvailable === true) {
    const label = bundledOnly ? '安装更新' : (installed ? '更新' : '安装');
    const incompatible = !pluginIsCompatible(plugin);
    parts.push(pluginActionButton(plugin, 'install', label, lock({
      className: 'btn-primary',
      disabled: incompatible,
      title: incompatible ? pluginStatusText(plugin) : undefined,
    })));
  } else {
    const enabled = plugin.enabled === true;
    parts.push(pluginActionButton(plugin, 'toggle', enabled ? '停用' : '启用', lock({ value: !enabled })));
  }
  if (installed) {
    const previous = Array.isArray(plugin.previousVersions) ? plugin.previousVersions : [];
    if (previous.length > 0) parts.push(pluginActionButton(plugin, 'rollback', '回滚', lock()));
    parts.push(pluginActionButton(plugin, 'uninstall', '卸载', lock({ className: 'btn-danger' })));
  }
  return parts.join('');
}

function pluginCardHtml(plugin) {
  const id = pluginIdOf(plugin);
  const channel = pluginText(plugin.channel);
  const version = pluginText(plugin.version) || pluginText(plugin.installedVersion);
  const labels = pluginPermissionLabels(plugin);
  const permissions = labels.length
    ? `<ul class="plugin-permissions" aria-label="所需权限">${labels.map((label) => `<li>${escapeHtml(label)}</li>`).join('')}</ul>`
    : '<p class="plugin-permissions plugin-permissions-none">无需额外权限</p>';
  const statusClass = pluginIsCompatible(plugin) ? 'plugin-status' : 'plugin-status plugin-status-incompatible';
  const progress = pluginOperationState.has(id) ? pluginProgressHtml(id) : '';
  return `<article class="plugin-card plugin-card-${pluginChannelClass(channel)}" data-plugin-card="${escapeHtml(id)}" ` +
    `data-plugin-card-key="${escapeHtml(`${id}\n${channel}`)}">
    <div class="plugin-card-meta">
      ${oneLineHtml(outsideName(pluginText(plugin.publisher), '社区开发者'), 'bdi', 'plugin-publisher')}
      <span class="plugin-channel plugin-channel-${pluginChannelClass(channel)}">${escapeHtml(pluginChannelText(channel))}</span>
    </div>
    <div class="plugin-card-title">
      <h3>${outsideNameHtml(pluginText(plugin.name), id, '未命名插件')}</h3>
      ${version ? `<span class="plugin-version">v${escapeHtml(version)}</span>` : ''}
    </div>
    <p class="plugin-description">${escapeHtml(pluginText(plugin.description))}</p>
    ${permissions}
    <p class="${statusClass}">${escapeHtml(pluginStatusText(plugin))}</p>
    ${progress}
    <div class="plugin-card-actions">${pluginCardActionsHtml(plugin)}</div>
  </article>`;
}

function pluginSearchText(plugin) {
  return [
    pluginIdOf(plugin),
    pluginText(plugin.name),
    pluginText(plugin.description),
    pluginText(plugin.publisher),
    plugin.channel === 'experimental' ? '实验 测试' : '稳定 官方',
    ...pluginPermissionLabels(plugin),
  ].join(' ').trim().toLocaleLowerCase('zh-Hans-CN');
}

function filteredCatalogPlugins() {
  const query = String(pluginCatalogState.query || '').trim().toLocaleLowerCase('zh-Hans-CN');
  const plugins = Array.isArray(pluginCatalogState.plugins) ? pluginCatalogState.plugins : [];
  const shown = plugins.filter((plugin) => plugin && typeof plugin === 'object');
  return query ? shown.filter((plugin) => pluginSearchText(plugin).includes(query)) : shown;
}

const PLUGIN_CATALOG_LOADING_TEXT = '正在读取插件库...';

// While a catalogue loads, the cards of the list it had stay where they are (the loading text
// shows beside the search field): a click on one of them, between its press and its release,
// must still find its button.
function pluginCatalogLoadingOverCards() {
  return pluginCatalogState.status === 'loading' && filteredCatalogPlugins().length > 0;
}

function pluginGridHtml() {
  if (pluginCatalogState.status === 'loading' && !pluginCatalogLoadingOverCards()) {
    return `<div class="plugin-empty plugin-grid-empty" role="status" aria-live="polite">${PLUGIN_CATALOG_LOADING_TEXT}</div>`;
  }
  const plugins = filteredCatalogPlugins();
  if (plugins.length === 0) {
    const text = String(pluginCatalogState.query || '').trim()
      ? '没有匹配的插件。可尝试平台名称、功能或发布者。'
      : '暂时没有可显示的插件。你仍可安装经过签名的本地插件包。';
    return `<div class="plugin-empty plugin-grid-empty" role="status">${escapeHtml(text)}</div>`;
  }
  return plugins.map(pluginCardHtml).join('');
}

function pluginNoticeHtml(kind, title, body, options = {}) {
  const text = options.preformatted
    ? `<pre class="plugin-notice-text">${escapeHtml(body)}</pre>`
    : `<p class="plugin-notice-text">${escapeHtml(body)}</p>`;
  const role = kind === 'error' ? 'alert' : 'status';
  return `<div class="plugin-notice plugin-notice-${kind}" role="${role}"><strong>${escapeHtml(title)}</strong>${text}</div>`;
}

function blockedPluginUpdates() {
  return pluginUpdateCandidates().filter((plugin) => pluginOperationBlocked(pluginIdOf(plugin)));
}

function pluginNoticesHtml() {
  const state = pluginCatalogState;
  const notices = [];
  if (state.offline) {
    notices.push(pluginNoticeHtml('warning', '当前无法连接在线插件库', state.error || '仍可管理已安装插件，联网后点击刷新。'));
  } else if (state.status === 'error') {
    notices.push(pluginNoticeHtml('error', '插件库读取失败', `${state.error || '未知错误'} 已保留本机插件状态，可稍后重试。`));
  }
  if (pluginOperationNotice) {
    notices.push(pluginNoticeHtml('warning', pluginText(pluginOperationNotice.title),
      pluginText(pluginOperationNotice.message), { preformatted: true }));
  }
  if (state.experimentalError) {
    notices.push(pluginNoticeHtml('warning', '实验插件库暂时无法读取', `稳定插件不受影响。${state.experimentalError}`));
  } else {
    notices.push(pluginNoticeHtml('info', '实验性插件已标注', '它们会正常显示和搜索，但可能功能不完整或存在兼容性限制。'));
  }
  const blocked = blockedPluginUpdates().length;
  if (blocked > 0) {
    notices.push(pluginNoticeHtml('warning', '当前任务仍在运行',
      `正在使用的插件暂时不能升级、停用、回滚或卸载；任务结束后可继续操作。批量更新会跳过 ${blocked} 个相关更新。`));
  }
  return notices.join('');
}

function pluginUpdateAllView() {
  const count = pluginUpdateCandidates().filter((plugin) => !pluginOperationBlocked(pluginIdOf(plugin))).length;
  if (pluginBulkUpdateRunning) return { label: '正在更新全部…', disabled: true };
  return {
    label: count > 0 ? `一键更新全部（${count}）` : '一键更新全部',
    disabled: count === 0 || pluginCatalogState.status === 'loading' || pluginCatalogState.offline,
  };
}

// ---- The view -----------------------------------------------------------------------------

// The page is drawn once and then updated in place: catalogue loads, operations and a run's
// start or end draw it again at any moment, also between the press and the release of a
// click, and a button drawn anew there would make the browser send that click to nothing.
// Markup is built as before and merged into what is shown: an element that stays keeps its
// node (its focus, its listeners, a press on it), and only what differs is written.
function pluginMorphKey(node) {
  if (node.nodeType !== Node.ELEMENT_NODE) return '';
  return node.getAttribute('data-plugin-card-key') || node.getAttribute('data-plugin-action') ||
    node.getAttribute('data-plugin-progress') || '';
}

function pluginSameNode(current, wanted) {
  if (current.nodeType !== wanted.nodeType) return false;
  if (current.nodeType !== Node.ELEMENT_NODE) return true;
  return current.tagName === wanted.tagName && pluginMorphKey(current) === pluginMorphKey(wanted);
}

function morphPluginNode(current, wanted) {
  if (current.nodeType !== Node.ELEMENT_NODE) {
    if (current.nodeValue !== wanted.nodeValue) current.nodeValue = wanted.nodeValue;
    return;
  }
  // A button whose action runs stays disabled until the action ends, and keeps the label it
  // took for it (the attribute's value, when there is one).
  const busy = current.getAttribute('data-plugin-busy');
  for (const { name } of Array.from(current.attributes)) {
    if (!wanted.hasAttribute(name) && name !== 'data-plugin-busy') current.removeAttribute(name);
  }
  for (const { name, value } of Array.from(wanted.attributes)) {
    if (current.getAttribute(name) !== value) current.setAttribute(name, value);
  }
  if (busy !== null) current.disabled = true;
  if (!busy) morphPluginChildren(current, wanted);
}

function morphPluginChildren(parent, wantedParent) {
  const wanted = Array.from(wantedParent.childNodes);
  wanted.forEach((node, index) => {
    const present = parent.childNodes[index] || null;
    let match = present && pluginSameNode(present, node) ? present : null;
    const key = pluginMorphKey(node);
    if (!match && key) {
      match = Array.from(parent.children).slice(index)
        .find((child) => child.tagName === node.tagName && pluginMorphKey(child) === key) || null;
    }
    if (!match) {
      parent.insertBefore(node, present);
      return;
    }
    if (match !== present) parent.insertBefore(match, present);
    morphPluginNode(match, node);
  });
  while (parent.childNodes.length > wanted.length) parent.removeChild(parent.lastChild);
}

function morphPluginMarkup(element, html) {
  const holder = document.createElement('template');
  holder.innerHTML = html;
  morphPluginChildren(element, holder.content);
}

function drawPluginCenterFrame(area) {
  area.innerHTML = `
    <section class="plugin-center">
      <header class="plugin-toolbar">
        <div class="plugin-toolbar-copy">
          <span class="view-kicker">按需扩展</span>
          <h3>只安装你需要的平台</h3>
          <p>插件包会校验官方签名和文件完整性；稳定与实验插件都会显示，并以标签说明成熟度。</p>
        </div>
        <div class="plugin-toolbar-actions" data-plugin-toolbar-actions></div>
      </header>
      <div class="plugin-search-row">
        <label class="plugin-search-label" for="plugin-search-input">搜索插件</label>
        <input type="search" id="plugin-search-input" class="plugin-search-input" data-plugin-search
          placeholder="搜索平台、功能、发布者或权限" autocomplete="off">
        <button type="button" class="btn-text" data-plugin-search-clear hidden>清除</button>
        <span class="plugin-catalog-status" data-plugin-catalog-status role="status" aria-live="polite"></span>
      </div>
      <div class="plugin-notices" data-plugin-notices></div>
      <div class="plugin-grid" data-plugin-grid></div>
    </section>`;
  bindPluginCenterControls(area);
  const search = area.querySelector('[data-plugin-search]');
  search.value = String(pluginCatalogState.query || '');
}

function renderPluginCenterPage() {
  setTaskHistoryVisible(false);
  setToolHeading('插件中心', '按需安装平台能力，插件更新不需要重新安装墨维克。');
  const area = contentArea();
  if (!area) return;
  const fresh = !area.querySelector(':scope > .plugin-center');
  if (fresh) drawPluginCenterFrame(area);
  const updateAll = pluginUpdateAllView();
  morphPluginMarkup(area.querySelector('[data-plugin-toolbar-actions]'),
    '<button type="button" class="btn-secondary" data-plugin-local-install>安装本地插件</button>' +
    `<button type="button" class="btn-secondary" data-plugin-update-all${updateAll.disabled ? ' disabled' : ''}>` +
    `${escapeHtml(updateAll.label)}</button>` +
    '<button type="button" class="btn-primary" data-plugin-refresh>刷新插件库</button>');
  const query = String(pluginCatalogState.query || '');
  const search = area.querySelector('[data-plugin-search]');
  if (search.value !== query) search.value = query;
  area.querySelector('[data-plugin-search-clear]').hidden = query === '';
  // The notices above the cards change with a load's outcome, not while it runs: the cards
  // keep their place meanwhile.
  if (fresh || pluginCatalogState.status !== 'loading') {
    morphPluginMarkup(area.querySelector('[data-plugin-notices]'), pluginNoticesHtml());
  }
  renderPluginGrid(area);
  if (pluginCatalogState.status === 'idle') loadPluginCatalog(false);
}

function renderPluginGrid(area) {
  const grid = area.querySelector('[data-plugin-grid]');
  if (!grid) return;
  grid.setAttribute('aria-busy', pluginCatalogState.status === 'loading' ? 'true' : 'false');
  morphPluginMarkup(grid, pluginGridHtml());
  const status = area.querySelector('[data-plugin-catalog-status]');
  if (status) {
    const text = pluginCatalogLoadingOverCards() ? PLUGIN_CATALOG_LOADING_TEXT : '';
    if (status.textContent !== text) status.textContent = text;
  }
  pluginOperationState.forEach((_, pluginId) => applyPluginProgress(pluginId, grid));
  applyRunningControlState();
}

function bindPluginCenterControls(area) {
  const search = area.querySelector('[data-plugin-search]');
  const clear = area.querySelector('[data-plugin-search-clear]');
  if (search) {
    search.addEventListener('input', () => {
      pluginCatalogState = { ...pluginCatalogState, query: search.value };
      if (clear) clear.hidden = search.value === '';
      renderPluginGrid(area);
    });
  }
  if (clear) {
    clear.addEventListener('click', () => {
      pluginCatalogState = { ...pluginCatalogState, query: '' };
      if (search) {
        search.value = '';
        search.focus();
      }
      clear.hidden = true;
      renderPluginGrid(area);
    });
  }
  // One listener for the toolbar's buttons and one for every card's, those drawn later included.
  const toolbar = area.querySelector('[data-plugin-toolbar-actions]');
  if (toolbar) {
    toolbar.addEventListener('click', (event) => {
      const button = event.target instanceof Element ? event.target.closest('button') : null;
      if (!button || !toolbar.contains(button) || button.disabled) return;
      if (button.hasAttribute('data-plugin-refresh')) refreshPluginCatalogFromUi();
      else if (button.hasAttribute('data-plugin-update-all')) runPluginCenterUpdateAll();
      else if (button.hasAttribute('data-plugin-local-install')) installLocalPluginFromUi(button);
    });
  }
  const grid = area.querySelector('[data-plugin-grid]');
  if (grid) {
    grid.addEventListener('click', (event) => {
      const button = event.target instanceof Element ? event.target.closest('[data-plugin-action]') : null;
      if (button && grid.contains(button) && !button.disabled) runPluginCenterAction(button);
    });
  }
}

// ---- Operations ---------------------------------------------------------------------------

function findCatalogPlugin(pluginId, channel) {
  const plugins = Array.isArray(pluginCatalogState.plugins) ? pluginCatalogState.plugins : [];
  return plugins.find((plugin) => pluginIdOf(plugin) === pluginId && pluginText(plugin.channel) === channel) ||
    plugins.find((plugin) => pluginIdOf(plugin) === pluginId) || null;
}

function refreshPluginProgress(pluginId) {
  if (currentTool === 'plugin-center') applyPluginProgress(pluginId);
}

async function refreshProvidersAfterPluginChange() {
  try {
    await loadProviderManifests();
  } finally {
    renderProviderNavigation();
  }
}

async function installPluginFromCatalog(plugin) {
  const id = pluginIdOf(plugin);
  if (!id) throw new Error('插件信息不完整，无法执行安装或更新。');
  if (pluginOperationBlocked(id)) throw new Error(pluginOperationBlockedTitle(id));
  const install = pluginBridge('installPlugin');
  if (!install) throw new Error('插件操作失败');
  pluginOperationState.set(id, { phase: 'preparing', receivedBytes: 0, totalBytes: 0 });
  renderPluginCatalogViews();
  try {
    const answer = await install(id, pluginText(plugin.channel) || 'stable');
    if (!answer || answer.success !== true) throw new Error((answer && answer.error) || '插件操作失败');
    pluginOperationState.set(id, { ...pluginOperationState.get(id), phase: 'verifying' });
    refreshPluginProgress(id);
    return answer;
  } finally {
    pluginOperationState.delete(id);
    renderPluginCatalogViews();
  }
}

function pluginInstallConfirmMessage(plugin) {
  const verb = plugin.installed === true ? '更新' : '安装';
  const labels = pluginPermissionLabels(plugin);
  const grant = labels.length ? `\n\n将授予：${labels.join('、')}` : '';
  return `${verb}插件“${pluginDisplayName(plugin)}”？${grant}`;
}

const PLUGIN_SUCCESS_LABELS = Object.freeze({
  rollback: '插件已回滚',
  install: '插件已安装/更新',
});

async function performPluginAction(action, plugin, button) {
  const id = pluginIdOf(plugin);
  if (action === 'install') {
    const installed = plugin.installed === true;
    const confirmed = await confirmUserAction(pluginInstallConfirmMessage(plugin), {
      title: installed ? '确认更新插件' : '确认安装插件',
      confirmLabel: installed ? '更新插件' : '安装插件',
    });
    if (!confirmed) return null;
    return { answer: await installPluginFromCatalog(plugin), label: PLUGIN_SUCCESS_LABELS.install };
  }
  if (action === 'toggle') {
    const enabled = button.getAttribute('data-plugin-enabled') === 'true';
    const answer = await pluginBridge('setPluginEnabled')(id, enabled);
    return { answer, label: enabled ? '插件已启用' : '插件已停用' };
  }
  if (action === 'rollback') {
    const confirmed = await confirmUserAction('回滚到上一个已安装版本？当前版本会保留，可再次切换。', {
      title: '确认回滚插件', confirmLabel: '回滚',
    });
    if (!confirmed) return null;
    return { answer: await pluginBridge('rollbackPlugin')(id), label: PLUGIN_SUCCESS_LABELS.rollback };
  }
  if (action === 'uninstall') {
    const confirmed = await confirmUserAction(`卸载插件“${pluginDisplayName(plugin)}”？插件生成的导出文件不会删除。`, {
      title: '确认卸载插件', confirmLabel: '卸载插件', danger: true,
    });
    if (!confirmed) return null;
    const clearData = await confirmUserAction(
      '是否同时删除这个插件保存的登录凭证、配置和缓存？\n\n选择“仅卸载插件”会保留以后可能需要的配置；导出文件始终不会删除。', {
        title: '是否删除插件数据？', confirmLabel: '删除插件数据', cancelLabel: '仅卸载插件', danger: true,
      });
    const answer = await pluginBridge('uninstallPlugin')(id, clearData === true);
    if (answer && answer.success === true && answer.removed === false) throw new Error(PLUGIN_UNINSTALL_NOT_FOUND);
    const label = answer && answer.dataRemoved === true ? '插件及其本地配置已卸载' : '插件本体已卸载，配置和缓存已保留';
    return { answer, label };
  }
  throw new Error('插件操作失败');
}

async function runPluginCenterAction(button) {
  const id = String(button.getAttribute('data-plugin-id') || '').trim();
  const action = button.getAttribute('data-plugin-action') || '';
  if (pluginOperationBlocked(id)) {
    notifyUser(pluginOperationBlockedTitle(id), 'warn');
    return;
  }
  const plugin = findCatalogPlugin(id, button.getAttribute('data-plugin-channel') || '') || { id };
  const name = pluginDisplayName(plugin);
  const originalText = button.textContent;
  button.setAttribute('data-plugin-busy', action === 'uninstall' ? '卸载中…' : '');
  button.disabled = true;
  if (action === 'uninstall') button.textContent = '卸载中…';
  try {
    const outcome = await performPluginAction(action, plugin, button);
    if (!outcome) return;
    const { answer, label } = outcome;
    if (!answer || answer.success !== true) throw new Error((answer && answer.error) || '插件操作失败');
    if (answer.warning) {
      writeLog(`插件操作提醒：${answer.warning}`, 'warn');
      notifyUser(String(answer.warning), 'warn', { title: '插件操作提醒', duration: 0 });
    }
    writeLog(`插件操作完成：${name}（${label}）`, 'success');
    notifyUser(`${name}：${label}。导出文件不会被删除。`, 'success');
    pluginOperationNotice = null;
    await refreshProvidersAfterPluginChange().catch((error) => {
      writeDetailedLog('provider', 'error', formatError(error));
    });
    await loadPluginCatalog(action !== 'uninstall');
  } catch (error) {
    writeLog(`插件操作失败：${formatError(error)}`, 'error');
    notifyPluginFailure(error, '插件操作失败');
  } finally {
    // The button is kept across the page's updates: it takes the state of the catalogue as it
    // is now, which the action may have changed.
    button.removeAttribute('data-plugin-busy');
    button.disabled = false;
    button.textContent = originalText;
    if (button.isConnected && currentTool === 'plugin-center') renderPluginCenterPage();
  }
}

async function installUpdatesOneByOne(candidates, onStep) {
  const failures = [];
  let succeeded = 0;
  for (let index = 0; index < candidates.length; index += 1) {
    const plugin = candidates[index];
    const name = pluginDisplayName(plugin);
    if (onStep) onStep(index, candidates.length);
    try {
      await installPluginFromCatalog(plugin);
      succeeded += 1;
      writeLog(`插件已更新：${name}`, 'success');
    } catch (error) {
      const text = formatError(error);
      writeLog(`插件更新失败：${name}：${text}`, 'error');
      failures.push(`${name}：${text}`);
    }
  }
  return { failures, succeeded };
}

async function runPluginCenterUpdateAll() {
  const updates = pluginUpdateCandidates();
  const candidates = updates.filter((plugin) => !pluginOperationBlocked(pluginIdOf(plugin)));
  if (candidates.length === 0 || pluginBulkUpdateRunning) return;
  const skipped = updates.length - candidates.length;
  if (skipped > 0) writeLog(`当前任务正在使用 ${skipped} 个待更新插件，批量更新将跳过它们。`, 'warn');
  const confirmed = await confirmUserAction(
    `更新全部 ${candidates.length} 个可更新插件？将逐个下载、校验并安装，已安装的插件数据不会删除。`,
    { title: '确认批量更新插件', confirmLabel: '全部更新' });
  if (!confirmed) return;
  pluginBulkUpdateRunning = true;
  renderPluginCatalogViews();
  try {
    const { failures } = await installUpdatesOneByOne(candidates);
    await refreshProvidersAfterPluginChange();
    await loadPluginCatalog(true);
    if (failures.length > 0) {
      pluginOperationNotice = { type: 'warning', title: '批量更新部分完成', message: failures.join('\n') };
      notifyUser(`已完成批量更新，但 ${failures.length} 个插件失败：\n${failures.join('\n')}`, 'warn',
        { title: '批量更新部分完成', duration: 0 });
    } else {
      pluginOperationNotice = null;
      writeLog(`已完成 ${candidates.length} 个插件的更新`, 'success');
    }
  } catch (error) {
    writeLog(`批量更新失败：${formatError(error)}`, 'error');
    notifyPluginFailure(error, '批量更新失败');
  } finally {
    pluginBulkUpdateRunning = false;
    renderPluginCatalogViews();
  }
}

// A refused plugin operation carries the host's own reason ("签名密钥不受信任：…"), which
// tells the user what to do; the error classifier knows none of those texts and would show
// its generic task failure instead.
function notifyPluginFailure(error, title) {
  notifyError(error, { title, userMessage: maskSensitiveText(formatError(error)), recovery: '' });
}

async function installLocalPluginFromUi(button) {
  const install = pluginBridge('installPluginFile');
  if (!install) return;
  button.setAttribute('data-plugin-busy', '');
  button.disabled = true;
  try {
    const answer = await install();
    if (answer && answer.canceled === true) return;
    if (!answer || answer.success !== true) throw new Error((answer && answer.error) || '本地插件安装失败');
    const manifest = answer.plugin && answer.plugin.manifest;
    writeLog(`插件操作完成：${pluginDisplayName(manifest || answer.plugin)}（插件已安装/更新）`, 'success');
    await refreshProvidersAfterPluginChange();
    await refreshPluginCatalogFromUi();
  } catch (error) {
    notifyPluginFailure(error, '本地插件安装失败');
  } finally {
    button.removeAttribute('data-plugin-busy');
    button.disabled = false;
    if (button.isConnected && currentTool === 'plugin-center') renderPluginCenterPage();
  }
}

async function refreshPluginCatalogFromUi() {
  const result = await loadPluginCatalog(true);
  if (result.success) {
    if (result.offline) notifyUser('已读取本机插件状态；在线插件库暂不可用。', 'warn');
    else notifyUser('插件库已刷新。', 'success');
  } else if (!result.stale) {
    notifyPluginFailure(result.error || '刷新插件库失败', '刷新插件库失败');
  }
  return result;
}

// ---- Download progress --------------------------------------------------------------------

function initializePluginDownloadProgress() {
  const subscribe = pluginBridge('onPluginDownloadProgress');
  if (!subscribe) return;
  subscribe((payload) => {
    const id = payload && typeof payload.pluginId === 'string' ? payload.pluginId : '';
    if (!id || !pluginOperationState.has(id)) return;
    const count = (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);
    pluginOperationState.set(id, {
      phase: payload.phase === 'downloading' ? 'downloading' : 'preparing',
      receivedBytes: count(payload.receivedBytes),
      totalBytes: count(payload.totalBytes),
    });
    refreshPluginProgress(id);
  });
}

// ---- Platform cards -----------------------------------------------------------------------

function platformUpdateBadgeHtml(updates) {
  const list = Array.isArray(updates) ? updates : [];
  if (list.length === 0) return '';
  const label = list.length === 1 ? '插件可更新' : `${list.length} 个插件可更新`;
  const names = cutOneLine(list.map(pluginDisplayName).join('、'), ONE_LINE_TOOLTIP_CHARS);
  return `<span class="platform-update-badge" title="${escapeHtml(names)}"><span aria-hidden="true">↑</span>${escapeHtml(label)}</span>`;
}

function platformUpdateTitle(updates) {
  const text = updates.map((plugin) => {
    const installed = pluginText(plugin.installedVersion);
    const next = pluginText(plugin.version);
    const from = installed ? ` v${installed} → ` : ' ';
    return `${pluginDisplayName(plugin)}${from}${next ? `v${next}` : '最新'}`;
  }).join('；');
  return cutOneLine(text, ONE_LINE_TOOLTIP_CHARS);
}

function platformUpdateActionHtml(group, updates) {
  const list = Array.isArray(updates) ? updates : [];
  if (!group || list.length === 0) return '';
  const updating = list.some((plugin) => pluginOperationState.has(pluginIdOf(plugin)));
  const loading = pluginCatalogState.status === 'loading';
  let label = list.length === 1 ? '更新插件' : `更新插件（${list.length}）`;
  if (updating) label = '正在更新…';
  else if (loading) label = '检查更新中…';
  const disabled = updating || loading ? ' disabled' : '';
  return `<button type="button" class="btn-secondary platform-update-button" data-platform-update="${escapeHtml(group.key)}" ` +
    `title="${escapeHtml(platformUpdateTitle(list))}"${disabled}>${escapeHtml(label)}</button>`;
}

async function runPlatformPluginUpdate(groupKey, button) {
  const group = findPlatformGroup(groupKey);
  if (!group) return;
  const groupName = isolatedName(pluginText(group.name), String(groupKey));
  const updates = platformPluginUpdateCandidates(group);
  const candidates = updates.filter((plugin) => !pluginOperationBlocked(pluginIdOf(plugin)));
  const skipped = updates.length - candidates.length;
  if (skipped > 0) writeLog(`当前任务正在使用 ${skipped} 个待更新插件，已跳过。`, 'warn');
  if (candidates.length === 0) {
    await loadPluginCatalog(true);
    return;
  }
  const originalText = button ? button.textContent : '';
  if (button) button.disabled = true;
  try {
    const { failures, succeeded } = await installUpdatesOneByOne(candidates, (index, total) => {
      if (button) button.textContent = total === 1 ? '正在更新…' : `正在更新 ${index + 1}/${total}…`;
    });
    if (succeeded > 0) await refreshProvidersAfterPluginChange();
    await loadPluginCatalog(true);
    if (failures.length > 0) {
      pluginOperationNotice = { type: 'warning', title: `${groupName} 更新部分完成`, message: failures.join('\n') };
      notifyUser(`“${groupName}”插件更新完成，但 ${failures.length} 个失败：\n${failures.join('\n')}`, 'warn',
        { title: '部分插件更新失败', duration: 0 });
    } else {
      pluginOperationNotice = null;
      writeLog(`“${groupName}”的插件已更新`, 'success');
    }
  } catch (error) {
    notifyPluginFailure(error, '插件更新失败');
  } finally {
    if (button) {
      button.disabled = false;
      button.textContent = originalText;
    }
    if (currentTool === 'platform-center') {
      renderPlatformCenterPage();
      applyRunningControlState();
    }
  }
}
