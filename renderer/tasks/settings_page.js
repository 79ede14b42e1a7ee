// The settings view: the browser that provider scripts drive (detected browsers, the one in
// use, a fixed choice saved in the settings file), and cards for the theme, the update check,
// the log view, the form memory, the tutorials and the About box.

const SETTINGS_BROWSER_DOWNLOAD_URL = 'https://www.google.com/chrome/';
const SETTINGS_LOG_VIEW_STORAGE_KEY = 'morvek-log-view';

// Kept for the page's lifetime: the last good answers of the host and the detection status
// ("idle", "loading", "success", "empty" or "error").
const settingsPageState = {
  settings: {},
  browsers: [],
  detection: 'idle',
  detectionError: '',
  downloadUrl: SETTINGS_BROWSER_DOWNLOAD_URL,
  saving: false,
};

function settingsViewShown() {
  return currentTool === 'settings';
}

function settingsPathKey(path) {
  const text = String(path || '').trim();
  const platform = (globalThis.navigator && globalThis.navigator.platform) || '';
  return /^win/i.test(platform) ? text.toLowerCase() : text;
}

function browserNameOfPath(path) {
  const text = String(path || '').toLowerCase();
  if (text.includes('msedge') || text.includes('microsoft edge')) return 'Microsoft Edge';
  if (text.includes('chromium')) return 'Chromium';
  if (text.includes('brave')) return 'Brave';
  if (text.includes('chrome')) return 'Google Chrome';
  return '自定义浏览器';
}

function fixedBrowserPath() {
  const path = settingsPageState.settings && settingsPageState.settings.browserPath;
  return typeof path === 'string' ? path.trim() : '';
}

function detectedBrowsersWithPath() {
  const seen = new Set();
  const list = [];
  for (const browser of settingsPageState.browsers) {
    if (!browser || typeof browser.path !== 'string' || !browser.path.trim()) continue;
    const key = settingsPathKey(browser.path);
    if (seen.has(key)) continue;
    seen.add(key);
    list.push(browser);
  }
  return list;
}

function settingsBadgeText() {
  switch (settingsPageState.detection) {
    case 'loading': return '检测中';
    case 'success': return `已检测到 ${detectedBrowsersWithPath().length} 个`;
    case 'empty': return '未检测到';
    case 'error': return '检测失败';
    default: return '未检测';
  }
}

function browserOptionsHtml() {
  const fixed = fixedBrowserPath();
  const fixedKey = settingsPathKey(fixed);
  const options = [`<option value=""${fixed ? '' : ' selected'}>自动检测（推荐）</option>`];
  let fixedListed = false;
  for (const browser of detectedBrowsersWithPath()) {
    const key = settingsPathKey(browser.path);
    const selected = Boolean(fixed) && key === fixedKey;
    if (selected) fixedListed = true;
    const name = browser.name || browserNameOfPath(browser.path);
    const label = browser.source ? `${name} · ${browser.source}` : name;
    options.push(`<option value="${escapeHtml(browser.path)}"${selected ? ' selected' : ''}>${escapeHtml(label)}</option>`);
  }
  if (fixed && !fixedListed) {
    options.push(`<option value="${escapeHtml(fixed)}" selected>${escapeHtml(`${browserNameOfPath(fixed)} · 手动选择`)}</option>`);
  }
  return options.join('');
}

function browserInUseText() {
  const fixed = fixedBrowserPath();
  if (fixed) return `当前固定使用：${browserNameOfPath(fixed)}`;
  const first = detectedBrowsersWithPath()[0];
  if (first) return `当前使用：自动检测，优先使用 ${first.name || browserNameOfPath(first.path)}`;
  if (settingsPageState.detection === 'empty') return '当前使用：自动检测，但还没有发现可用浏览器。';
  return '当前使用：自动检测。';
}

function browserListHtml() {
  const state = settingsPageState;
  if (state.detection === 'idle') {
    return '<p class="settings-browser-note">打开设置后会自动检测本机可用浏览器，也可以点击下方按钮重新检测。</p>';
  }
  if (state.detection === 'loading') {
    return '<p class="settings-browser-note">正在检测 Chrome、Edge、Chromium 等可用浏览器...</p>';
  }
  if (state.detection === 'error') {
    return `<p class="settings-browser-note settings-browser-error">${escapeHtml(state.detectionError || '检测失败，请稍后重试。')}</p>`;
  }
  const browsers = detectedBrowsersWithPath();
  if (!browsers.length) {
    return '<div class="settings-browser-warning" role="status"><strong>没有检测到可用浏览器</strong>' +
      '<p>请安装 Chrome、Edge 或 Chromium 后重新检测，也可以手动选择浏览器可执行文件。</p></div>';
  }
  const items = browsers.map((browser) => `<li class="settings-browser-item">
      <strong>${escapeHtml(browser.name || browserNameOfPath(browser.path))}</strong>
      <span class="settings-browser-source">${escapeHtml(browser.source || '已检测')}</span>
      <code class="settings-browser-path">${escapeHtml(browser.path)}</code>
    </li>`);
  return `<ul class="settings-browser-list">${items.join('')}</ul>`;
}

function compactSettingsCard(eyebrow, title, text, action, label, extraAttributes = '') {
  return `<article class="settings-card settings-card-compact">
    <p class="card-eyebrow">${escapeHtml(eyebrow)}</p>
    <h3>${escapeHtml(title)}</h3>
    <p class="settings-card-text"${extraAttributes}>${escapeHtml(text)}</p>
    <div class="settings-actions">
      <button type="button" class="btn-secondary" data-settings-action="${action}">${escapeHtml(label)}</button>
    </div>
  </article>`;
}

function currentThemeName() {
  return document.body && document.body.getAttribute('data-theme') === 'dark' ? '夜间模式' : '日间模式';
}

// The log panel keeps its view in local storage; "detail" is the detailed log.
function currentLogViewName() {
  return readStorage(SETTINGS_LOG_VIEW_STORAGE_KEY) === 'detail' ? '详细日志' : '用户日志';
}

function settingsPageHtml() {
  const state = settingsPageState;
  const detecting = state.detection === 'loading';
  const lock = detecting ? ' disabled' : '';
  const selectTitle = detecting ? ' title="浏览器检测完成后可修改"' : '';
  return `<div class="settings-page">
  <article class="settings-card settings-browser-card">
    <div class="settings-card-head">
      <div>
        <p class="card-eyebrow">自动化环境</p>
        <h3>自动化浏览器</h3>
        <p class="settings-card-text">登录和部分网页读取会使用 Chrome、Edge 或 Chromium。</p>
      </div>
      <span class="settings-badge settings-badge-${escapeHtml(state.detection)}" data-settings-badge>${escapeHtml(settingsBadgeText())}</span>
    </div>
    <label class="settings-field" for="settings-browser-select">
      <span>使用哪个浏览器</span>
      <select id="settings-browser-select"${lock}${selectTitle}>${browserOptionsHtml()}</select>
    </label>
    <p class="settings-browser-current" data-settings-browser-current>${escapeHtml(browserInUseText())}</p>
    ${browserListHtml()}
    <div class="settings-actions">
      <button type="button" class="btn-primary" data-settings-action="save-browser"${lock || (state.saving ? ' disabled' : '')}>${state.saving ? '保存中...' : '保存选择'}</button>
      <button type="button" class="btn-secondary" data-settings-action="detect-browsers"${lock}>重新检测</button>
      <button type="button" class="btn-secondary" data-settings-action="choose-browser"${lock}>手动选择浏览器</button>
      <button type="button" class="btn-text" data-settings-action="download-chrome">下载 Chrome</button>
    </div>
  </article>
  <div class="settings-grid">
    ${compactSettingsCard('外观', '显示模式', `当前主题：${currentThemeName()}`, 'toggle-theme', '切换主题')}
    ${compactSettingsCard('应用', '版本更新', '同时检查墨维克与平台插件的新版本。', 'check-update', '检查更新')}
    ${compactSettingsCard('诊断', '日志显示', `当前显示：${currentLogViewName()}`, 'toggle-log', '切换日志', ' data-settings-log-mode')}
    ${compactSettingsCard('隐私与输入', '表单记忆', '清除各插件最近 3 条输入和未提交草稿；不会删除登录凭证、API 配置或任务历史。', 'clear-form-memory', '清除表单记忆')}
    ${compactSettingsCard('帮助', '快速教程', '了解登录、导入、导出和图片处理方式。', 'open-tutorial', '查看快速教程')}
    ${compactSettingsCard('帮助', '关于', '查看版本、项目地址和许可证。', 'show-about', '关于墨维克')}
  </div>
</div>`;
}

function redrawSettingsIfShown() {
  if (settingsViewShown()) renderSettingsPage();
}

function reportSettingsFailure(message, title) {
  writeLog(message, 'error');
  notifyError(message, { title });
}

function handleSettingsAction(action) {
  switch (action) {
    case 'save-browser': {
      const select = document.getElementById('settings-browser-select');
      saveBrowserSetting(select ? select.value : '');
      break;
    }
    case 'detect-browsers':
      detectAvailableBrowsers({ silent: false });
      break;
    case 'choose-browser':
      chooseBrowserFile();
      break;
    case 'download-chrome':
      openExternalAddress(settingsPageState.downloadUrl || SETTINGS_BROWSER_DOWNLOAD_URL);
      break;
    case 'toggle-theme':
      toggleTheme();
      renderSettingsPage();
      break;
    case 'check-update':
      checkForUpdates(false);
      break;
    case 'toggle-log': {
      toggleLogViewMode();
      const line = document.querySelector('[data-settings-log-mode]');
      if (line) line.textContent = `当前显示：${currentLogViewName()}`;
      break;
    }
    case 'clear-form-memory':
      // The form memory asks for confirmation itself before it clears anything.
      clearRememberedFormInputs();
      break;
    case 'open-tutorial':
      switchTool('notice-center');
      break;
    case 'show-about': {
      const showAbout = bridgeMethod('showAbout');
      if (showAbout) showAbout().catch(reportRejection('打开关于窗口失败：{error}'));
      break;
    }
    default:
      break;
  }
}

function bindSettingsPage(root) {
  root.querySelectorAll('[data-settings-action]').forEach((button) => {
    button.addEventListener('click', () => handleSettingsAction(button.getAttribute('data-settings-action')));
  });
}

function renderSettingsPage() {
  setTaskHistoryVisible(false);
  setToolHeading('设置', '管理自动化浏览器、显示和应用信息。');
  const area = contentArea();
  if (!area) return;
  area.innerHTML = settingsPageHtml();
  bindSettingsPage(area);
  // A check that runs while the page is drawn keeps its busy button.
  if (updateCheckPromise && updateCheckAnnounce) {
    setUpdateCheckControls(true);
  }
  applyRunningControlState();
  if (settingsPageState.detection === 'idle') detectAvailableBrowsers({ silent: true });
}

async function loadAppSettings() {
  const get = bridgeMethod('getAppSettings');
  if (!get) return settingsPageState.settings;
  try {
    const answer = await get();
    if (answer && answer.success) {
      settingsPageState.settings = answer.settings && typeof answer.settings === 'object' ? answer.settings : {};
    }
  } catch (error) {
    writeDetailedLog('settings', 'error', formatError(error));
  }
  return settingsPageState.settings;
}

async function detectAvailableBrowsers(options = {}) {
  const silent = Boolean(options && options.silent);
  const state = settingsPageState;
  if (state.detection === 'loading') return;
  state.detection = 'loading';
  state.detectionError = '';
  if (!silent) writeLog('正在检测可用浏览器...', 'info');
  redrawSettingsIfShown();
  try {
    const detect = bridgeMethod('detectBrowsers');
    if (!detect) throw new Error('检测浏览器失败');
    const answer = await detect();
    if (!answer || answer.success !== true) throw new Error((answer && answer.error) || '检测浏览器失败');
    state.browsers = Array.isArray(answer.browsers) ? answer.browsers : [];
    state.downloadUrl = answer.downloadUrl || SETTINGS_BROWSER_DOWNLOAD_URL;
    if (!fixedBrowserPath() && answer.selectedBrowserPath) {
      state.settings = { ...state.settings, browserPath: answer.selectedBrowserPath };
    }
    const count = detectedBrowsersWithPath().length;
    state.detection = count > 0 ? 'success' : 'empty';
    if (!silent) {
      if (count > 0) writeLog(`已检测到 ${count} 个可用浏览器。`, 'success');
      else writeLog('未检测到可用浏览器，请安装 Chrome 或手动选择浏览器。', 'warn');
    }
  } catch (error) {
    state.detection = 'error';
    state.detectionError = formatError(error);
    if (!silent) writeLog(`检测浏览器失败：${state.detectionError}`, 'error');
  }
  redrawSettingsIfShown();
}

async function saveBrowserSetting(path) {
  const state = settingsPageState;
  const browserPath = String(path || '');
  state.saving = true;
  const button = document.querySelector('[data-settings-action="save-browser"]');
  if (button) {
    button.disabled = true;
    button.textContent = '保存中...';
  }
  try {
    const save = bridgeMethod('saveAppSettings');
    if (!save) throw new Error('保存失败');
    const answer = await save({ browserPath });
    if (!answer || answer.success !== true) throw new Error((answer && answer.error) || '保存失败');
    state.settings = answer.settings && typeof answer.settings === 'object' ? answer.settings : {};
    if (Array.isArray(answer.browsers)) state.browsers = answer.browsers;
    if (answer.downloadUrl) state.downloadUrl = answer.downloadUrl;
    writeLog(browserPath.trim() ? `已保存自动化浏览器：${browserNameOfPath(browserPath)}` : '已恢复为自动检测浏览器。',
      'success');
  } catch (error) {
    const text = formatError(error);
    writeLog(`保存浏览器设置失败：${text}`, 'error');
    notifyError(error, { title: '保存浏览器设置失败' });
  } finally {
    state.saving = false;
    const current = document.querySelector('[data-settings-action="save-browser"]');
    if (current) {
      current.disabled = false;
      current.textContent = '保存选择';
    }
    redrawSettingsIfShown();
  }
}

async function chooseBrowserFile() {
  const select = bridgeMethod('selectBrowserFile');
  if (!select) return;
  let answer;
  try {
    answer = await select();
  } catch (error) {
    reportSettingsFailure(formatError(error), '浏览器选择失败');
    return;
  }
  if (!answer || answer.canceled) return;
  if (answer.success !== true) {
    reportSettingsFailure(answer.error || '没有选择可用浏览器。', '浏览器选择失败');
    return;
  }
  if (answer.path) await saveBrowserSetting(answer.path);
}
