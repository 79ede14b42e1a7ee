// The Feishu import page: built here for the built-in and an installed copy of the provider,
// because the import needs the user's own Feishu application (App ID and App Secret saved on
// this machine), a permission set-up on the developer console and a browser-login hand-off.
'use strict';

// The developer console; the permission and version pages hang below it.
const FEISHU_OPEN_PLATFORM_URL = 'https://open.feishu.cn/app';
const FEISHU_REQUIRED_SCOPES = Object.freeze([
  'drive:drive', 'drive:file:upload', 'docs:permission.member:create', 'docs:document:import', 'docx:document',
  'docx:document:write_only', 'wiki:wiki',
]);
const FEISHU_SCOPE_PRIORITY = Object.freeze([
  'docx:document:write_only', 'drive:file:upload', 'drive:drive', 'docs:permission.member:create',
  'docs:document:import', 'docx:document', 'wiki:wiki',
]);
const FEISHU_CREDENTIAL_OPTIONS = Object.freeze([
  '--api-import-one', '--api-import-all', '--setup-openapi-permissions', '--check-app-setup', '--setup-target-wiki-doc-app',
]);
const FEISHU_ID = 'feishu-import';

function feishuInput(suffix) {
  return document.getElementById(`${FEISHU_ID}-${suffix}`);
}

function feishuValue(suffix) {
  const input = feishuInput(suffix);
  return input && input.value !== undefined && input.value !== null ? String(input.value).trim() : '';
}

function feishuChecked(suffix) {
  const input = feishuInput(suffix);
  return Boolean(input && input.checked);
}

function feishuConfigLocations() {
  const paths = appPaths || {};
  const userData = paths.userData || '';
  const projectRoot = paths.projectRoot || '';
  const legacy = [];
  if (userData) {
    legacy.push(`${userData}/feishu_import_config.json`, `${userData}/.feishu_import_config.json`,
      `${userData}/plugin-data/feishu/.feishu_import_config.json`);
  }
  if (projectRoot) legacy.push(`${projectRoot}/feishu_import_config.json`, `${projectRoot}/.feishu_import_config.json`);
  const path = userData ? `${userData}/plugin-data/feishu/feishu_import_config.json`
    : (projectRoot ? `${projectRoot}/.feishu_import_config.json` : '');
  return { path, legacy };
}

async function readFeishuImportConfig() {
  const { path, legacy } = feishuConfigLocations();
  if (!path) return null;
  const saved = await readJsonConfigWithMigration(path, legacy, '飞书导入配置');
  return saved && typeof saved === 'object' && !Array.isArray(saved) ? saved : null;
}

// Two-space JSON through the host; members the page does not know survive.
async function writeFeishuImportConfig(values) {
  const { path } = feishuConfigLocations();
  if (!path) throw new Error('无法获取本机配置目录。');
  const saved = (await readFeishuImportConfig()) || {};
  const merged = { ...saved, ...values };
  if (!merged.obj_type) merged.obj_type = 'docx';
  const answer = await globalThis.electronAPI.writeFile(path, JSON.stringify(merged, null, 2));
  if (!answer || !answer.success) throw new Error((answer && answer.error) || '写入失败');
  return path;
}

function buildFeishuImportArgs() {
  const args = [];
  const { path } = feishuConfigLocations();
  if (path) args.push('--config-file', path);
  for (const [suffix, flag] of [['url', '--wiki-url'], ['source', '--source-dir'], ['source-file', '--source-file'],
    ['app-id', '--app-id'], ['app-secret', '--app-secret'], ['space-id', '--space-id'], ['parent-wiki-token', '--parent-wiki-token']]) {
    const value = feishuValue(suffix);
    if (value) args.push(flag, value);
  }
  const most = Number(feishuValue('max-import'));
  if (Number.isFinite(most) && most > 0) args.push('--max-import', feishuValue('max-import'));
  args.push('--no-auto-open-permission', '--request-delay', feishuValue('delay') || '0.8',
    '--request-jitter', feishuValue('jitter') || '0.4');
  if (feishuChecked('move-to-wiki')) args.push('--move-to-wiki');
  const folder = feishuValue('source');
  if (folder) {
    args.push('--checkpoint-file', `${folder.replace(/[\\/]+$/, '')}/.morvek/feishu-import.sqlite`, '--resume',
      '--checkpoint-task-id', 'feishu-import');
  }
  if (feishuChecked('use-filename-title')) args.push('--use-filename-as-title');
  if (feishuChecked('skip-rename')) args.push('--skip-rename');
  if (!feishuChecked('repair-images')) args.push('--skip-image-repair');
  if (feishuChecked('require-image-repair')) args.push('--require-image-repair');
  return args;
}

// Fills empty credentials from the saved file; answers false (and says what is missing) when
// one is still empty, so that nothing runs without them.
async function ensureFeishuCredentials() {
  if (!feishuValue('app-id') || !feishuValue('app-secret')) {
    try {
      const saved = await readFeishuImportConfig();
      if (saved) {
        if (!feishuValue('app-id') && saved.app_id) feishuInput('app-id').value = String(saved.app_id);
        if (!feishuValue('app-secret') && saved.app_secret) feishuInput('app-secret').value = String(saved.app_secret);
      }
    } catch (error) {
      writeLog(`读取飞书导入配置失败：${formatError(error)}`, 'warn');
    }
  }
  const missing = [];
  if (!feishuValue('app-id')) missing.push(['App ID', 'app-id']);
  if (!feishuValue('app-secret')) missing.push(['App Secret', 'app-secret']);
  if (missing.length === 0) return true;
  notifyUser(`无法开始飞书导入：缺少 ${missing.map(([name]) => name).join('、')}。请填写后点击“保存 API 配置”。`, 'error',
    { title: '飞书 API 配置不完整', duration: 0 });
  const first = feishuInput(missing[0][1]);
  if (first) {
    const folded = first.closest('details');
    if (folded) folded.open = true;
    first.focus();
  }
  return false;
}

function sortFeishuScopes(scopes) {
  const rank = (scope) => {
    const at = FEISHU_SCOPE_PRIORITY.indexOf(scope);
    return at < 0 ? FEISHU_SCOPE_PRIORITY.length : at;
  };
  return scopes.slice().sort((a, b) => (rank(a) - rank(b)) || (a < b ? -1 : (a > b ? 1 : 0)));
}

function feishuScopesFromText(text) {
  const found = String(text || '').match(/\b(?:drive|docx|docs|wiki|sheets|base):[A-Za-z0-9_.:-]+/g) || [];
  let scopes = Array.from(new Set(found.length > 0 ? found : FEISHU_REQUIRED_SCOPES));
  if (scopes.includes('docx:document:write_only')) {
    scopes = scopes.filter((scope) => scope !== 'sheets:spreadsheet:write_only' && scope !== 'base:app:update');
  }
  return sortFeishuScopes(scopes);
}

function feishuPermissionUrl(appId, scopes) {
  const query = new URLSearchParams({ q: scopes.join(','), op_from: 'openapi', token_type: 'tenant' });
  return `${FEISHU_OPEN_PLATFORM_URL}/${encodeURIComponent(appId)}/auth?${query.toString()}`;
}

function feishuPermissionAddressIn(text) {
  const escaped = FEISHU_OPEN_PLATFORM_URL.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
  const match = String(text || '').match(new RegExp(`${escaped}/[^\\s"'<>，。；：、！？（）《》【】“”‘’]*`));
  return match ? match[0].replace(/[.,，。]+$/, '') : '';
}

async function openFeishuAddress(url) {
  const open = bridgeMethod('openExternal');
  if (!open) throw new Error('无法打开外部链接');
  const answer = await open(url);
  if (answer && answer.success === false) throw new Error(answer.error || url);
}

async function openFeishuPermissionPage(scopes = FEISHU_REQUIRED_SCOPES.slice(), address = '') {
  const appId = feishuValue('app-id');
  const sorted = sortFeishuScopes(scopes);
  if (!appId && !address) {
    notifyUser('请先填写飞书 App ID，再打开 API 权限申请页。', 'warn');
    return false;
  }
  try {
    await openFeishuAddress(appId ? feishuPermissionUrl(appId, sorted) : address);
    writeLog(`已打开飞书 API 权限申请页。建议开通：${sorted.join(', ')}`, 'info');
    writeLog('权限页中已勾选且置灰的项目表示已经开通；开通新权限后需要在“版本管理与发布”中发布新版本才会生效。', 'info');
    return true;
  } catch (error) {
    writeLog(`打开权限申请页失败：${formatError(error)}`, 'error');
    return false;
  }
}

async function openFeishuVersionPage() {
  const appId = feishuValue('app-id');
  if (!appId) {
    notifyUser('请先填写飞书 App ID，再打开版本发布页。', 'warn');
    return;
  }
  try {
    // Encoded like the permission page: a typed App ID never reaches another path of the console.
    await openFeishuAddress(`${FEISHU_OPEN_PLATFORM_URL}/${encodeURIComponent(appId)}/version`);
    writeLog('已打开飞书版本管理与发布页。权限改动需要发布应用新版本后才会生效。', 'info');
  } catch (error) {
    writeLog(`打开版本发布页失败：${formatError(error)}`, 'error');
  }
}

// What an error text says to do about Feishu permissions; answers what it did.
async function handleFeishuPermissionError(text) {
  const message = String(text || '');
  if (message.includes('131006') || message.includes('no destination parent node permission')) {
    writeLog('目标 Wiki 的父节点没有授予当前飞书应用写入权限。请打开目标 Wiki，在“...更多 > 添加文档应用”中添加当前应用，' +
      '或点击“授权目标 Wiki 文档应用”，然后重试。', 'warn');
    return 'parent-node';
  }
  if (message.includes('1061004') && message.includes('forbidden')) {
    writeLog('飞书拒绝了文件上传：可能缺少“drive:file:upload”或“drive:drive”权限、应用新版本尚未发布，' +
      '或填写的文件夹 Token 不在当前应用可访问范围内。请点击“初始化开放平台权限”并发布新版本，或把文件夹 Token 留空后重试。', 'warn');
    return 'upload';
  }
  if (!['99991672', 'Access denied', '1061004'].some((word) => message.includes(word))) return 'none';
  const scopes = feishuScopesFromText(message);
  if (feishuValue('app-id')) await openFeishuPermissionPage(scopes);
  else {
    const address = feishuPermissionAddressIn(message);
    await openFeishuPermissionPage(scopes, address);
  }
  return 'scopes';
}

function feishuAttentionText(data) {
  if (!data || typeof data !== 'object') return '';
  if (data.loginRequired === true) return '尚未获取登录凭证，请先完成飞书网页版登录。';
  if (Array.isArray(data.missingScopes) && data.missingScopes.length > 0) {
    return `仍缺少 ${data.missingScopes.length} 项开放平台权限，请在飞书后台开通并发布新版本。`;
  }
  if (data.hasBot === false) return '飞书应用身份尚未就绪，请检查机器人/应用能力并发布版本。';
  if (data.status === 'manual-required') return '还需在目标 Wiki 页面手动添加当前应用为文档应用。';
  return '';
}

function setFeishuLoginDoneVisible(visible) {
  const button = feishuInput('login-done');
  if (!button) return;
  button.hidden = !visible;
  button.disabled = !visible;
}

async function runFeishuImportCommand(tool, name, extra) {
  const args = [...buildFeishuImportArgs(), ...extra];
  if (FEISHU_CREDENTIAL_OPTIONS.some((option) => args.includes(option)) && !(await ensureFeishuCredentials())) return null;
  // The credentials may have come from the saved file just now.
  const finalArgs = [...buildFeishuImportArgs(), ...extra];
  if (!(await confirmProviderExecution(tool))) return null;
  startProgress(name, '任务启动中，正在等待进度信息...');
  const context = { providerId: FEISHU_ID, title: name, action: '导入', track: shouldTrackTask(name) };
  try {
    const result = await runProviderCommand(tool.script, finalArgs, context);
    if (isStoppedResult(result)) {
      writeLog(`${name}已停止，已完成项目会在下次继续时跳过。`, 'warn');
      finishProgress('stopped', `${name}已停止`);
      return null;
    }
    if (result && result.success) {
      const attention = feishuAttentionText(result.data);
      if (attention) {
        writeLog(`${name}还需操作：${attention}`, 'warn');
        finishProgress('attention', attention);
        return result;
      }
      logResultData(result);
      finishProgressForTaskResult(result, `${name}完成`, { provider: tool });
      return result;
    }
    const error = resultErrorText(result);
    writeLog(`失败：${error}`, 'error');
    finishProgressForTaskResult(result, `${name}完成`, { provider: tool, failedDetail: `${name}失败，请查看运行日志` });
    await handleFeishuPermissionError(error);
    return null;
  } catch (error) {
    writeLog(`失败：${formatError(error)}`, 'error');
    finishProgress('failed', `${name}出错，请查看运行日志`);
    await handleFeishuPermissionError(formatError(error));
    return null;
  }
}

function requireFeishuWiki() {
  if (feishuValue('url')) return true;
  notifyUser('请先填写目标飞书 Wiki URL。', 'warn');
  return false;
}

async function runFeishuImport(tool, single) {
  if (!requireFeishuWiki()) return;
  if (!feishuValue('source')) {
    notifyUser('请先选择本地 Markdown 目录。', 'warn');
    return;
  }
  if (!(await ensureFeishuCredentials())) return;
  const confirmed = await confirmImportWrite({
    platform: '飞书',
    operation: single ? '创建一篇测试文档' : '批量创建文档',
    source: feishuValue('source'),
    single,
    file: feishuValue('source-file') || '目录内第一篇 Markdown',
    target: feishuValue('url'),
    behaviour: feishuChecked('move-to-wiki') ? '创建后会移动到目标 Wiki。' : '文档不会自动移动到目标 Wiki。',
  });
  if (!confirmed) return;
  await runFeishuImportCommand(tool, single ? '飞书单篇导入测试' : '飞书批量导入',
    single ? ['--api-import-one', '--yes'] : ['--api-import-all', '--yes']);
}

async function applyFeishuProbe(data) {
  const spaceId = data && data.spaceId ? String(data.spaceId) : '';
  const token = data && data.targetWikiToken ? String(data.targetWikiToken) : '';
  if (!spaceId || !token) {
    writeLog('探测结果不完整：未同时返回 Space ID 和目标 Wiki Token，未替换现有目标配置。', 'warn');
    return false;
  }
  feishuInput('space-id').value = spaceId;
  feishuInput('parent-wiki-token').value = token;
  const values = { space_id: spaceId, parent_wiki_token: token };
  if (feishuValue('app-id')) values.app_id = feishuValue('app-id');
  if (feishuValue('app-secret')) values.app_secret = feishuValue('app-secret');
  try {
    await writeFeishuImportConfig(values);
    writeLog('已将目标 Wiki 更新为最新探测结果并保存到本机配置。', 'success');
  } catch (error) {
    notifyUser(`已将目标 Wiki 刷新到当前界面，但未能保存到本机配置：${formatError(error)}`, 'warn',
      { title: '飞书目标已更新但未保存', duration: 0 });
  }
  return true;
}

async function saveFeishuImportConfig() {
  const appId = feishuValue('app-id');
  const appSecret = feishuValue('app-secret');
  if (!appId || !appSecret) {
    notifyUser('请先填写飞书 App ID 和 App Secret。', 'warn');
    return;
  }
  if (!feishuConfigLocations().path) {
    notifyUser('无法获取本机配置目录。', 'error');
    return;
  }
  const values = { app_id: appId, app_secret: appSecret };
  if (feishuValue('space-id')) values.space_id = feishuValue('space-id');
  if (feishuValue('parent-wiki-token')) values.parent_wiki_token = feishuValue('parent-wiki-token');
  try {
    const path = await writeFeishuImportConfig(values);
    writeLog(`飞书导入 API 配置已保存：${path}`, 'success');
    notifyUser('已保存到本机配置文件，下次打开会自动读取。', 'success');
  } catch (error) {
    writeLog(`保存配置失败：${formatError(error)}`, 'error');
    notifyError(error, { title: '保存飞书配置失败', userMessage: formatError(error), recovery: '' });
  }
}

async function confirmFeishuLogin() {
  const button = feishuInput('login-done');
  if (button) button.disabled = true;
  let answer = null;
  try {
    const send = bridgeMethod('sendPythonInput');
    answer = send ? await send('\n') : null;
  } catch (error) {
    answer = { success: false, error: formatError(error) };
  }
  if (answer && answer.success) {
    setFeishuLoginDoneVisible(false);
    startProgress('保存飞书导入登录凭证', '正在从浏览器读取登录 Cookie...');
    return;
  }
  finishProgress('failed', '没有正在等待确认的登录任务');
  writeLog((answer && answer.error) || '没有正在等待确认的登录任务', 'error');
  if (button) button.disabled = false;
}

function feishuRow(suffix, label, control, options = {}) {
  return `<div class="form-row"><label for="${FEISHU_ID}-${suffix}">${label}${options.required
    ? '<span class="required-mark" aria-hidden="true">*</span>' : ''}</label>
    <div class="form-control">${control}${options.hint ? `<p class="field-hint">${options.hint}</p>` : ''}</div></div>`;
}

function feishuCheckbox(suffix, label, checked) {
  return `<div class="form-row checkbox-row"><label class="checkbox-label" for="${FEISHU_ID}-${suffix}">` +
    `<input type="checkbox" id="${FEISHU_ID}-${suffix}"${checked ? ' checked' : ''}><span>${label}</span></label></div>`;
}

function feishuImportPageHtml(tool) {
  const id = FEISHU_ID;
  return `
    <section class="view-panel provider-panel feishu-import-panel" data-provider-form="${id}">
      <header class="provider-panel-header">
        ${renderTrustBadge(tool)}
        <h3>${outsideNameHtml(tool.title, '飞书 Markdown 导入')}</h3>
      </header>
      ${renderProviderSafetyNotice(tool)}
      <div class="form-section">
        <h4 class="form-section-title">导入目标与来源</h4>
        ${feishuRow('url', '目标 Wiki URL', `<input type="url" id="${id}-url" required data-history-kind="url" data-history-key="wiki_url" placeholder="https://xxx.feishu.cn/wiki/...">`, { required: true })}
        ${feishuRow('source', 'Markdown 目录', `<div class="input-with-button"><input type="text" id="${id}-source" data-history-kind="path" data-history-key="source_dir" placeholder="选择要导入的本地 Markdown 目录"><button type="button" class="btn-secondary" id="${id}-browse-source">浏览</button></div>`, { required: true })}
        ${feishuRow('source-file', '单篇测试文件', `<div class="input-with-button"><input type="text" id="${id}-source-file" data-history-kind="path" data-history-key="source_file" placeholder="留空使用目录内第一篇 Markdown"><button type="button" class="btn-secondary" id="${id}-browse-source-file">选择文件</button></div>`)}
      </div>
      <div class="form-section feishu-credentials">
        <h4 class="form-section-title">飞书应用凭证</h4>
        <p class="form-section-note">使用你自己创建的企业自建应用。凭证只保存在本机配置文件中。</p>
        ${feishuRow('app-id', 'App ID', `<input type="text" id="${id}-app-id" autocomplete="off" data-draft-sensitive="true" placeholder="cli_...">`)}
        ${feishuRow('app-secret', 'App Secret', `<input type="password" id="${id}-app-secret" autocomplete="off" data-draft-sensitive="true">`)}
        ${feishuRow('space-id', 'Space ID', `<input type="text" id="${id}-space-id" autocomplete="off" data-draft-sensitive="true" placeholder="可通过“探测目标 Wiki”自动获取">`)}
        ${feishuRow('parent-wiki-token', '父节点 Wiki Token', `<input type="text" id="${id}-parent-wiki-token" autocomplete="off" data-draft-sensitive="true" placeholder="可通过“探测目标 Wiki”自动获取">`)}
        <div class="inline-actions">
          <button type="button" class="btn-secondary" id="${id}-save-config">保存 API 配置</button>
          <button type="button" class="btn-text" id="${id}-open-console">打开飞书开放平台</button>
        </div>
      </div>
      <div class="form-section feishu-permissions">
        <h4 class="form-section-title">开放平台权限（三步）</h4>
        <ol class="feishu-steps">
          <li><span>开通 API 权限</span><button type="button" class="btn-secondary" id="${id}-setup-permissions">初始化开放平台权限</button><button type="button" class="btn-text" id="${id}-open-permissions">打开权限申请页</button></li>
          <li><span>发布应用新版本</span><button type="button" class="btn-secondary" id="${id}-check-app">检查应用身份</button><button type="button" class="btn-text" id="${id}-open-version">发布版本页</button></li>
          <li><span>把应用添加为目标 Wiki 的文档应用</span><button type="button" class="btn-secondary" id="${id}-setup-wiki-app">授权目标 Wiki 文档应用</button><button type="button" class="btn-text" id="${id}-open-wiki">打开目标 Wiki</button></li>
        </ol>
      </div>
      <div class="form-section">
        <details class="advanced-fields">
          <summary>导入选项</summary>
          <div class="advanced-fields-body">
            ${feishuCheckbox('repair-images', '修复本地图片', true)}
            ${feishuCheckbox('require-image-repair', '图片修复失败时中断', false)}
            ${feishuCheckbox('move-to-wiki', '导入后移动到目标 Wiki', true)}
            ${feishuCheckbox('use-filename-title', '使用 Markdown 文件名作为飞书标题（保留 01- 等序号）', false)}
            ${feishuCheckbox('skip-rename', '跳过自动重命名', false)}
            ${feishuRow('delay', '请求延迟秒', `<input type="number" id="${id}-delay" min="0" step="0.1" value="0.8">`)}
            ${feishuRow('jitter', '随机浮动秒', `<input type="number" id="${id}-jitter" min="0" step="0.1" value="0.4">`)}
            ${feishuRow('max-import', '最多导入篇数', `<input type="number" id="${id}-max-import" min="0" step="1" value="0">`, { hint: '0 表示不限制。' })}
          </div>
        </details>
      </div>
      <div class="action-section">
        <button type="button" class="btn-secondary" id="${id}-login">登录并保存凭证</button>
        <button type="button" class="btn-secondary" id="${id}-login-done" hidden disabled>我已完成登录，保存凭证</button>
        <button type="button" class="btn-secondary" id="${id}-probe">探测目标 Wiki</button>
        <button type="button" class="btn-secondary" id="${id}-plan">生成计划</button>
        <button type="button" class="btn-secondary" id="${id}-import-one">单篇导入测试</button>
        <button type="button" class="btn-primary" id="${id}-export">批量导入</button>
        <button type="button" class="btn-danger" id="${id}-stop" disabled>停止</button>
      </div>
    </section>`;
}

async function restoreFeishuSavedValues(tool) {
  try {
    const saved = await readFeishuImportConfig();
    if (saved && currentTool === FEISHU_ID) {
      for (const [suffix, member] of [['app-id', 'app_id'], ['app-secret', 'app_secret'], ['space-id', 'space_id'],
        ['parent-wiki-token', 'parent_wiki_token']]) {
        const input = feishuInput(suffix);
        if (input && !input.value && saved[member]) input.value = String(saved[member]);
      }
    }
  } catch (error) {
    writeLog(`读取飞书导入配置失败：${formatError(error)}`, 'warn');
  }
  if (currentTool === FEISHU_ID) restoreFormDraftForProvider(tool);
}

function bindFeishuButton(suffix, handler) {
  const button = feishuInput(suffix);
  if (!button) return;
  button.addEventListener('click', () => {
    Promise.resolve().then(handler).catch((error) => writeLog(`错误：${formatError(error)}`, 'error'));
  });
}

function loadFeishuImportTool(tool) {
  const area = contentArea();
  if (!area || !tool) return;
  area.innerHTML = feishuImportPageHtml(tool);
  bindFeishuButton('browse-source', () => chooseFlowFolder(feishuInput('source'), '选择 Markdown 目录'));
  bindFeishuButton('browse-source-file', () => chooseFlowFile(feishuInput('source-file'), '选择 Markdown 文件', MARKDOWN_FILE_FILTERS));
  bindFeishuButton('save-config', saveFeishuImportConfig);
  bindFeishuButton('open-console', async () => {
    try {
      await openFeishuAddress(FEISHU_OPEN_PLATFORM_URL);
      notifyUser('已打开飞书开放平台。请创建企业自建应用，并在“凭证与基础信息”复制 App ID 和 App Secret。', 'info', { duration: 0 });
    } catch (error) {
      writeLog(`打开飞书开放平台失败：${formatError(error)}`, 'error');
    }
  });
  bindFeishuButton('open-permissions', () => openFeishuPermissionPage());
  bindFeishuButton('open-version', openFeishuVersionPage);
  bindFeishuButton('open-wiki', async () => {
    if (!requireFeishuWiki()) return;
    try {
      await openFeishuAddress(feishuValue('url'));
      writeLog('已打开目标 Wiki。请在页面右上角“...更多 > 添加文档应用”中搜索并添加当前飞书应用，授予可编辑权限。', 'info');
    } catch (error) {
      writeLog(`打开目标 Wiki 失败：${formatError(error)}`, 'error');
    }
  });
  bindFeishuButton('login', async () => {
    if (!requireFeishuWiki()) return;
    setFeishuLoginDoneVisible(true);
    try {
      await runFeishuImportCommand(tool, '登录飞书并保存凭证', ['--login']);
    } finally {
      setFeishuLoginDoneVisible(false);
    }
  });
  bindFeishuButton('login-done', confirmFeishuLogin);
  bindFeishuButton('probe', async () => {
    if (!requireFeishuWiki()) return;
    const result = await runFeishuImportCommand(tool, '探测目标 Wiki', ['--probe']);
    if (result && result.data) await applyFeishuProbe(result.data);
  });
  bindFeishuButton('plan', async () => {
    if (!requireFeishuWiki()) return;
    await runFeishuImportCommand(tool, '生成飞书导入计划', ['--plan']);
  });
  bindFeishuButton('import-one', () => runFeishuImport(tool, true));
  bindFeishuButton('export', () => runFeishuImport(tool, false));
  bindFeishuButton('setup-permissions', () => runFeishuImportCommand(tool, '初始化飞书开放平台权限', ['--setup-openapi-permissions']));
  bindFeishuButton('check-app', () => runFeishuImportCommand(tool, '检查飞书应用身份', ['--check-app-setup']));
  bindFeishuButton('setup-wiki-app', async () => {
    const confirmed = await confirmUserAction('这会尝试修改目标 Wiki 的文档应用权限。请确认目标 Wiki 与当前飞书应用无误后继续。',
      { title: '确认授权目标 Wiki', confirmLabel: '继续授权', danger: true });
    if (!confirmed) return;
    await runFeishuImportCommand(tool, '授权目标 Wiki 文档应用', ['--setup-target-wiki-doc-app', '--yes']);
  });
  bindFeishuButton('stop', () => handleStop());
  restoreFeishuSavedValues(tool);
}
