// The import pages whose flows go beyond one form: the Yuque and Yinxiang imports and the ima
// export and import. Each button runs the provider's script with a fixed command line and
// reads fixed members of its answer; every write to a target platform is confirmed first.
'use strict';

const IMA_FILE_EXTENSIONS = Object.freeze([
  'md', 'markdown', 'pdf', 'doc', 'docx', 'ppt', 'pptx', 'xls', 'xlsx', 'csv', 'png', 'jpg', 'jpeg', 'webp', 'txt',
  'xmind', 'mp3', 'm4a', 'wav', 'aac',
]);
const MARKDOWN_FILE_FILTERS = Object.freeze([
  { name: 'Markdown 文件', extensions: ['md'] }, { name: '所有文件', extensions: ['*'] },
]);
const IMA_FOLDER_DEPTH_LIMIT = 20;
const IMA_NO_KNOWLEDGE_BASE = '请先点击“读取知识库”并选择目标知识库';
const IMA_CREDENTIALS_MISSING = '请先填写 ima Client ID 和 API Key，或保存过本机配置后再操作。';
const IMA_ROOT_FOLDER = '知识库根目录';

// ---- Shared pieces ------------------------------------------------------------------------

function flowElement(provider, suffix) {
  return document.getElementById(`${provider.id}-${suffix}`);
}

function flowValue(provider, suffix) {
  const element = flowElement(provider, suffix);
  return element && element.value !== undefined && element.value !== null ? String(element.value).trim() : '';
}

function flowChecked(provider, suffix) {
  const element = flowElement(provider, suffix);
  return Boolean(element && element.checked);
}

function flowShown(provider) {
  return currentTool === provider.id;
}

function withoutTrailingSeparators(text) {
  return String(text || '').replace(/[\\/]+$/, '');
}

function bindFlowButton(provider, suffix, handler) {
  const button = flowElement(provider, suffix);
  if (!button) return;
  button.addEventListener('click', () => {
    Promise.resolve().then(handler).catch((error) => writeLog(`错误：${formatError(error)}`, 'error'));
  });
}

function userDataPaths() {
  const paths = appPaths || {};
  return { userData: paths.userData || '', projectRoot: paths.projectRoot || '' };
}

function confirmImportWrite(details) {
  const given = details || {};
  const lines = [
    `平台：${given.platform || ''}`,
    `操作：${given.operation || ''}`,
    `来源：${given.source || '未选择'}`,
  ];
  if (given.single) lines.push(`单篇/单文件：${given.file || ''}`);
  lines.push(`目标：${given.target || '未选择'}`);
  if (given.behaviour) lines.push(given.behaviour);
  const message = `请核对本次写入信息：\n\n${lines.join('\n')}\n\n确认后将开始向目标平台写入内容。`;
  return confirmUserAction(message, { title: '确认写入目标平台', confirmLabel: '开始写入' });
}

async function chooseFlowFolder(input, title) {
  const choose = bridgeMethod('selectDirectory');
  if (!input || !choose) return;
  try {
    const chosen = await choose({ title, defaultPath: input.value || undefined });
    if (typeof chosen !== 'string' || !chosen) return;
    input.value = chosen;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
  } catch (error) {
    writeLog(`${title}失败：${formatError(error)}`, 'error');
  }
}

async function chooseFlowFile(input, title, filters) {
  const choose = bridgeMethod('selectFile');
  if (!input || !choose) return;
  try {
    const chosen = await choose({ title, filters, defaultPath: input.value || undefined });
    if (typeof chosen !== 'string' || !chosen) return;
    input.value = chosen;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
  } catch (error) {
    writeLog(`${title}失败：${formatError(error)}`, 'error');
  }
}

async function openFlowPath(target, label = '打开目录') {
  const openPath = bridgeMethod('openPath');
  if (!openPath || !target) return;
  try {
    const answer = await openPath(target);
    if (answer && answer.success === false) writeLog(`${label}失败：${answer.error || target}`, 'error');
  } catch (error) {
    writeLog(`${label}失败：${formatError(error)}`, 'error');
  }
}

// One run of a flow step with the outcome texts every page shares. Answers the result of a
// successful run, else null.
async function runFlowStep(provider, script, args, step) {
  const title = step.title;
  if (!script) {
    notifyUser('这个动作没有配置脚本，可能只是纯教程型平台。', 'info');
    return null;
  }
  if (!(await confirmProviderExecution(provider))) return null;
  startProgress(title, step.detail || '任务启动中，正在等待进度信息...');
  writeLog(`开始：${title}`, 'info');
  const context = {
    providerId: step.providerId || provider.id, title, action: step.action || '导入',
    track: step.track === undefined ? shouldTrackTask(title) : step.track,
  };
  try {
    const result = await runProviderCommand(script, args, context, step.stdinText ? { stdinText: step.stdinText } : undefined);
    if (isStoppedResult(result)) {
      writeLog(`${title}已停止，已完成项目会在下次继续时跳过。`, 'warn');
      finishProgress('stopped', `${title}已停止`);
      return null;
    }
    if (result && result.success) {
      logResultData(result);
      finishProgressForTaskResult(result, `${title}完成`, { provider });
      return result;
    }
    writeLog(`${title}失败：${resultErrorText(result)}`, 'error');
    finishProgressForTaskResult(result, `${title}完成`, { provider, failedDetail: `${title}失败，请查看运行日志` });
    return null;
  } catch (error) {
    writeLog(`${title}出错：${formatError(error)}`, 'error');
    finishProgress('failed', `${title}出错，请查看运行日志`);
    return null;
  }
}

function resultMembers(result) {
  return result && result.data && typeof result.data === 'object' ? result.data : {};
}

// ---- Yuque import -------------------------------------------------------------------------

let yuqueImportLatestReport = '';

const YUQUE_IMPORT_TITLES = Object.freeze({
  save: '保存语雀导入配置', plan: '生成语雀导入计划', one: '语雀单篇导入测试', retry: '语雀重试失败文档',
});

function yuqueImportConfigPaths() {
  const { userData } = userDataPaths();
  if (!userData) return [];
  return [`${userData}/plugin-data/yuque/.yuque_import_config.json`, `${userData}/.yuque_import_config.json`];
}

async function readYuqueImportConfig(provider) {
  try {
    for (const candidate of yuqueImportConfigPaths()) {
      const saved = await readJsonFileIfExists(candidate);
      if (!saved || typeof saved !== 'object') continue;
      if (!flowShown(provider)) return;
      const url = flowElement(provider, 'url');
      const folder = flowElement(provider, 'output');
      if (url && !url.value && saved.targetBookUrl) url.value = String(saved.targetBookUrl);
      if (folder && !folder.value && saved.sourceDir) folder.value = String(saved.sourceDir);
      return;
    }
  } catch (error) {
    writeLog(`读取语雀导入配置失败：${formatError(error)}`, 'warn');
  }
}

function buildYuqueImportArgs(provider, mode = 'all', options = {}) {
  const url = flowValue(provider, 'url');
  if (!url) throw new Error('请填写目标语雀知识库 URL');
  const folder = flowValue(provider, 'output');
  if (!folder) throw new Error('请选择 Markdown 目录');
  const args = ['--target-book-url', url, '--source-dir', folder];
  for (const [suffix, flag] of [['request-timeout', '--request-timeout'], ['upload-timeout', '--upload-timeout'],
    ['retry-attempts', '--retry-attempts'], ['retry-delay', '--retry-delay'], ['upload-concurrency', '--upload-concurrency']]) {
    const value = flowValue(provider, suffix);
    if (value) args.push(flag, value);
  }
  args.push('--remote-image-policy', flowChecked(provider, 'keep-remote-images') ? 'keep' : 'link');
  if (options.retry || flowChecked(provider, 'retry-failures')) args.push('--retry-failures');
  if (mode === 'save') return [...args, '--save-config'];
  if (mode === 'plan') return [...args, '--plan'];
  args.push('--checkpoint-file', `${withoutTrailingSeparators(folder)}/.morvek/yuque-import.sqlite`, '--resume',
    '--checkpoint-task-id', 'yuque-import');
  if (mode === 'one') args.push('--api-import-one', '--max-import', '1', '--yes');
  else args.push('--api-import-all', '--yes');
  args.push(flowChecked(provider, 'update-existing') ? '--update-existing' : '--skip-existing');
  return args;
}

function confirmYuqueImportWrite(provider, args, single) {
  return confirmImportWrite({
    platform: '语雀',
    operation: single ? '导入一篇 Markdown 进行测试' : '批量导入本地 Markdown 文件',
    source: flowValue(provider, 'output'),
    single,
    file: '目录内第一篇 Markdown',
    target: flowValue(provider, 'url') || '当前填写的目标知识库',
    behaviour: args.includes('--update-existing') ? '同名文档存在时会更新其内容。' : '同名文档会跳过，不会覆盖。',
  });
}

function logYuqueImportResult(data) {
  if (data.reportFile) {
    yuqueImportLatestReport = String(data.reportFile);
    writeLog(`报告已生成：${yuqueImportLatestReport}`, 'info');
  }
  const missing = Number(data.missingLocalResourceCount) || 0;
  const remote = Number(data.remoteImageCount) || 0;
  const large = Number(data.largeImageCount) || 0;
  if (missing || remote || large) {
    writeLog(`资源提示：缺失本地文件 ${missing} 个，远程图片 ${remote} 个，大图 ${large} 个。可打开报告查看详情。`,
      missing ? 'error' : 'info');
  }
  const converted = Number(data.remoteImageConvertedCount) || 0;
  const willConvert = Number(data.remoteImageWillConvertCount) || 0;
  if (converted) {
    writeLog(`远程图片提示：已将 ${converted} 个远程图片转为普通链接，避免语雀抓取 403 图片导致文档创建失败。`, 'info');
  } else if (data.readOnly && willConvert) {
    writeLog(`远程图片提示：正式导入时会将 ${willConvert} 个远程图片转为普通链接；如需保留原样，请在高级选项中勾选“保留远程图片原样”。`, 'info');
  }
  const failures = Number(data.failureCount) || 0;
  if (failures) writeLog(`有 ${failures} 个文档失败，完整原因见：${data.reportFile || yuqueImportLatestReport}`, 'error');
}

async function runYuqueImportCommand(provider, mode) {
  const title = YUQUE_IMPORT_TITLES[mode];
  let args;
  try {
    args = buildYuqueImportArgs(provider, mode === 'retry' ? 'all' : mode, { retry: mode === 'retry' });
  } catch (error) {
    notifyArgumentError(error, `${title}失败`);
    return null;
  }
  if (mode === 'retry') {
    const retry = await confirmUserAction('将只重试上次导入报告中的失败文档。确认继续吗？',
      { title: '确认重试失败项', confirmLabel: '重试失败项' });
    if (!retry) return null;
  }
  if ((mode === 'one' || mode === 'retry') && !(await confirmYuqueImportWrite(provider, args, mode === 'one'))) return null;
  const result = await runFlowStep(provider, provider.script, args, { title });
  if (result) logYuqueImportResult(resultMembers(result));
  return result;
}

function yuqueImportReportPath(provider) {
  if (yuqueImportLatestReport) return yuqueImportLatestReport;
  const folder = flowValue(provider, 'output');
  if (!folder) return '';
  const separator = folder.includes('\\') ? '\\' : '/';
  return `${withoutTrailingSeparators(folder)}${separator}00-语雀导入报告.json`;
}

async function openYuqueImportReport(provider) {
  const report = yuqueImportReportPath(provider);
  if (!report) {
    notifyUser('请先选择 Markdown 目录', 'warn');
    return;
  }
  await openFlowPath(report, '打开报告');
}

function initializeYuqueImport(provider) {
  bindFlowButton(provider, 'save-config', () => runYuqueImportCommand(provider, 'save'));
  bindFlowButton(provider, 'plan', () => runYuqueImportCommand(provider, 'plan'));
  bindFlowButton(provider, 'import-one', () => runYuqueImportCommand(provider, 'one'));
  bindFlowButton(provider, 'retry', () => runYuqueImportCommand(provider, 'retry'));
  bindFlowButton(provider, 'open-report', () => openYuqueImportReport(provider));
  readYuqueImportConfig(provider);
}

// ---- Yinxiang import ----------------------------------------------------------------------

const YINXIANG_IMPORT_TITLES = Object.freeze({
  scan: '扫描印象笔记导入目录', one: '印象笔记单篇导入测试', all: '印象笔记批量导入',
});

function buildYinxiangImportArgs(provider, mode) {
  const folder = flowValue(provider, 'source');
  if (!folder) throw new Error('请选择 Markdown 目录');
  const args = ['--source-dir', folder];
  for (const [suffix, flag] of [['source-file', '--source-file'], ['notebook', '--notebook'], ['stack', '--stack']]) {
    const value = flowValue(provider, suffix);
    if (value) args.push(flag, value);
  }
  const most = Number(flowValue(provider, 'max-import'));
  if (Number.isFinite(most) && most > 0) args.push('--max-import', flowValue(provider, 'max-import'));
  const delay = flowValue(provider, 'delay');
  if (delay) args.push('--request-delay', delay);
  args.push('--progress-every', '1');
  if (flowChecked(provider, 'preserve-folders')) args.push('--preserve-folders');
  if (mode === 'scan') args.push('--scan-source');
  else if (mode === 'one') args.push('--import-one', '--yes');
  else args.push('--import-all', '--yes');
  return args;
}

function yinxiangImportTarget(provider) {
  const notebook = flowValue(provider, 'notebook');
  const stack = flowValue(provider, 'stack');
  if (stack && notebook) return `${stack} / ${notebook}`;
  return notebook || '默认笔记本';
}

async function runYinxiangImportCommand(provider, mode) {
  const title = YINXIANG_IMPORT_TITLES[mode];
  let args;
  try {
    args = buildYinxiangImportArgs(provider, mode);
  } catch (error) {
    notifyArgumentError(error, `${title}失败`);
    return null;
  }
  if (mode !== 'scan') {
    const confirmed = await confirmImportWrite({
      platform: '印象笔记',
      operation: mode === 'one' ? '创建一篇测试笔记' : '批量创建笔记',
      source: flowValue(provider, 'source'),
      single: mode === 'one',
      file: flowValue(provider, 'source-file') || '目录内第一篇 Markdown',
      target: yinxiangImportTarget(provider),
      behaviour: flowChecked(provider, 'preserve-folders') ? '本地目录会映射为笔记本结构。' : '所有内容会写入所示默认目标笔记本。',
    });
    if (!confirmed) return null;
  }
  return runFlowStep(provider, provider.script, args, { title });
}

// The password reaches the script on its standard input only: never an argument, so it is in
// no process list, task record or report.
async function runYinxiangImportLogin(provider) {
  const username = flowValue(provider, 'username');
  const passwordInput = flowElement(provider, 'password');
  const password = passwordInput ? String(passwordInput.value || '') : '';
  const exporter = refreshProviderTools().yinxiang;
  if (!exporter || !exporter.script) {
    notifyUser('印象笔记导出未提供凭证初始化脚本', 'error');
    return null;
  }
  if (!username || !password) {
    notifyUser('请填写印象笔记账号和密码。已有凭证时可以直接扫描目录或导入。', 'warn');
    return null;
  }
  const result = await runFlowStep(provider, exporter.script, ['--init-auth', '--username', username, '--password-stdin'], {
    title: '登录并同步印象笔记凭证', action: '登录并同步', track: false, stdinText: `${password}\n`,
  });
  if (result) {
    writeLog('印象笔记凭证已保存并同步完成', 'success');
    notifyUser('印象笔记凭证已保存，可以开始导入 Markdown', 'success');
  }
  return result;
}

function initializeYinxiangImport(provider) {
  bindFlowButton(provider, 'login', () => runYinxiangImportLogin(provider));
  bindFlowButton(provider, 'browse-source', () => chooseFlowFolder(flowElement(provider, 'source'), '选择 Markdown 目录'));
  bindFlowButton(provider, 'browse-source-file',
    () => chooseFlowFile(flowElement(provider, 'source-file'), '选择 Markdown 文件', MARKDOWN_FILE_FILTERS));
  bindFlowButton(provider, 'scan', () => runYinxiangImportCommand(provider, 'scan'));
  bindFlowButton(provider, 'import-one', () => runYinxiangImportCommand(provider, 'one'));
  bindFlowButton(provider, 'export', () => runYinxiangImportCommand(provider, 'all'));
  bindFlowButton(provider, 'stop', () => handleStop());
  bindFlowButton(provider, 'open-dir', () => {
    const folder = flowValue(provider, 'source');
    if (!folder) {
      notifyUser('请选择 Markdown 目录', 'warn');
      return undefined;
    }
    return openFlowPath(folder);
  });
  appendProviderGuideSection(contentArea(), provider);
}

// ---- ima export and import ----------------------------------------------------------------

function imaConfigLocations() {
  const { userData, projectRoot } = userDataPaths();
  const legacy = [];
  if (userData) legacy.push(`${userData}/ima_config.json`);
  if (projectRoot) legacy.push(`${projectRoot}/.ima_config.json`);
  const path = userData ? `${userData}/plugin-data/ima/ima_config.json` : (projectRoot ? `${projectRoot}/.ima_config.json` : '');
  return { path, legacy };
}

function imaCredentialArgs(provider, required) {
  const clientId = flowValue(provider, 'client-id');
  const apiKey = flowValue(provider, 'api-key');
  if (required && (!clientId || !apiKey)) throw new Error(IMA_CREDENTIALS_MISSING);
  const args = [];
  const { path } = imaConfigLocations();
  if (path) args.push('--config-file', path);
  if (clientId) args.push('--client-id', clientId);
  if (apiKey) args.push('--api-key', apiKey);
  return args;
}

function pushWhenGiven(args, flag, value) {
  if (value) args.push(flag, value);
}

function buildImaExportArgs(provider, options = {}) {
  const args = imaCredentialArgs(provider, true);
  pushWhenGiven(args, '--knowledge-base-id', flowValue(provider, 'knowledge-base-id'));
  if (options.scan) {
    args.push('--scan-toc');
  } else {
    pushWhenGiven(args, '--output', flowValue(provider, 'output'));
    if (supportsAutoOutputFolder(provider)) {
      const checkbox = flowElement(provider, 'auto-output-folder');
      args.push(!checkbox || checkbox.checked ? '--auto-output-folder' : '--flat-output');
    }
    args.push('--progress-every', '1');
    if (options.includeSelection !== false) args.push(...selectedTocArgs(provider));
  }
  pushWhenGiven(args, '--request-delay', flowValue(provider, 'delay'));
  pushWhenGiven(args, '--request-jitter', flowValue(provider, 'jitter'));
  return args;
}

function selectedImaKnowledgeBase(provider) {
  const select = flowElement(provider, 'knowledge-base-id');
  if (!select || !select.value) return null;
  const option = select.selectedOptions && select.selectedOptions[0];
  return { id: String(select.value), name: option ? String(option.textContent || '').trim() : String(select.value) };
}

function selectedImaFolder(provider) {
  const select = flowElement(provider, 'folder-id');
  if (!select || !select.value) return null;
  const option = select.selectedOptions && select.selectedOptions[0];
  return { id: String(select.value), name: option ? String(option.textContent || '').trim() : '' };
}

function buildImaImportArgs(provider, mode) {
  const plan = mode === 'plan';
  const args = imaCredentialArgs(provider, !plan);
  const folder = flowValue(provider, 'source');
  if (!folder) throw new Error('请选择本地文件目录');
  const base = selectedImaKnowledgeBase(provider);
  if (!plan && !base) throw new Error(IMA_NO_KNOWLEDGE_BASE);
  args.push('--source-dir', folder);
  if (mode === 'one') pushWhenGiven(args, '--source-file', flowValue(provider, 'source-file'));
  if (base) args.push('--knowledge-base-id', base.id);
  const target = selectedImaFolder(provider);
  if (target) args.push('--folder-id', target.id);
  pushWhenGiven(args, '--request-delay', flowValue(provider, 'delay'));
  pushWhenGiven(args, '--request-jitter', flowValue(provider, 'jitter'));
  const most = Number(flowValue(provider, 'max-import'));
  if (Number.isFinite(most) && most > 0) args.push('--max-import', flowValue(provider, 'max-import'));
  if (flowChecked(provider, 'include-referenced-assets')) args.push('--include-referenced-assets');
  if (!flowChecked(provider, 'preserve-folders')) args.push('--flatten-folders');
  args.push('--progress-every', '1');
  if (plan) {
    args.push('--scan-source');
    return args;
  }
  args.push(mode === 'one' ? '--import-one' : '--import-all', '--yes');
  if (!flowChecked(provider, 'skip-existing')) args.push('--overwrite-existing');
  return args;
}

function setSelectOptions(select, options, selected = '') {
  if (!select) return;
  select.innerHTML = options.map((option) => `<option value="${escapeHtml(option.value)}"` +
    `${option.value === selected ? ' selected' : ''}>${escapeHtml(option.label)}</option>`).join('');
  select.value = selected;
}

function imaRootFolderOption() {
  return { value: '', label: IMA_ROOT_FOLDER };
}

// The buttons that write or read a knowledge base stay off while none is chosen or a task runs.
function updateImaImportState(provider) {
  if (provider.id !== 'ima-import') return;
  const base = selectedImaKnowledgeBase(provider);
  const select = flowElement(provider, 'knowledge-base-id');
  const known = select ? Array.from(select.options).filter((option) => option.value).length : 0;
  const read = select && select.getAttribute('data-read') === 'true';
  const running = isRunning;
  for (const suffix of ['list-folders', 'import-one', 'export']) {
    const button = flowElement(provider, suffix);
    if (!button) continue;
    button.disabled = !base || running;
    if (base) button.removeAttribute('title');
    else button.title = '请先读取并选择目标知识库';
  }
  const guidance = flowElement(provider, 'guidance');
  if (guidance) {
    if (base) guidance.textContent = `已选择“${base.name}”。现在可以读取目标文件夹，或执行单文件、批量导入。`;
    else if (read && known === 0) guidance.textContent = '未读取到可写入的知识库。请检查 ima 凭证和知识库权限后重新读取。';
    else if (known > 0) guidance.textContent = '请选择一个目标知识库，再读取目标文件夹或开始导入。';
    else guidance.textContent = '下一步：读取可写知识库，然后选择本次导入的目标。';
  }
  const inline = flowElement(provider, 'list-kbs-inline');
  if (inline) inline.hidden = Boolean(base);
}

async function readImaConfig(provider) {
  const { path, legacy } = imaConfigLocations();
  try {
    const saved = path ? await readJsonConfigWithMigration(path, legacy, ' ima 配置') : null;
    if (saved && typeof saved === 'object' && flowShown(provider)) {
      const fill = (suffix, value) => {
        const input = flowElement(provider, suffix);
        if (input && !input.value && value) input.value = String(value);
      };
      fill('client-id', saved.client_id);
      fill('api-key', saved.api_key);
      if (provider.id === 'ima-import') {
        if (saved.knowledge_base_id) {
          setSelectOptions(flowElement(provider, 'knowledge-base-id'), [{
            value: String(saved.knowledge_base_id), label: String(saved.knowledge_base_name || saved.knowledge_base_id),
          }], String(saved.knowledge_base_id));
        }
        const folders = [imaRootFolderOption()];
        if (saved.folder_id) folders.push({ value: String(saved.folder_id), label: String(saved.folder_name || saved.folder_id) });
        setSelectOptions(flowElement(provider, 'folder-id'), folders, saved.folder_id ? String(saved.folder_id) : '');
      } else {
        fill('knowledge-base-id', saved.knowledge_base_id);
      }
      writeLog('已读取本机 ima API 配置', 'info');
    }
  } catch (error) {
    writeLog(`读取 ima 配置失败：${formatError(error)}`, 'warn');
  }
  if (flowShown(provider)) restoreFormDraftForProvider(provider);
  updateImaImportState(provider);
}

async function saveImaConfig(provider) {
  let args;
  try {
    args = imaCredentialArgs(provider, true);
    const base = provider.id === 'ima-import' ? selectedImaKnowledgeBase(provider) : null;
    pushWhenGiven(args, '--knowledge-base-id', base ? base.id : flowValue(provider, 'knowledge-base-id'));
    const folder = provider.id === 'ima-import' ? selectedImaFolder(provider) : null;
    if (folder) args.push('--folder-id', folder.id);
    args.push('--save-config');
  } catch (error) {
    notifyArgumentError(error, '保存 ima API 配置失败');
    return null;
  }
  return runFlowStep(provider, provider.script, args, { title: '保存 ima API 配置', action: '保存配置', track: false });
}

function imaFolderOptions(nodes) {
  const list = Array.isArray(nodes) ? nodes : [];
  const byId = new Map();
  for (const node of list) {
    if (node && typeof node === 'object' && node.nodeId !== undefined) byId.set(String(node.nodeId), node);
  }
  const label = (node) => {
    const names = [];
    let at = node;
    const seen = new Set();
    while (at && names.length < IMA_FOLDER_DEPTH_LIMIT) {
      const key = String(at.nodeId);
      if (seen.has(key)) break;
      seen.add(key);
      if (at.nodeType === 'folder') names.unshift(String(at.title || at.name || at.folderId || ''));
      at = at.parentNodeId !== undefined && at.parentNodeId !== null ? byId.get(String(at.parentNodeId)) : null;
    }
    return names.join(' / ');
  };
  return list.filter((node) => node && node.nodeType === 'folder' && node.folderId)
    .map((node) => ({ value: String(node.folderId), label: label(node) }));
}

async function readImaKnowledgeBases(provider) {
  let args;
  try {
    args = [...imaCredentialArgs(provider, true), '--list-knowledge-bases', '--addable-only'];
  } catch (error) {
    notifyArgumentError(error, '读取 ima 知识库失败');
    return;
  }
  const result = await runFlowStep(provider, provider.script, args, { title: '读取 ima 知识库', action: '读取', track: false });
  if (!result) {
    updateImaImportState(provider);
    return;
  }
  const bases = (Array.isArray(resultMembers(result).knowledgeBases) ? resultMembers(result).knowledgeBases : [])
    .filter((base) => base && base.id !== undefined && base.id !== null && String(base.id) !== '');
  const select = flowElement(provider, 'knowledge-base-id');
  const options = bases.length > 0
    ? [{ value: '', label: `请选择目标知识库（${bases.length} 个可写）` },
      ...bases.map((base) => ({ value: String(base.id), label: String(base.name || base.id) }))]
    : [{ value: '', label: '没有读取到可写入的知识库' }];
  setSelectOptions(select, options, '');
  if (select) select.setAttribute('data-read', 'true');
  setSelectOptions(flowElement(provider, 'folder-id'), [imaRootFolderOption()], '');
  updateImaImportState(provider);
}

async function readImaFolders(provider) {
  const base = selectedImaKnowledgeBase(provider);
  let args;
  try {
    if (!base) throw new Error(IMA_NO_KNOWLEDGE_BASE);
    args = [...imaCredentialArgs(provider, true), '--scan-toc', '--knowledge-base-id', base.id];
  } catch (error) {
    notifyArgumentError(error, '读取 ima 文件夹失败');
    return;
  }
  const result = await runFlowStep(provider, provider.script, args, { title: '读取 ima 目标文件夹', action: '读取', track: false });
  if (result) {
    const folders = imaFolderOptions(resultMembers(result).nodes);
    setSelectOptions(flowElement(provider, 'folder-id'), [imaRootFolderOption(), ...folders], '');
    writeLog(`目标文件夹读取完成：共 ${folders.length} 个文件夹。`, 'success');
  }
  updateImaImportState(provider);
}

const IMA_IMPORT_TITLES = Object.freeze({ plan: '扫描 ima 导入目录', one: 'ima 单文件导入测试', all: 'ima 批量导入' });

async function runImaImportCommand(provider, mode) {
  const title = IMA_IMPORT_TITLES[mode];
  let args;
  try {
    args = buildImaImportArgs(provider, mode);
  } catch (error) {
    notifyArgumentError(error, `${title}失败`);
    return null;
  }
  if (mode !== 'plan') {
    const base = selectedImaKnowledgeBase(provider);
    const folder = selectedImaFolder(provider);
    const confirmed = await confirmImportWrite({
      platform: 'ima 知识库',
      operation: mode === 'one' ? '上传一个测试文件' : '批量上传本地文件',
      source: flowValue(provider, 'source'),
      single: mode === 'one',
      file: flowValue(provider, 'source-file') || '目录内第一个支持文件',
      target: `${base ? base.name : ''} / ${folder ? folder.name : IMA_ROOT_FOLDER}`,
      behaviour: flowChecked(provider, 'skip-existing') ? '目标已有同名文件时会跳过。' : '目标已有同名文件时允许覆盖。',
    });
    if (!confirmed) return null;
  }
  try {
    return await runFlowStep(provider, provider.script, args, { title });
  } finally {
    updateImaImportState(provider);
  }
}

function initializeImaImport(provider) {
  bindFlowButton(provider, 'save-config', () => saveImaConfig(provider));
  bindFlowButton(provider, 'list-kbs', () => readImaKnowledgeBases(provider));
  bindFlowButton(provider, 'list-kbs-inline', () => readImaKnowledgeBases(provider));
  bindFlowButton(provider, 'list-folders', () => readImaFolders(provider));
  bindFlowButton(provider, 'plan', () => runImaImportCommand(provider, 'plan'));
  bindFlowButton(provider, 'import-one', () => runImaImportCommand(provider, 'one'));
  bindFlowButton(provider, 'export', () => runImaImportCommand(provider, 'all'));
  bindFlowButton(provider, 'stop', () => handleStop());
  bindFlowButton(provider, 'browse-source', () => chooseFlowFolder(flowElement(provider, 'source'), '选择本地文件目录'));
  bindFlowButton(provider, 'browse-source-file', () => chooseFlowFile(flowElement(provider, 'source-file'), '选择单文件测试', [
    { name: 'ima 支持文件', extensions: IMA_FILE_EXTENSIONS.slice() }, { name: '所有文件', extensions: ['*'] },
  ]));
  bindFlowButton(provider, 'open-dir', () => {
    const folder = flowValue(provider, 'source');
    if (!folder) {
      notifyUser('请选择本地文件目录', 'warn');
      return undefined;
    }
    return openFlowPath(folder);
  });
  const select = flowElement(provider, 'knowledge-base-id');
  if (select) {
    select.addEventListener('change', () => {
      setSelectOptions(flowElement(provider, 'folder-id'), [imaRootFolderOption()], '');
      updateImaImportState(provider);
    });
  }
  appendProviderGuideSection(contentArea(), provider);
  updateImaImportState(provider);
}

// ---- Hooks the provider forms call by name ------------------------------------------------

function initializeProviderFlow(provider) {
  if (!provider) return;
  if (provider.id === 'yuque-import') initializeYuqueImport(provider);
  else if (provider.id === 'yinxiang-import') initializeYinxiangImport(provider);
  else if (provider.id === 'ima-import') {
    initializeImaImport(provider);
    readImaConfig(provider);
  } else if (provider.id === 'ima-export') {
    bindFlowButton(provider, 'save-config', () => saveImaConfig(provider));
    readImaConfig(provider);
  }
}

function buildProviderFlowArgs(provider, options = {}) {
  if (provider.id === 'yuque-import') return buildYuqueImportArgs(provider, 'all');
  if (provider.id === 'ima-export') return buildImaExportArgs(provider, options);
  throw new Error(`未知的平台流程：${provider.id}`);
}

function confirmProviderFlowWrite(provider, args) {
  if (provider.id === 'yuque-import') return confirmYuqueImportWrite(provider, args, false);
  return Promise.resolve(true);
}
