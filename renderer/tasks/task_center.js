// The task centre: the task records of the provider runs worth keeping, their file
// task_history.json (arguments only in the host's protected form), the history list with
// search, filters and paging, and the task centre page. Runs start and finish records through
// startHistoryTask and finishHistoryTask (task_run.js); what a record's buttons do lives in
// task_actions.js.
'use strict';

const MAX_TASK_HISTORY = 80;
const MAX_STORED_TASK_LOGS = 500;
const STORED_LOG_HEAD = 150;
const STORED_LOG_IMPORTANT = 200;
const STORED_LOG_TAIL = 150;
const MAX_STORED_ERROR_TEXT = 4000;
const TASK_HISTORY_PAGE_SIZE = 20;
const TASK_HISTORY_FILE_NAME = 'task_history.json';
const INTERRUPTED_AT_LOAD_ERROR = '上次运行未正常结束，可以继续执行。';
const TASK_STATUS_OPTIONS = Object.freeze([
  ['', '全部状态'], ['running', '进行中'], ['stopping', '正在停止'], ['interrupted', '已中断'],
  ['completed', '已完成'], ['partial', '部分完成'], ['failed', '失败'], ['stopped', '已停止'],
]);
const TASK_BREAKDOWN_CHIPS = Object.freeze([
  ['正文成功', (counts) => counts.success],
  ['文档失败', (counts) => counts.documentFailed],
  ['图片成功', (counts) => counts.imageSuccess],
  ['图片失败', (counts) => counts.imageFailed],
  ['附件成功', (counts) => counts.attachmentSuccess],
  ['附件失败', (counts) => counts.attachmentFailed],
  ['其他资源失败', (counts) => counts.resourceFailed - (counts.imageFailed + counts.attachmentFailed)],
]);

// ---- Shared task-history state ------------------------------------------------------------

let taskHistory = [];
let activeHistoryTask = null;
let latestFinishedHistoryTask = null;
let taskHistoryFilters = { query: '', status: '', providerId: '' };
let taskHistoryVisibleLimit = TASK_HISTORY_PAGE_SIZE;
let taskHistoryLoadPromise = null;
let taskHistoryLoadError = '';
let taskHistoryProviderOptionsKey = '';

// ---- Small helpers ------------------------------------------------------------------------

function taskReportModule() {
  return globalThis.MorvekTaskReport || null;
}

function taskReportCall(member, fallback, ...args) {
  const module = taskReportModule();
  return module && typeof module[member] === 'function' ? module[member](...args) : fallback;
}

function isPlainRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function compactStoredText(value, limit = MAX_STORED_ERROR_TEXT) {
  let text;
  if (typeof value === 'string') text = value;
  else {
    try {
      text = JSON.stringify(value);
    } catch (_) {
      text = String(value);
    }
  }
  text = asText(text).replace(/\s+/g, ' ').trim();
  return text.length > limit ? `${text.slice(0, limit)}...` : text;
}

function localTaskTime(value) {
  if (!value) return '-';
  const time = globalThis.MorvekTime;
  if (time && typeof time.formatLocalDateTime === 'function') return time.formatLocalDateTime(value);
  return asText(value);
}

function normalizedTaskProgress(progress) {
  const given = isPlainRecord(progress) ? progress : {};
  const count = (value) => (Number.isFinite(Number(value)) && Number(value) > 0 ? Number(value) : 0);
  return { current: count(given.current), total: count(given.total), detail: asText(given.detail) };
}

function taskProviderTool(providerId) {
  const tools = TOOLS && typeof TOOLS === 'object' ? TOOLS : {};
  return providerId && Object.prototype.hasOwnProperty.call(tools, providerId) ? tools[providerId] : null;
}

function taskProviderTitle(providerId) {
  const tool = taskProviderTool(providerId);
  return tool && tool.title ? asText(tool.title) : '';
}

function taskHistoryFilePath() {
  const root = appPaths && (appPaths.userData || appPaths.dataRoot);
  return root ? `${String(root).replace(/\/+$/, '')}/${TASK_HISTORY_FILE_NAME}` : '';
}

// ---- Records ------------------------------------------------------------------------------

function findHistoryTask(taskId) {
  return globalThis.MorvekTaskHistory.findTask(taskId, taskHistory);
}

function taskOriginView(task) {
  const record = isPlainRecord(task) ? task : {};
  const candidate = asText(record.originView || record.providerId);
  if (candidate && (isPrimaryWorkbenchView(candidate) || candidate.startsWith('platform:') || taskProviderTool(candidate))) {
    return candidate;
  }
  return 'platform-center';
}

function taskOriginViewName(task) {
  const view = taskOriginView(task);
  const title = taskProviderTitle(view);
  if (title) return title;
  const item = primaryNavItem(view);
  return item ? item.label : '任务页面';
}

function newTaskId() {
  let random = '';
  while (random.length < 6) random += Math.random().toString(36).slice(2);
  return `${Date.now()}-${random.slice(0, 6)}`;
}

function startHistoryTask(script, args, context = {}) {
  const ctx = context || {};
  if (ctx.track === false) return null;
  const providerId = asText(ctx.providerId || currentTool);
  const tool = taskProviderTool(providerId);
  const providerTitle = (tool && tool.title) || providerId;
  const id = newTaskId();
  const record = {
    id,
    runId: id,
    jobId: asText(ctx.jobId) || id,
    parentRunId: asText(ctx.parentRunId),
    providerId,
    providerTitle,
    title: asText(ctx.title || (tool && tool.title) || script),
    action: asText(ctx.action || (tool && tool.isImport ? '导入' : '导出')),
    script: asText(script),
    originView: asText(ctx.originView || currentTool),
    status: 'running',
    args: Array.isArray(args) ? args.slice() : [],
    argsUnavailable: false,
    startedAt: new Date().toISOString(),
    finishedAt: '',
    elapsedMs: 0,
    resultData: null,
    error: '',
    errorInfo: null,
    report: null,
    stats: {},
    progress: { current: 0, total: 0, detail: '' },
    logs: [],
    stopRequested: false,
    stopRequestedAt: '',
  };
  taskHistory.unshift(record);
  if (taskHistory.length > MAX_TASK_HISTORY) taskHistory.length = MAX_TASK_HISTORY;
  activeHistoryTask = record;
  latestFinishedHistoryTask = null;
  forgetTaskStatusOrbDismissal();
  Object.defineProperty(record, 'pendingSave', { value: saveTaskHistory(), writable: true, enumerable: false, configurable: true });
  renderTaskHistory();
  renderTaskStatusOrb();
  return record;
}

function pickErrorInfoSource(result, thrownError) {
  const answer = isPlainRecord(result) ? result : {};
  const data = isPlainRecord(answer.data) ? answer.data : {};
  if (answer.errorInfo) return answer.errorInfo;
  if (data.errorInfo) return data.errorInfo;
  if (thrownError) return thrownError;
  if (answer.error) return answer.error;
  return null;
}

async function finishHistoryTask(record, result, thrownError) {
  if (!record) return;
  try {
    await record.pendingSave;
  } catch (_) { /* a failed first save is logged by the save itself */ }
  const answer = isPlainRecord(result) ? result : {};
  const finished = Date.now();
  record.finishedAt = new Date(finished).toISOString();
  record.elapsedMs = Math.max(0, finished - (Date.parse(record.startedAt) || finished));
  // The record is shown, copied and stored: its texts from the script are masked here, once,
  // as the stored copy masks them, so that the task centre shows none in the clear.
  record.resultData = Object.prototype.hasOwnProperty.call(answer, 'data') && answer.data !== undefined
    ? maskSensitiveValue(answer.data) : null;
  const errorSource = pickErrorInfoSource(answer, thrownError);
  record.errorInfo = errorSource
    ? normalizeErrorInfo(errorSource, { provider: record.providerId, operation: record.action }) || null
    : null;
  record.error = maskSensitiveText(thrownError ? formatError(thrownError)
    : asText(answer.error) || asText(record.errorInfo && record.errorInfo.technicalMessage) || '');
  const data = isPlainRecord(record.resultData) ? record.resultData : {};
  record.report = taskReportCall('normalizeTaskReport', null, data, {
    errorText: record.error, errorInfo: record.errorInfo, provider: record.providerId, mode: record.action,
  });
  const reportStats = record.report && isPlainRecord(record.report.stats) ? record.report.stats : {};
  record.stats = { ...reportStats, failureItems: record.report && Array.isArray(record.report.failures) ? record.report.failures : [] };
  let fallback = 'failed';
  if (isStoppedResult(answer) && !thrownError) fallback = 'stopped';
  else if (answer.success === true && !thrownError) fallback = 'completed';
  else if (record.stopRequested) fallback = 'stopped';
  record.status = taskReportCall('deriveTaskStatus', fallback, record, {
    status: fallback, result: answer, thrownError, errorText: record.error, errorInfo: record.errorInfo,
  });
  if (activeHistoryTask === record) activeHistoryTask = null;
  latestFinishedHistoryTask = record;
  await saveTaskHistory();
  syncMarkdownReaderExportDirectories();
  renderTaskHistory();
  renderTaskStatusOrb();
  announceTaskOutcome(record);
}

// ---- Loading ------------------------------------------------------------------------------

function hostRunsTask(taskId) {
  const state = mainPythonProcessState;
  return Boolean(state && state.running && taskId && state.taskId === taskId);
}

function hasOversizedText(record) {
  const long = (value) => typeof value === 'string' && value.length > MAX_STORED_ERROR_TEXT;
  const info = isPlainRecord(record.errorInfo) ? record.errorInfo : {};
  return long(record.error) || long(info.technicalMessage) || long(info.legacyMessage);
}

async function restoreLoadedArgs(record) {
  if (typeof record.protectedArgs === 'string' && record.protectedArgs) {
    try {
      const answer = await globalThis.electronAPI.restoreTaskArgs(record.protectedArgs);
      const restored = answer && answer.success && Array.isArray(answer.args);
      record.args = restored ? answer.args : [];
      record.argsUnavailable = !(answer && answer.success);
    } catch (_) {
      record.args = [];
      record.argsUnavailable = true;
    }
    return false;
  }
  // Placeholders of arguments that could not be protected are never used as arguments.
  if (record.argsUnavailable) {
    const hadPlaceholders = Array.isArray(record.args) && record.args.length > 0;
    record.args = [];
    return hadPlaceholders;
  }
  if (Array.isArray(record.args) && record.args.length > 0) return true;
  record.args = [];
  return false;
}

async function prepareLoadedTask(stored) {
  const record = { ...stored };
  let rewrite = false;
  if ((record.status === 'running' || record.status === 'stopping') && !hostRunsTask(record.id)) {
    record.status = 'interrupted';
    if (!record.finishedAt) record.finishedAt = new Date().toISOString();
    if (!record.error) record.error = INTERRUPTED_AT_LOAD_ERROR;
    rewrite = true;
  }
  if (await restoreLoadedArgs(record)) rewrite = true;
  if (record.error && !record.errorInfo) {
    record.errorInfo = normalizeErrorInfo(record.error,
      { provider: record.providerId || '', operation: record.action || '' }) || null;
    rewrite = true;
  }
  if (!record.originView) {
    record.originView = record.providerId || 'platform-center';
    rewrite = true;
  }
  if (!isPlainRecord(record.progress)) rewrite = true;
  record.progress = normalizedTaskProgress(record.progress);
  if (!Array.isArray(record.logs)) record.logs = [];
  if (record.logs.length > MAX_STORED_TASK_LOGS || hasOversizedText(record)) rewrite = true;
  return { record, rewrite };
}

async function readTaskHistoryFile() {
  const filePath = taskHistoryFilePath();
  if (!filePath) return;
  const stored = await readJsonFileIfExists(filePath);
  const records = isPlainRecord(stored) && Array.isArray(stored.tasks) ? stored.tasks.filter(isPlainRecord) : [];
  const prepared = await Promise.all(records.map(prepareLoadedTask));
  // A run of this page that is still going keeps its own record: its outcome is written there.
  const running = activeHistoryTask;
  const tasks = prepared.map(({ record }) => (running && record.id === running.id ? running : record));
  if (running && !tasks.includes(running)) tasks.unshift(running);
  taskHistory = tasks.slice(0, MAX_TASK_HISTORY);
  if (!running) {
    const state = mainPythonProcessState;
    const hostTaskId = state && state.running ? asText(state.taskId) : '';
    activeHistoryTask = taskHistory.find((task) => (task.status === 'running' || task.status === 'stopping') &&
      (!hostTaskId || task.id === hostTaskId)) || null;
  }
  if (prepared.some((entry) => entry.rewrite)) await saveTaskHistory();
  syncMarkdownReaderExportDirectories();
  renderTaskHistory();
  renderTaskStatusOrb();
}

// One load at a time; a failed load is remembered and blocks tracked runs until one succeeds.
function loadTaskHistory() {
  if (taskHistoryLoadPromise) return taskHistoryLoadPromise;
  taskHistoryLoadPromise = readTaskHistoryFile().then(() => {
    taskHistoryLoadError = '';
  }, (error) => {
    taskHistoryLoadError = formatError(error) || '读取任务历史失败';
    throw error;
  }).finally(() => {
    taskHistoryLoadPromise = null;
  });
  return taskHistoryLoadPromise;
}

// ---- Saving -------------------------------------------------------------------------------

function isImportantLogEntry(entry) {
  const type = entry && entry.type;
  const event = asText(entry && entry.event).toLowerCase();
  return type === 'error' || type === 'warn' || event.includes('fail') || event.includes('error');
}

function storedTaskLogs(logs) {
  const entries = Array.isArray(logs) ? logs : [];
  if (entries.length <= MAX_STORED_TASK_LOGS) return { logs: entries, truncated: false };
  const chosen = new Set();
  entries.slice(0, STORED_LOG_HEAD).forEach((_, index) => chosen.add(index));
  const important = [];
  entries.forEach((entry, index) => { if (isImportantLogEntry(entry)) important.push(index); });
  important.slice(-STORED_LOG_IMPORTANT).forEach((index) => chosen.add(index));
  for (let index = Math.max(0, entries.length - STORED_LOG_TAIL); index < entries.length; index += 1) chosen.add(index);
  const order = [...chosen].slice(0, MAX_STORED_TASK_LOGS);
  return { logs: order.map((index) => entries[index]), truncated: true };
}

const STORED_ERROR_INFO_MEMBERS = Object.freeze([
  'kind', 'schemaVersion', 'code', 'category', 'categoryLabel', 'userMessage', 'recovery', 'retryable',
  'correlationId', 'provider', 'operation', 'status',
]);

function storedErrorInfo(info) {
  if (!isPlainRecord(info)) return null;
  const stored = {};
  for (const member of STORED_ERROR_INFO_MEMBERS) {
    const value = info[member];
    if (value === undefined || value === null || value === '') continue;
    stored[member] = value;
  }
  for (const member of ['technicalMessage', 'legacyMessage']) {
    if (info[member] !== undefined && info[member] !== null) stored[member] = compactStoredText(info[member]);
  }
  return stored;
}

// The stored form of a record, taken at once from the record as it is now: everything but the
// protection of the arguments, which needs the host, is done before anything is awaited, so
// that a record changed while a write waits cannot mix two states in one file.
function storedTaskSnapshot(record) {
  const copy = { ...record };
  delete copy.pendingSave;
  delete copy.detailStartIndex;
  delete copy.protectedArgs;
  const args = !record.argsUnavailable && Array.isArray(record.args) ? record.args.slice() : [];
  copy.args = [];
  copy.resultData = record.resultData === undefined ? null : record.resultData;
  copy.report = record.report === undefined ? null : record.report;
  copy.errorInfo = storedErrorInfo(record.errorInfo);
  copy.error = compactStoredText(record.error || '');
  const { logs, truncated } = storedTaskLogs(record.logs);
  copy.logs = logs;
  if (truncated) {
    copy.logsTruncated = true;
    copy.logsTotal = record.logs.length;
  } else if (record.logsTruncated) {
    copy.logsTruncated = true;
    copy.logsTotal = record.logsTotal;
  } else {
    delete copy.logsTruncated;
    delete copy.logsTotal;
  }
  // Every text the record holds passes the masker: stats and their failure items, the progress
  // line and the titles as well as the result, report, error and logs. The host's protected
  // payload is sealed already and stays out of it.
  const stored = maskSensitiveValue(copy);
  let protectedArgs = null;
  if (record.argsUnavailable) stored.argsUnavailable = true;
  else if (args.length === 0 && typeof record.protectedArgs === 'string') protectedArgs = record.protectedArgs;
  return { stored, args, protectedArgs };
}

async function protectStoredArgs({ stored, args, protectedArgs }) {
  if (args.length === 0) {
    if (protectedArgs !== null) stored.protectedArgs = protectedArgs;
    return stored;
  }
  let answer = null;
  try {
    answer = await globalThis.electronAPI.protectTaskArgs(args);
  } catch (_) {
    answer = null;
  }
  if (answer && answer.success && typeof answer.payload === 'string') {
    stored.protectedArgs = answer.payload;
    stored.argsUnavailable = false;
  } else {
    // Masked placeholders are never stored: the record simply can no longer be resumed.
    delete stored.protectedArgs;
    stored.argsUnavailable = true;
  }
  return stored;
}

function storedTaskRecord(record) {
  return protectStoredArgs(storedTaskSnapshot(record));
}

// One write at a time: the host answers commands on several threads, so two writes in flight
// could land in either order. A call made while a write runs waits for the next write, which
// copies the records when it starts; callers that come while that one still waits share it.
// So every call settles on a write that began after it, and the newest state is written last.
const taskHistoryWrites = { running: null, next: null };

function startTaskHistoryWrite() {
  const write = performTaskHistoryWrite();
  taskHistoryWrites.running = write;
  write.then(() => {
    if (taskHistoryWrites.running === write) taskHistoryWrites.running = null;
  });
  return write;
}

async function performTaskHistoryWrite() {
  const filePath = taskHistoryFilePath();
  if (!filePath) return { success: false, error: '本机数据目录尚未就绪' };
  let content;
  try {
    const snapshots = taskHistory.slice(0, MAX_TASK_HISTORY).map(storedTaskSnapshot);
    const updatedAt = new Date().toISOString();
    const tasks = await Promise.all(snapshots.map(protectStoredArgs));
    content = JSON.stringify({ version: 1, updatedAt, tasks }, null, 2);
  } catch (error) {
    return { success: false, error: formatError(error) || '保存任务历史失败' };
  }
  let answer = null;
  try {
    answer = await globalThis.electronAPI.writeFile(filePath, content);
  } catch (error) {
    answer = { success: false, error: formatError(error) };
  }
  if (answer && answer.success) return { success: true, error: '' };
  return { success: false, error: (answer && answer.error) || '保存任务历史失败' };
}

// Writes the whole list; answers {success, error}. The records in memory stay as they are.
function writeTaskHistory() {
  if (!taskHistoryFilePath()) return Promise.resolve({ success: false, error: '本机数据目录尚未就绪' });
  if (taskHistoryWrites.next) return taskHistoryWrites.next;
  if (!taskHistoryWrites.running) return startTaskHistoryWrite();
  const next = taskHistoryWrites.running.then(() => {
    taskHistoryWrites.next = null;
    return startTaskHistoryWrite();
  });
  taskHistoryWrites.next = next;
  return next;
}

// Saving never interrupts a run: a refused write is only logged.
async function saveTaskHistory() {
  if (!taskHistoryFilePath()) return false;
  const saved = await writeTaskHistory();
  if (!saved.success) writeDetailedLog('task-history', 'error', saved.error);
  return saved.success;
}

// ---- Reader export folders ----------------------------------------------------------------

function isExportTask(record) {
  const action = asText(record && record.action).toLowerCase();
  return action.includes('导出') || action.includes('export');
}

function syncMarkdownReaderExportDirectories() {
  const dock = globalThis.MorvekMarkdownDock;
  if (!dock || typeof dock.setExportDirectories !== 'function') return;
  const seen = new Set();
  const folders = [];
  for (const record of taskHistory) {
    if (folders.length >= 12) break;
    if (!isExportTask(record)) continue;
    const output = asText(taskArtifactPaths(record).output).trim();
    if (!output) continue;
    const key = normalizedFolderKey(output);
    if (seen.has(key)) continue;
    seen.add(key);
    folders.push({
      path: output,
      title: record.title || record.providerTitle || taskProviderTitle(record.providerId) || 'Markdown 导出',
      provider: record.providerTitle || record.providerId || '',
      finishedAt: record.finishedAt || record.startedAt || '',
      status: taskDisplayStatus(record),
    });
  }
  dock.setExportDirectories(folders);
}

// Folders on this system differ by case and "\" is a file-name character: only runs of "/"
// and a trailing "/" are folded.
function normalizedFolderKey(folder) {
  const text = asText(folder).trim().replace(/\/+/g, '/');
  return text.length > 1 ? text.replace(/\/$/, '') : text;
}

function latestExportOutputForTool(providerId, root) {
  const rootKey = root ? normalizedFolderKey(root) : '';
  for (const record of taskHistory) {
    if (record.providerId !== providerId || !isExportTask(record)) continue;
    const output = asText(taskArtifactPaths(record).output).trim();
    if (!output) continue;
    if (!rootKey) return output;
    const key = normalizedFolderKey(output);
    if (key === rootKey || key.startsWith(rootKey.endsWith('/') ? rootKey : `${rootKey}/`)) return output;
    return '';
  }
  return '';
}

// ---- Filters and paging -------------------------------------------------------------------

function taskHistoryHasFilters() {
  const filters = globalThis.MorvekTaskHistory.normalizeFilters(taskHistoryFilters);
  return Boolean(filters.query || filters.status || filters.providerId);
}

function resetTaskHistoryVisibleLimit() {
  taskHistoryVisibleLimit = TASK_HISTORY_PAGE_SIZE;
}

function showMoreTaskHistory() {
  taskHistoryVisibleLimit += TASK_HISTORY_PAGE_SIZE;
  if (!appendTaskHistoryPage()) renderTaskHistory();
}

function clearTaskHistoryFilters() {
  taskHistoryFilters = { query: '', status: '', providerId: '' };
  const search = document.getElementById('task-history-search');
  if (search) search.value = '';
  const status = document.getElementById('task-history-status');
  if (status) status.value = '';
  const provider = document.getElementById('task-history-provider');
  if (provider) provider.value = '';
  resetTaskHistoryVisibleLimit();
  renderTaskHistory();
}

function readTaskHistoryFilterControls() {
  const search = document.getElementById('task-history-search');
  const status = document.getElementById('task-history-status');
  const provider = document.getElementById('task-history-provider');
  taskHistoryFilters = {
    query: search ? search.value : asText(taskHistoryFilters.query),
    status: status ? status.value : asText(taskHistoryFilters.status),
    providerId: provider ? provider.value : asText(taskHistoryFilters.providerId),
  };
}

function renderTaskHistoryStatusOptions() {
  const select = document.getElementById('task-history-status');
  if (!select || select.options.length > 0) return;
  for (const [value, label] of TASK_STATUS_OPTIONS) select.add(new Option(label, value));
}

function renderTaskHistoryProviderOptions() {
  const select = document.getElementById('task-history-provider');
  if (!select) return;
  const titles = new Map();
  for (const record of taskHistory) {
    const id = asText(record.providerId);
    if (id && !titles.has(id)) titles.set(id, asText(record.providerTitle) || id);
  }
  const options = [...titles.entries()].sort((a, b) => a[1].localeCompare(b[1], 'zh-CN'));
  const key = JSON.stringify(options);
  if (key === taskHistoryProviderOptionsKey && select.options.length > 0) return;
  taskHistoryProviderOptionsKey = key;
  const selected = select.value;
  select.innerHTML = '';
  select.add(new Option('全部平台', ''));
  for (const [id, title] of options) select.add(new Option(title, id));
  select.value = titles.has(selected) ? selected : '';
  if (select.value !== selected) taskHistoryFilters.providerId = '';
}

// ---- Drawing ------------------------------------------------------------------------------

function taskBreakdownCounts(record) {
  const report = normalizedTaskReport(record) || {};
  const stats = isPlainRecord(report.stats) ? report.stats : {};
  const number = (value) => (Number.isFinite(Number(value)) ? Number(value) : 0);
  return {
    success: number(stats.success),
    documentFailed: taskDocumentFailureCount(record),
    imageSuccess: number(stats.imageSuccess),
    imageFailed: number(stats.imageFailed),
    attachmentSuccess: number(stats.attachmentSuccess),
    attachmentFailed: number(stats.attachmentFailed),
    resourceFailed: number(stats.resourceFailed),
  };
}

function taskBreakdownHtml(record) {
  const counts = taskBreakdownCounts(record);
  const chips = TASK_BREAKDOWN_CHIPS
    .map(([label, count]) => [label, count(counts)])
    .filter(([, value]) => value > 0)
    .map(([label, value]) => `<span class="task-history-chip"><span>${escapeHtml(label)}</span>` +
      `<strong>${escapeHtml(value)}</strong></span>`);
  return chips.length ? `<div class="task-history-breakdown" role="group" aria-label="任务分项统计">${chips.join('')}</div>` : '';
}

function taskFailureDiagnostics(record, limit) {
  const report = normalizedTaskReport(record) || {};
  const source = report.raw || record.resultData || report;
  const lines = taskReportCall('collectFailureDiagnostics', [], source, limit) || [];
  if (lines.length > 0) return lines;
  return record.error ? [compactStoredText(record.error, 700)] : [];
}

function taskFailureLogApplies(record) {
  const report = normalizedTaskReport(record) || {};
  const status = taskDisplayStatus(record);
  return taskFailureCount(record) > 0 || Boolean(record.error) || Boolean(report.errorInfo) ||
    ['partial', 'failed', 'interrupted', 'paused'].includes(status);
}

function taskRecordButtonsHtml(record) {
  const paths = taskArtifactPaths(record);
  const button = (action, label) => `<button type="button" class="btn-secondary" data-history-action="${action}">${label}</button>`;
  return [
    button('copy', '复制报告'),
    taskFailureCount(record) > 0 ? button('copy-failures', '复制失败项') : '',
    taskFailureLogApplies(record) ? button('export-failure-log', '导出失败日志') : '',
    paths.reportFile ? button('open-report', '打开报告') : '',
    paths.output ? button('open-output', '打开输出') : '',
    taskResumeButtonHtml(record),
  ].join('');
}

function taskRecordHtml(record) {
  const status = taskDisplayStatus(record);
  const title = record.title || record.providerTitle || '未命名任务';
  const time = record.startedAt ? localTaskTime(record.startedAt) : '-';
  const duration = record.elapsedMs ? `，耗时 ${formatDuration(record.elapsedMs)}` : '';
  return `<article class="task-history-item" data-task-id="${escapeHtml(record.id)}" data-status="${escapeHtml(status)}">` +
    '<div class="task-history-main">' +
    `<div class="task-history-heading">${oneLineHtml(title, 'strong', 'task-history-title')}` +
    `<span class="task-history-status task-status-${escapeHtml(status)}">${escapeHtml(statusText(status))}</span></div>` +
    `<p class="task-history-meta">${escapeHtml(cutOneLine(record.providerTitle || record.providerId || ''))}` +
    `${record.providerTitle || record.providerId ? ' · ' : ''}${escapeHtml(time)}${escapeHtml(duration)}</p>` +
    `<p class="task-history-summary">${escapeHtml(taskSummary(record))}</p>` +
    '</div>' +
    `<div class="task-history-buttons">${taskRecordButtonsHtml(record)}</div>` +
    taskBreakdownHtml(record) +
    taskHistoryDetailsHtml(record) +
    '</article>';
}

function taskHistorySummaryText(selection, filtered) {
  if (selection.total > 0) return `找到 ${selection.total} 个任务，按最近开始时间排序。`;
  return filtered ? '没有任务符合当前筛选条件。' : '暂无任务历史。';
}

function taskHistoryShownText(selection) {
  return `已显示 ${selection.tasks.length} / ${selection.total} 条任务`;
}

function taskHistoryMoreLabel(selection) {
  return `加载更多任务（还有 ${selection.total - selection.tasks.length} 条）`;
}

function sameTaskHistoryFilters(a, b) {
  return a.query === b.query && a.status === b.status && a.providerId === b.providerId;
}

// Loading more draws only the records it adds: drawing the whole list again costs the browser
// the style and layout of every record already shown, on each click. The records on screen must
// still be the first ones of the list as it now stands (same filters, same records in the same
// order); when anything moved under them, the whole list is drawn instead. The button stays the
// same element, so that it keeps the keyboard focus and the page can scroll to it.
function appendTaskHistoryPage() {
  const list = document.getElementById('task-history-list');
  const more = list && list.querySelector(':scope > .task-history-more');
  if (!more) return false;
  const drawnFilters = taskHistoryFilters;
  readTaskHistoryFilterControls();
  if (!sameTaskHistoryFilters(drawnFilters, taskHistoryFilters)) return false;
  const shown = Array.from(list.querySelectorAll(':scope > .task-history-item'), (item) => item.getAttribute('data-task-id'));
  const selection = globalThis.MorvekTaskHistory.selectVisibleTasks(taskHistory, taskHistoryFilters, {
    limit: taskHistoryVisibleLimit,
    getStatus: taskDisplayStatus,
  });
  if (shown.length > selection.tasks.length || shown.some((id, at) => id !== asText(selection.tasks[at].id))) return false;
  more.insertAdjacentHTML('beforebegin', drawTaskRecords(selection.tasks.slice(shown.length), taskRecordHtml));
  if (selection.hasMore) {
    more.querySelector('.task-history-shown').textContent = taskHistoryShownText(selection);
    more.querySelector('[data-history-action="load-more"]').textContent = taskHistoryMoreLabel(selection);
  } else {
    more.remove();
  }
  const summary = document.getElementById('task-history-filter-summary');
  if (summary) summary.textContent = taskHistorySummaryText(selection, taskHistoryHasFilters());
  applyRunningControlState();
  return true;
}

function renderTaskHistory() {
  const list = document.getElementById('task-history-list');
  renderTaskHistoryStatusOptions();
  readTaskHistoryFilterControls();
  renderTaskHistoryProviderOptions();
  const filtered = taskHistoryHasFilters();
  const clear = document.getElementById('btn-history-clear-filters');
  if (clear) clear.disabled = !filtered;
  const selection = globalThis.MorvekTaskHistory.selectVisibleTasks(taskHistory, taskHistoryFilters, {
    limit: taskHistoryVisibleLimit,
    getStatus: taskDisplayStatus,
  });
  const summary = document.getElementById('task-history-filter-summary');
  if (summary) summary.textContent = taskHistorySummaryText(selection, filtered);
  if (!list) return;
  if (selection.tasks.length === 0) {
    list.innerHTML = filtered
      ? '<div class="task-history-empty"><strong>没有找到匹配任务。</strong><p>请检查关键词，或清除筛选后查看全部历史。</p>' +
        '<button type="button" class="btn-secondary" data-history-action="clear-filters">清除筛选</button></div>'
      : '<div class="task-history-empty"><p>暂无任务历史。开始一次导入或导出后，记录会显示在这里。</p></div>';
    return;
  }
  const more = selection.hasMore
    ? `<div class="task-history-more"><span class="task-history-shown">${taskHistoryShownText(selection)}</span>` +
      `<button type="button" class="btn-secondary" data-history-action="load-more">${taskHistoryMoreLabel(selection)}</button></div>`
    : '';
  list.innerHTML = drawTaskRecords(selection.tasks, taskRecordHtml) + more;
  applyRunningControlState();
}

function resumableTaskCount() {
  return taskHistory.filter((record) => canResumeTask(record)).length;
}

function renderTaskCenterPage() {
  setToolHeading('任务中心', '查看进度、失败原因，并继续支持恢复的任务。');
  const area = document.getElementById('content-area');
  if (area) {
    const resumable = resumableTaskCount();
    area.innerHTML = '<section class="task-center-hero"><div class="task-center-summary">' +
      '<span class="view-kicker">任务记录</span>' +
      `<div class="task-center-count"><strong>${taskHistory.length}</strong><span>条任务</span></div>` +
      `<p>${resumable > 0 ? `${resumable} 条可继续或重试` : '任务记录保存在本机'}</p></div>` +
      '<button type="button" class="btn-primary" data-switch-view="platform-center">开始新任务</button></section>';
    bindWorkbenchActions(area);
  }
  setTaskHistoryVisible(true);
  renderTaskHistory();
}
