// The task-history store: the task records of the provider runs worth keeping, the running and
// the last finished record, their file task_history.json (arguments only in the host's
// protected form), its loading and saving, and the export folders the reader offers. Runs start
// and finish records through startHistoryTask and finishHistoryTask (task_run.js); the task
// centre (task_center.js) draws them and what a record's buttons do lives in task_actions.js.
'use strict';

const MAX_TASK_HISTORY = 80;
const MAX_STORED_TASK_LOGS = 500;
const STORED_LOG_HEAD = 150;
const STORED_LOG_IMPORTANT = 200;
const STORED_LOG_TAIL = 150;
const MAX_STORED_ERROR_TEXT = 4000;
const TASK_HISTORY_FILE_NAME = 'task_history.json';
const INTERRUPTED_AT_LOAD_ERROR = '上次运行未正常结束，可以继续执行。';

// ---- Shared task-history state ------------------------------------------------------------

let taskHistory = [];
let activeHistoryTask = null;
let latestFinishedHistoryTask = null;
let taskHistoryLoadPromise = null;
let taskHistoryLoadError = '';

// ---- Small helpers ------------------------------------------------------------------------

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
  record.report = globalThis.MorvekTaskReport.normalizeTaskReport(data, {
    errorText: record.error, errorInfo: record.errorInfo, provider: record.providerId, mode: record.action,
  });
  const reportStats = record.report && isPlainRecord(record.report.stats) ? record.report.stats : {};
  record.stats = { ...reportStats, failureItems: record.report && Array.isArray(record.report.failures) ? record.report.failures : [] };
  let fallback = 'failed';
  if (isStoppedResult(answer) && !thrownError) fallback = 'stopped';
  else if (answer.success === true && !thrownError) fallback = 'completed';
  else if (record.stopRequested) fallback = 'stopped';
  record.status = globalThis.MorvekTaskReport.deriveTaskStatus(record, {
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
