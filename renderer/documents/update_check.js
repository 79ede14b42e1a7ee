// The application's update check and the update banner. A check asks the host for the newest
// version and reloads the plugin catalogue in the same run, so plugin updates are marked too.
// At most one check runs; whoever asks meanwhile shares it. The shell binds the buttons, the
// start-up check and the download progress (drawn into `update-detail`).

const DEFAULT_LATEST_RELEASE_URL = 'https://github.com/vostrelin/morvek/releases/latest';
const UPDATE_CHECK_BUTTON_SELECTOR = '#btn-check-update, [data-settings-action="check-update"]';
const UPDATE_TASK_RUNNING_TEXT = '当前有迁移任务正在运行，请先等待任务完成或停止任务后再更新。';
const UPDATE_NOTICE_DURATION_MS = 7000;

let updateCheckPromise = null;
let updateCheckAnnounce = false;
let updateInstalling = false;
// The version whose install failed last. The banner keeps saying why while checks the user
// did not ask for offer that version again: the start-up check comes a second after start-up
// and may answer after an install that the user started meanwhile.
let failedUpdateVersion = null;
// The version the banner offers, the one an install asks the host for.
let shownUpdateVersion;
let latestReleaseUrl = DEFAULT_LATEST_RELEASE_URL;

function rememberReleaseUrl(info) {
  const url = info && typeof info.releaseUrl === 'string' ? info.releaseUrl : '';
  if (url) latestReleaseUrl = url;
}

function setUpdateCheckControls(checking) {
  document.querySelectorAll(UPDATE_CHECK_BUTTON_SELECTOR).forEach((button) => {
    if (!button.dataset.updateCheckLabel) button.dataset.updateCheckLabel = button.textContent.trim() || '检查更新';
    button.disabled = Boolean(checking);
    button.textContent = checking ? '检查中…' : button.dataset.updateCheckLabel;
    button.setAttribute('aria-busy', checking ? 'true' : 'false');
  });
}

function updateLabel(info) {
  if (info.latestTag) return String(info.latestTag);
  if (info.latestVersion) return `v${info.latestVersion}`;
  return '-';
}

function setUpdateInstallButton(button) {
  button.disabled = updateInstalling;
  button.textContent = updateInstalling ? '更新中…' : '下载并安装';
}

function showUpdateBanner(info) {
  const data = info || {};
  rememberReleaseUrl(data);
  shownUpdateVersion = data.latestVersion;
  const label = updateLabel(data);
  const current = data.currentVersion || '-';
  const title = document.getElementById('update-title');
  if (title) title.textContent = `发现新版本：${label}`;
  const detail = document.getElementById('update-detail');
  // An install's progress and its failure stay where they are.
  const held = updateInstalling || (failedUpdateVersion !== null && failedUpdateVersion === data.latestVersion);
  if (detail && !held) {
    detail.textContent = data.canInstall
      ? `当前版本 v${current}，最新版本 ${label}。可在应用内下载并安装。`
      : `当前版本 v${current}，最新版本 ${label}。请前往 Releases 下载新版。`;
  }
  const install = document.getElementById('btn-install-update');
  if (install) {
    install.hidden = data.canInstall !== true;
    setUpdateInstallButton(install);
  }
  const banner = document.getElementById('update-banner');
  if (banner) banner.hidden = false;
}

function hideUpdateBanner() {
  const banner = document.getElementById('update-banner');
  if (banner) banner.hidden = true;
}

async function checkApplicationUpdate() {
  const check = bridgeMethod('checkForUpdates');
  if (!check) return { success: false, unsupported: true, error: '当前版本暂不支持在线检查墨维克更新。' };
  let answer;
  try {
    answer = await check();
  } catch (error) {
    return { success: false, error: formatError(error) };
  }
  if (!answer || answer.success !== true) return { success: false, error: (answer && answer.error) || '未知错误' };
  const info = answer.data && typeof answer.data === 'object' ? answer.data : {};
  rememberReleaseUrl(info);
  if (info.hasUpdate === true) {
    showUpdateBanner(info);
    writeLog(`发现墨维克新版本：v${info.latestVersion}，当前版本：v${info.currentVersion}`, 'success');
  } else {
    hideUpdateBanner();
  }
  return { success: true, info };
}

async function loadCatalogForUpdateCheck() {
  try {
    return (await loadPluginCatalog(true)) || { success: false };
  } catch (error) {
    return { success: false, error: formatError(error) };
  }
}

function pluginUpdateCount() {
  const list = pluginUpdateCandidates();
  return Array.isArray(list) ? list.length : 0;
}

function updateCheckSummary(application, plugins) {
  let appText;
  if (application && application.success) {
    const info = application.info || {};
    appText = info.hasUpdate === true
      ? `墨维克：发现 v${info.latestVersion}，已显示更新提示。`
      : `墨维克：已是最新版本 v${info.currentVersion || '未知'}。`;
  } else {
    appText = `墨维克：检查失败（${(application && application.error) || '未知错误'}）。`;
  }
  let pluginText;
  let count = 0;
  if (plugins && plugins.success && plugins.offline) {
    pluginText = '插件：暂时无法连接在线插件库，已保留本地插件状态。';
  } else if (plugins && plugins.success) {
    count = pluginUpdateCount();
    pluginText = count > 0 ? `插件：${count} 个可更新，已在平台卡片和插件中心标记。` : '插件：平台插件均为最新。';
  } else {
    pluginText = `插件：检查失败（${(plugins && plugins.error) || '未知错误'}）。`;
  }
  return { appText, pluginText, pluginUpdateCount: count };
}

async function runUpdateCheck() {
  const [application, plugins] = await Promise.all([checkApplicationUpdate(), loadCatalogForUpdateCheck()]);
  const summary = updateCheckSummary(application, plugins);
  if (updateCheckAnnounce) {
    const level = application.success && plugins.success ? 'success' : 'warn';
    writeLog(`更新检查完成：${summary.appText} ${summary.pluginText}`, level);
    notifyUser(`${summary.appText}\n${summary.pluginText}`, level, {
      title: '更新检查完成',
      duration: UPDATE_NOTICE_DURATION_MS,
    });
  }
  return { application, plugins, ...summary };
}

function checkForUpdates(silent = false) {
  // A check the user asks for says what it finds.
  if (!silent) failedUpdateVersion = null;
  if (updateCheckPromise) {
    if (!silent) {
      updateCheckAnnounce = true;
      setUpdateCheckControls(true);
    }
    return updateCheckPromise;
  }
  updateCheckAnnounce = !silent;
  if (!silent) setUpdateCheckControls(true);
  updateCheckPromise = runUpdateCheck().finally(() => {
    updateCheckPromise = null;
    updateCheckAnnounce = false;
    setUpdateCheckControls(false);
  });
  return updateCheckPromise;
}

function updateTaskRunning() {
  if (isRunning) return true;
  return Boolean(mainPythonProcessState && mainPythonProcessState.running);
}

async function installUpdate() {
  const install = bridgeMethod('installUpdate');
  if (!install) {
    notifyUser('当前版本暂不支持程序内更新，请前往 Releases 下载。', 'info');
    return;
  }
  if (updateTaskRunning()) {
    notifyUser(UPDATE_TASK_RUNNING_TEXT, 'warn');
    return;
  }
  updateInstalling = true;
  failedUpdateVersion = null;
  const version = shownUpdateVersion;
  const button = document.getElementById('btn-install-update');
  if (button) {
    button.disabled = true;
    button.textContent = '准备更新…';
  }
  const detail = document.getElementById('update-detail');
  if (detail) detail.textContent = '正在准备签名校验和更新下载…';
  try {
    const answer = await install();
    // A successful install restarts the application; an answer is always a refusal.
    if (!answer || answer.success !== true) throw new Error((answer && answer.error) || '程序更新失败');
  } catch (error) {
    const text = formatError(error);
    updateInstalling = false;
    failedUpdateVersion = version;
    if (button) setUpdateInstallButton(button);
    if (detail) detail.textContent = `更新失败：${text}`;
    writeLog(`程序更新失败：${text}`, 'error');
    // The host's refusal says why (a running task, a bad signature); the classifier would
    // put its generic task failure in its place.
    notifyError(error, { title: '程序更新失败', userMessage: maskSensitiveText(text), recovery: '' });
  }
}
