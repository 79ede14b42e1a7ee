// Running a provider from the page: the running lock around one run, the progress section
// with its heartbeat and global stop, following the host's task state (so that a reloaded page
// finds a task still running), and what an answer means as a status, a progress outcome and a
// log line. Task records come from the task-history store (task_record_store.js); the orb from
// task_status_orb.js.
'use strict';

const RUN_REFUSED_WHILE_RUNNING = '当前已有任务运行中，请等待结束或先停止当前任务。';
const DEFAULT_PROGRESS_DETAIL = '任务启动中，正在等待进度信息...';
const EMPTY_PROGRESS_DETAIL = '任务正在处理中';
const PROGRESS_HEARTBEAT_MS = 1000;
const PROGRESS_HIDE_DELAY_MS = 260;
const ADOPTED_RUN_INTERRUPTED_ERROR = '任务在界面重载期间结束，最终结果未能回传；可以根据输出或检查点继续。';
const PROGRESS_OUTCOMES = Object.freeze({
  completed: ['100%', '任务已完成'],
  partial: ['部分完成', '任务部分完成，请查看失败项'],
  attention: ['需操作', '还需要完成后续操作'],
  stopped: ['已停止', '任务已停止，可在任务历史继续'],
  paused: ['因风控暂停', '任务因频率限制暂停，可在任务历史继续'],
  failed: ['失败', '任务失败，请查看运行日志'],
});
const RUN_UNTRACKED_TITLE_WORDS = Object.freeze(['保存', '登录', '读取', '扫描', '计划', '配置', '权限', '知识库', '文件夹']);
const RUN_TRACKED_TITLE_WORDS = Object.freeze(['导出', '导入', '上传']);
const RUN_TRACKED_ACTION_KINDS = Object.freeze(['import', 'export', 'upload']);

// ---- Shared run state ---------------------------------------------------------------------

let mainPythonProcessState = { running: false, stopping: false, providerId: '', taskId: '', startedAt: '', lastStatus: '' };
let pythonProcessStateReady = null;
// The holder of the running lock: a run of this page, or a run adopted from the host state.
let taskCommandOwner = null;
let taskProgressState = {
  visible: false, finished: false, startedAt: 0, heartbeat: null, baseDetail: '', phase: 'task', realTotal: false, generation: 0,
};

// ---- Helpers ------------------------------------------------------------------------------

function runProviderTool(providerId) {
  const tools = TOOLS && typeof TOOLS === 'object' ? TOOLS : {};
  return providerId && Object.prototype.hasOwnProperty.call(tools, providerId) ? tools[providerId] : null;
}

function progressElement(id) {
  return document.getElementById(id);
}

// The section stands above the form. Shown or hidden while scrolled out of view above, it would
// move every control in view by its height without the user seeing why, under a pointer aimed
// at one of them; there the scroll takes up the change instead, as a browser's scroll anchoring
// would (WebKit has none). Where the user can see the section, it moves the form in plain view.
// The form's place is read before and after the change, so that a scroll the browser pulled back
// to the end of a shorter page is counted too.
function keepFormInPlace(section, change) {
  const form = document.getElementById('content-area');
  const pane = section.closest('.app-main');
  const scroller = pane && pane.scrollHeight > pane.clientHeight ? pane : document.scrollingElement;
  if (!form || !scroller) {
    change();
    return;
  }
  const viewTop = scroller === pane ? pane.getBoundingClientRect().top : 0;
  const outOfView = () => section.hidden || section.getBoundingClientRect().bottom <= viewTop;
  const before = form.getBoundingClientRect().top;
  const wasOutOfView = outOfView();
  change();
  if (!wasOutOfView || !outOfView()) return;
  const moved = form.getBoundingClientRect().top - before;
  if (moved) scroller.scrollBy({ top: moved, behavior: 'instant' });
}

function setElementText(id, text) {
  const element = progressElement(id);
  if (element) element.textContent = text;
}

// ---- Which runs enter the history ---------------------------------------------------------

function shouldTrackTask(title) {
  const text = String(title === undefined || title === null ? '' : title);
  if (RUN_UNTRACKED_TITLE_WORDS.some((word) => text.includes(word))) return false;
  return RUN_TRACKED_TITLE_WORDS.some((word) => text.includes(word));
}

function shouldTrackManifestAction(action) {
  const given = action && typeof action === 'object' ? action : {};
  if (typeof given.track === 'boolean') return given.track;
  return RUN_TRACKED_ACTION_KINDS.includes(String(given.kind || '').toLowerCase());
}

// ---- Answers as statuses and texts --------------------------------------------------------

function isStoppedResult(result) {
  const answer = result && typeof result === 'object' ? result : {};
  return answer.code === 130 || Boolean(answer.data && typeof answer.data === 'object' && answer.data.stopped === true);
}

function taskReportForResult(result, options = {}) {
  const answer = result && typeof result === 'object' ? result : {};
  const opts = options || {};
  const report = globalThis.MorvekTaskReport;
  if (!report || typeof report.normalizeTaskReport !== 'function') return { stats: {}, failures: [] };
  return report.normalizeTaskReport(answer.data && typeof answer.data === 'object' ? answer.data : {}, {
    errorText: opts.errorText || answer.error || '',
    errorInfo: opts.errorInfo || answer.errorInfo || null,
    provider: opts.provider || '',
    mode: opts.mode || '',
  });
}

function taskResultStatus(result, options = {}) {
  const answer = result && typeof result === 'object' ? result : {};
  let fallback = 'failed';
  if (isStoppedResult(answer)) fallback = 'stopped';
  else if (answer.success === true) fallback = 'completed';
  const module = globalThis.MorvekTaskReport;
  if (!module || typeof module.deriveTaskStatus !== 'function') return fallback;
  const report = taskReportForResult(answer, options);
  return module.deriveTaskStatus({ status: fallback, report, resultData: answer.data === undefined ? null : answer.data }, {
    status: fallback,
    result: answer,
    errorText: (options && options.errorText) || answer.error || '',
  });
}

function providerDeclaresFailureRetry(provider) {
  const tool = typeof provider === 'string' ? runProviderTool(provider) : provider;
  return Boolean(tool && tool.capabilities && tool.capabilities.retryFailures);
}

function taskCompletionText(status, completedText, result, options = {}) {
  const opts = options || {};
  const done = String(completedText || '');
  if (status === 'partial') {
    const report = taskReportForResult(result, opts);
    const module = globalThis.MorvekTaskReport;
    let summary = module && typeof module.summarizeStats === 'function'
      ? module.summarizeStats(report.stats || {}, '') : '';
    if (!summary || summary === '暂无统计信息') summary = '部分项目未完成';
    const hint = providerDeclaresFailureRetry(opts.provider)
      ? '可点击任务提示中的“重试失败项”直接重试，也可在任务中心查看失败项。' : '请在任务中心查看失败项。';
    return `${done}，${summary}。${hint}`;
  }
  if (status === 'stopped') return opts.stoppedDetail || `${done}已停止`;
  if (status === 'paused') return opts.pausedDetail || `${done}因频率限制安全暂停，可在任务中心继续`;
  if (status === 'completed') return done;
  return opts.failedDetail || `${done}失败，请查看运行日志`;
}

function normalizedCompletionStatus(status) {
  return ['partial', 'stopped', 'paused', 'completed'].includes(status) ? status : 'failed';
}

function providerOption(options) {
  const provider = options && options.provider;
  return typeof provider === 'string' ? provider : (provider && provider.id) || '';
}

function finishProgressForTaskResult(result, completedText, options = {}) {
  const status = normalizedCompletionStatus(taskResultStatus(result, { ...(options || {}), provider: providerOption(options) }));
  finishProgress(status, taskCompletionText(status, completedText, result, options));
  return status;
}

function logTaskResultCompletion(result, completedText, options = {}) {
  const status = normalizedCompletionStatus(taskResultStatus(result, { ...(options || {}), provider: providerOption(options) }));
  const type = status === 'completed' ? 'success' : (status === 'failed' ? 'error' : 'warn');
  // The page's own sentence: shown as written, not classified again as an error text.
  log(taskCompletionText(status, completedText, result, options), type, { classify: false });
  return status;
}

// ---- Running ------------------------------------------------------------------------------

// The printed argument list's shapes first, then every value's secrets: a record never holds
// the arguments in the clear, so neither masker is optional.
function maskedRunArgs(args) {
  return maskSensitiveValue(globalThis.MorvekTaskReport.maskArgs(args));
}

async function runProviderCommand(script, args, context = {}, options = {}) {
  if (isRunning || taskCommandOwner) throw new Error(RUN_REFUSED_WHILE_RUNNING);
  const ctx = { ...(context || {}) };
  const providerId = String(ctx.providerId || currentTool);
  ctx.providerId = providerId;
  const tool = runProviderTool(providerId);
  if (!progressInFlight()) {
    startProgress(ctx.title || (tool && tool.title) || '任务进行中', ctx.progressDetail || DEFAULT_PROGRESS_DETAIL);
  }
  if (!ctx.parentRunId && currentTool === providerId) recordCurrentRecentInputs();
  const token = { kind: 'run' };
  taskCommandOwner = token;
  setRunning(true, providerId);
  try {
    return await runTrackedPythonCommand(script, args, ctx, options);
  } finally {
    if (taskCommandOwner === token) {
      taskCommandOwner = null;
      setRunning(false, providerId);
    }
  }
}

async function runTrackedPythonCommand(script, args, context = {}, options = {}) {
  const ctx = context || {};
  const tracked = ctx.track !== false;
  if (tracked) {
    if (taskHistoryLoadPromise) await taskHistoryLoadPromise.catch(() => {});
    if (taskHistoryLoadError) throw new Error(`任务历史尚未安全加载：${taskHistoryLoadError}`);
  }
  const providerId = String(ctx.providerId || currentTool);
  const tool = runProviderTool(providerId);
  const jobId = String(ctx.jobId || newTaskId());
  const runArgs = Array.isArray(args) ? args.slice() : [];
  if (runArgs.includes('--checkpoint-file') && !runArgs.includes('--checkpoint-task-id')) {
    runArgs.push('--checkpoint-task-id', jobId);
  }
  const record = tracked ? startHistoryTask(script, runArgs, { ...ctx, providerId, jobId }) : null;
  const label = ctx.title || script;
  const runtime = {
    taskId: record ? record.id : '',
    runId: record ? record.runId : '',
    jobId: record ? record.jobId : jobId,
    parentRunId: record ? record.parentRunId : '',
    providerId,
    pluginVersion: (tool && tool.pluginVersion) || '',
    action: ctx.action || (record && record.action) || '',
    script,
    args: maskedRunArgs(runArgs),
  };
  writeDetailedLog('runtime', 'info', `启动任务：${label}`, { event: 'runtime.command.started', provider: providerId, data: runtime });
  const started = Date.now();
  const hostOptions = {
    ...(options || {}),
    taskId: runtime.taskId,
    runId: runtime.runId,
    jobId: runtime.jobId,
    parentRunId: runtime.parentRunId,
    providerId,
  };
  let result;
  try {
    result = await globalThis.electronAPI.runPythonCommand(script, runArgs, hostOptions);
  } catch (error) {
    writeDetailedLog('runtime', 'error', `任务调用异常：${label}`, {
      event: 'runtime.command.exception',
      provider: providerId,
      errorInfo: normalizeErrorInfo(error, { provider: providerId, operation: runtime.action }) || null,
      data: { ...runtime, elapsedMs: Date.now() - started, error: formatError(error),
        stack: error && error.stack ? String(error.stack) : '' },
    });
    await finishHistoryTask(record, null, error);
    throw error;
  }
  const answer = result && typeof result === 'object' ? result : {};
  recordPythonResultDiagnostics(script, answer);
  const stopped = isStoppedResult(answer);
  let type = 'error';
  if (answer.success) type = 'success';
  else if (stopped) type = 'warn';
  const errorInfo = answer.errorInfo || (answer.data && typeof answer.data === 'object' ? answer.data.errorInfo : null) || null;
  writeDetailedLog('runtime', type, `任务进程结束：${label}`, {
    event: 'runtime.command.finished',
    provider: providerId,
    errorInfo,
    data: {
      ...runtime,
      elapsedMs: Date.now() - started,
      success: Boolean(answer.success),
      stopped,
      code: answer.code === undefined ? 0 : answer.code,
      legacyResult: Boolean(answer.legacyResult),
      error: answer.error ? compactDiagnostic(answer.error, 1600) : '',
      errorInfo,
    },
  });
  await finishHistoryTask(record, answer, null);
  return result;
}

// ---- Progress section ---------------------------------------------------------------------

function progressPhase(title, detail, explicit) {
  if (explicit) return explicit;
  const text = `${title || ''} ${detail || ''}`;
  if (/(读取|扫描|加载)[\s\S]*目录|目录[\s\S]*(读取|扫描|加载)/.test(text)) return 'directory';
  if (/登录|凭证|cookie|授权/i.test(text)) return 'auth';
  if (/导入|导出|上传|下载/.test(text)) return 'transfer';
  return 'task';
}

function progressElapsedText(milliseconds) {
  const seconds = Math.max(0, Math.floor(milliseconds / 1000));
  if (seconds < 60) return `已用时 ${seconds} 秒`;
  const minutes = Math.floor(seconds / 60);
  const rest = seconds % 60;
  return rest === 0 ? `已用时 ${minutes} 分` : `已用时 ${minutes} 分 ${rest} 秒`;
}

function heartbeatDetail(phase, base, milliseconds) {
  const elapsed = progressElapsedText(milliseconds);
  const seconds = milliseconds / 1000;
  if (phase === 'directory') {
    if (seconds < 5) return `${base}（${elapsed}）`;
    if (/已发现 \d+ 个节点/.test(base)) return `${base}（${elapsed}，仍在整理目录结构）`;
    if (seconds < 15) return `正在连接远端服务并读取目录结构（${elapsed}）`;
    return `仍在读取远端目录，远端暂未返回细分进度（${elapsed}）`;
  }
  if (seconds < 8) return `${base}（${elapsed}）`;
  if (seconds < 20) return `${base}（${elapsed}，任务仍在进行）`;
  return `${base}（${elapsed}，任务仍在进行，请稍候）`;
}

// A section that shows a final outcome is on its way out: a new run opens it afresh rather
// than leaving the old outcome on screen.
function progressInFlight() {
  return taskProgressState.visible && !taskProgressState.finished;
}

function stopProgressHeartbeat() {
  if (taskProgressState.heartbeat) clearInterval(taskProgressState.heartbeat);
  taskProgressState.heartbeat = null;
}

function progressHeartbeat() {
  if (!taskProgressState.visible) return;
  const elapsed = Date.now() - taskProgressState.startedAt;
  setElementText('progress-elapsed', progressElapsedText(elapsed));
  if (!taskProgressState.realTotal) {
    setElementText('progress-detail', heartbeatDetail(taskProgressState.phase, taskProgressState.baseDetail, elapsed));
  }
}

function setProgressIndeterminate(indeterminate) {
  const fill = progressElement('progress-fill');
  const track = fill ? fill.parentElement : null;
  if (fill) {
    fill.classList.toggle('indeterminate', indeterminate);
    if (indeterminate) fill.style.width = '';
  }
  if (track && indeterminate) track.removeAttribute('aria-valuenow');
}

function setRunningTaskProgress(current, total, detail) {
  if (!activeHistoryTask) return;
  activeHistoryTask.progress = { current, total, detail };
}

// `options.startedAt` (milliseconds) keeps the time of a run already under way, so that a new
// phase of the same run (its stop) does not count its time from zero again.
function startProgress(title, detail, options = {}) {
  stopProgressHeartbeat();
  const base = detail === undefined || detail === null ? DEFAULT_PROGRESS_DETAIL : (String(detail) || EMPTY_PROGRESS_DETAIL);
  const now = Date.now();
  const kept = options && Number.isFinite(options.startedAt) ? Math.min(options.startedAt, now) : now;
  taskProgressState = {
    visible: true,
    finished: false,
    startedAt: kept,
    heartbeat: null,
    baseDetail: base,
    phase: progressPhase(title, base, options && options.phase),
    realTotal: false,
    generation: taskProgressState.generation + 1,
  };
  resetPythonOutputProcessing();
  const section = progressElement('progress-section');
  if (section) section.removeAttribute('data-outcome');
  setElementText('progress-title', cutOneLine(title || '任务进行中'));
  setElementText('progress-percent', '进行中');
  const fill = progressElement('progress-fill');
  if (fill) fill.className = 'progress-fill';
  setProgressIndeterminate(true);
  const track = fill ? fill.parentElement : null;
  if (track) track.setAttribute('aria-busy', 'true');
  setElementText('progress-detail', base);
  setElementText('progress-elapsed', progressElapsedText(now - kept));
  // Shown with its texts, at the height it will keep.
  if (section) keepFormInPlace(section, () => { section.hidden = false; });
  taskProgressState.heartbeat = setInterval(progressHeartbeat, PROGRESS_HEARTBEAT_MS);
  setRunningTaskProgress(0, 0, base);
  renderTaskStatusOrb();
  setLogCollapsed(false);
}

function progressCount(value) {
  const number = Number(value);
  return Number.isFinite(number) && number > 0 ? number : 0;
}

function updateProgress(done, total, detail) {
  const current = progressCount(done);
  const all = progressCount(total);
  const text = detail === undefined || detail === null ? '' : String(detail);
  if (!progressInFlight()) startProgress('任务进行中', text || undefined);
  if (text) taskProgressState.baseDetail = text;
  const fill = progressElement('progress-fill');
  const track = fill ? fill.parentElement : null;
  let shownDetail;
  if (all === 0) {
    setProgressIndeterminate(true);
    setElementText('progress-percent', '进行中');
    if (text) setElementText('progress-detail', text);
    shownDetail = text || taskProgressState.baseDetail || '任务进行中';
    setRunningTaskProgress(current, 0, shownDetail);
  } else {
    taskProgressState.realTotal = true;
    const percent = Math.round(Math.min(1, current / all) * 100);
    if (fill) {
      fill.classList.remove('indeterminate');
      fill.style.width = `${percent}%`;
    }
    if (track) track.setAttribute('aria-valuenow', String(percent));
    setElementText('progress-percent', `${percent}%`);
    shownDetail = text || `已处理 ${current}/${all}`;
    setElementText('progress-detail', shownDetail);
    setRunningTaskProgress(current, all, shownDetail);
  }
  setElementText('progress-elapsed', progressElapsedText(Date.now() - taskProgressState.startedAt));
  queueProgressSideDraw(current, all, shownDetail);
}

// A script may report progress on every line it prints. The orb (which measures itself to stay
// inside the window) and the reader's live banner follow the newest progress once a frame.
const progressSideDraw = { frame: 0, current: 0, total: 0, detail: '' };

function queueProgressSideDraw(current, total, detail) {
  Object.assign(progressSideDraw, { current, total, detail });
  if (progressSideDraw.frame) return;
  const request = globalThis.requestAnimationFrame;
  progressSideDraw.frame = typeof request === 'function' ? request(drawProgressSides) : setTimeout(drawProgressSides, 16);
}

function drawProgressSides() {
  progressSideDraw.frame = 0;
  renderTaskStatusOrb();
  const dock = globalThis.MorvekMarkdownDock;
  if (dock && typeof dock.updateLiveStatus === 'function') {
    dock.updateLiveStatus(progressSideDraw.current, progressSideDraw.total, progressSideDraw.detail);
  }
}

function finishProgress(outcome, detail) {
  let status = outcome;
  if (outcome === true) status = 'completed';
  else if (outcome === false) status = 'failed';
  status = String(status || 'failed');
  const [label, fallback] = PROGRESS_OUTCOMES[status] || PROGRESS_OUTCOMES.failed;
  const style = PROGRESS_OUTCOMES[status] ? status : 'failed';
  stopProgressHeartbeat();
  taskProgressState.finished = true;
  const fill = progressElement('progress-fill');
  const track = fill ? fill.parentElement : null;
  if (fill) {
    fill.className = `progress-fill is-${style}`;
    fill.style.width = '100%';
  }
  if (track) {
    if (status === 'completed') track.setAttribute('aria-valuenow', '100');
    else track.removeAttribute('aria-valuenow');
    track.setAttribute('aria-busy', 'false');
  }
  const section = progressElement('progress-section');
  if (section) section.setAttribute('data-outcome', style);
  setElementText('progress-percent', label);
  setElementText('progress-detail', detail || fallback);
  if (taskProgressState.startedAt) {
    setElementText('progress-elapsed', progressElapsedText(Date.now() - taskProgressState.startedAt));
  }
  const generation = taskProgressState.generation;
  // The form below moves up as the section hides: never under a press the user holds, as
  // when the next click follows the end of a run.
  setTimeout(() => afterPointerRelease(document, () => {
    if (taskProgressState.generation !== generation) return;
    taskProgressState.visible = false;
    if (section) keepFormInPlace(section, () => { section.hidden = true; });
  }), PROGRESS_HIDE_DELAY_MS);
  renderTaskStatusOrb();
}

// ---- Stop ---------------------------------------------------------------------------------

async function handleStop() {
  let answer;
  try {
    answer = await globalThis.electronAPI.stopPythonProcess();
  } catch (error) {
    answer = { success: false, error: formatError(error) };
  }
  if (!answer || !answer.success) {
    writeLog((answer && answer.error) || '停止任务失败', 'error');
    return answer;
  }
  const record = activeHistoryTask;
  if (record) {
    try {
      await record.pendingSave;
    } catch (_) { /* the save logs its own failure */ }
    record.stopRequested = true;
    record.stopRequestedAt = new Date().toISOString();
    if (activeHistoryTask === record && record.status === 'running') {
      record.status = 'stopping';
      record.error = '';
      record.pendingSave = saveTaskHistory();
      await record.pendingSave;
      renderTaskHistory();
      renderTaskStatusOrb();
    }
  }
  startProgress('正在停止任务', '已发送停止请求，等待当前进程退出...',
    { startedAt: progressInFlight() ? taskProgressState.startedAt : undefined });
  writeLog('已发送停止请求', 'info');
  return answer;
}

// ---- The host's task state ----------------------------------------------------------------

function normalizedProcessState(state) {
  const given = state && typeof state === 'object' ? state : {};
  const text = (value) => (value === undefined || value === null ? '' : String(value));
  return {
    running: given.running === true,
    stopping: given.stopping === true,
    providerId: text(given.providerId),
    taskId: text(given.taskId),
    startedAt: text(given.startedAt),
    lastStatus: text(given.lastStatus),
  };
}

function initializePythonProcessStateSync() {
  const api = globalThis.electronAPI;
  if (!api) {
    pythonProcessStateReady = Promise.resolve();
    return pythonProcessStateReady;
  }
  if (typeof api.onPythonProcessState === 'function') api.onPythonProcessState(applyPythonProcessState);
  pythonProcessStateReady = Promise.resolve()
    .then(() => api.getPythonProcessState())
    .then(applyPythonProcessState, (error) => {
      writeDetailedLog('python-process-state', 'error', `读取主进程任务状态失败：${formatError(error)}`);
    });
  return pythonProcessStateReady;
}

async function finishAdoptedRun(state, previous) {
  const taskId = state.taskId || previous.taskId;
  const stopped = state.lastStatus === 'stopped';
  const list = Array.isArray(taskHistory) ? taskHistory : [];
  const record = list.find((task) => task.id === taskId && (task.status === 'running' || task.status === 'stopping'));
  if (record) {
    record.status = stopped ? 'stopped' : 'interrupted';
    record.error = stopped ? '' : ADOPTED_RUN_INTERRUPTED_ERROR;
    record.finishedAt = new Date().toISOString();
    record.elapsedMs = Math.max(0, Date.parse(record.finishedAt) - (Date.parse(record.startedAt) || Date.now()));
    if (activeHistoryTask === record) activeHistoryTask = null;
    latestFinishedHistoryTask = record;
    const saved = await writeTaskHistory();
    if (!saved.success) writeLog(`保存恢复任务状态失败：${saved.error}`, 'error');
    renderTaskHistory();
    announceTaskOutcome(record);
  }
  taskCommandOwner = null;
  setRunning(false, state.providerId || previous.providerId);
  if (stopped) finishProgress('stopped', '后台任务已停止');
  else finishProgress('attention', '后台任务已结束，请检查输出或在任务中心继续');
}

function applyPythonProcessState(state) {
  const previous = mainPythonProcessState;
  mainPythonProcessState = normalizedProcessState(state);
  const current = mainPythonProcessState;
  if (current.running) {
    if (taskCommandOwner) return undefined;
    taskCommandOwner = { kind: 'adopted', taskId: current.taskId };
    setRunning(true, current.providerId || currentTool);
    if (current.stopping) startProgress('正在停止已恢复的任务', '已发送停止请求，等待后台进程退出...');
    else startProgress('任务仍在后台运行', '界面曾重新加载，已恢复导航锁和全局停止按钮。');
    writeLog('检测到主进程中仍在运行的任务，已恢复运行状态。', 'warn');
    return undefined;
  }
  if (!taskCommandOwner || taskCommandOwner.kind !== 'adopted') return undefined;
  return finishAdoptedRun(current, previous);
}
