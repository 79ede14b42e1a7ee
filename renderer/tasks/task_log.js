// The page's two logs and the log panel: a user log of short classified lines and a detailed
// log of everything, for reports to the developers. Every part of the page writes through
// `log`, `appendUserLog` and `appendDetailedLog`. Nothing of the logs reaches the disk except
// the copy a finished task keeps in its history record.
'use strict';

const TASK_LOG_MAX_ENTRIES = 10000;
const TASK_LOG_RENDER_STEP = 400;
const TASK_LOG_PREVIEW_CHARS = 640;
const TASK_LOG_VIEW_STORAGE_KEY = 'morvek-log-view';
const TASK_LOG_VIEW_TITLES = Object.freeze({ user: '用户日志', detail: '详细日志' });
const TASK_LOG_TYPES = Object.freeze(['info', 'success', 'warn', 'error']);
const TASK_LOG_DUMP_HINT = '任务明细已记录到详细日志；需要反馈问题时请点击“提交错误报告给开发者”。';
const TASK_LOG_RESOURCE_RECOVERY = 'export-resource-recovery';

// The logs live as long as the page; the panel draws the newest `renderCount` entries of the
// shown view. A script can print thousands of lines a second, so new entries are not drawn one
// by one: `pending` counts those of the shown view not drawn yet, and one animation frame
// (`frame`) draws them together; `drawn` counts the rows in the panel, so that the rows beyond
// the render count are found without a query of the document. The panel is drawn at most once
// every `TASK_LOG_DRAW_EVERY_MS` (`redrawn` is when it last was; `wait` the timer that holds the
// next frame back until then): each drawing lays out and repaints the panel, and in the window a
// press is answered only after the frames ahead of it, so a run printing steadily kept every
// frame busy and presses waiting. A frame that brings `TASK_LOG_REFILL_ROWS` entries or more
// writes the newest entries into the rows already drawn instead of appending that many.
const TASK_LOG_REFILL_ROWS = 100;
const TASK_LOG_DRAW_EVERY_MS = 250;
const taskLogState = {
  user: [],
  detail: [],
  renderCount: TASK_LOG_RENDER_STEP,
  view: '',
  diagnosticsInstalled: false,
  pending: 0,
  frame: 0,
  drawn: 0,
  redrawn: 0,
  wait: 0,
};

// ---- Entries ------------------------------------------------------------------------------

function taskLogMessageText(message) {
  if (typeof message === 'string') return message;
  if (message === undefined || message === null) return '';
  if (message instanceof Error) return `${message.name || 'Error'}: ${message.message}`;
  try {
    const json = JSON.stringify(message, null, 2);
    return json === undefined ? String(message) : json;
  } catch (_) {
    return String(message);
  }
}

function taskLogType(type) {
  const text = String(type || '').toLowerCase();
  if (text === 'warning') return 'warn';
  return TASK_LOG_TYPES.includes(text) ? text : 'info';
}

// Secrets are masked once, on the way in: a message with the masker of the stored copies (a flag
// and its value, a printed argument list, the header shapes), its data with the error
// protocol's, so that no view, copy or stored task log holds them in the clear and no redraw
// masks again.
function taskLogMaskedData(data) {
  return globalThis.MorvekErrorProtocol.maskDetails(data);
}

function taskLogPush(list, entry) {
  list.push(entry);
  // The oldest goes by shift: engines drop an array's first element without moving the rest,
  // where a splice moved all ten thousand entries at every push into a full log.
  while (list.length > TASK_LOG_MAX_ENTRIES) list.shift();
}

function taskLogRunningTask() {
  const task = activeHistoryTask;
  return task && typeof task === 'object' ? task : null;
}

function appendUserLog(message, type = 'info', presentation = '') {
  const entry = {
    time: new Date().toISOString(),
    type: taskLogType(type),
    message: maskSensitiveText(taskLogMessageText(message)),
    presentation: presentation === TASK_LOG_RESOURCE_RECOVERY ? TASK_LOG_RESOURCE_RECOVERY : '',
  };
  taskLogPush(taskLogState.user, entry);
  if (taskLogCurrentView() === 'user') taskLogQueueDraw();
  return entry;
}

function appendDetailedLog(source, type = 'info', message = '', meta = {}) {
  const details = meta && typeof meta === 'object' ? meta : {};
  const data = details.data === undefined ? null : details.data;
  let errorInfo = null;
  if (details.errorInfo && typeof details.errorInfo === 'object') errorInfo = details.errorInfo;
  else if (data && typeof data === 'object' && data.errorInfo && typeof data.errorInfo === 'object') errorInfo = data.errorInfo;
  const entry = {
    time: new Date().toISOString(),
    source: String(source === undefined || source === null ? '' : source),
    type: taskLogType(type),
    message: maskSensitiveText(taskLogMessageText(message)),
    event: details.event ? String(details.event) : '',
    provider: details.provider ? String(details.provider) : '',
    errorInfo: errorInfo ? taskLogMaskedData(errorInfo) : null,
    data: data === null ? null : taskLogMaskedData(data),
  };
  taskLogPush(taskLogState.detail, entry);
  const task = taskLogRunningTask();
  if (task) {
    if (!Array.isArray(task.logs)) task.logs = [];
    taskLogPush(task.logs, entry);
  }
  if (taskLogCurrentView() === 'detail') taskLogQueueDraw();
  return entry;
}

const TASK_LOG_DUMP_LINE = /^(?:["{}[\],]|[A-Za-z0-9_]+\s*[:=])/;

function taskLogLooksLikeDump(text) {
  const trimmed = String(text || '').trim();
  if ((trimmed.startsWith('{') && trimmed.endsWith('}')) || (trimmed.startsWith('[') && trimmed.endsWith(']'))) return true;
  const lines = trimmed.split('\n').map((line) => line.trim()).filter((line) => line !== '');
  if (lines.length < 3) return false;
  const structured = lines.filter((line) => TASK_LOG_DUMP_LINE.test(line)).length;
  return structured / lines.length > 0.6;
}

function log(message, type = 'info', options = {}) {
  const opts = options && typeof options === 'object' ? options : {};
  const kind = taskLogType(type);
  const text = taskLogMessageText(message);
  appendDetailedLog(opts.source || 'ui', kind, text);
  if (taskLogLooksLikeDump(text) && !opts.forceDisplay) {
    appendUserLog(TASK_LOG_DUMP_HINT, kind === 'error' ? 'error' : 'info');
    return;
  }
  if (kind === 'error' && opts.classify !== false) appendUserLog(formatUserError(message), kind);
  else appendUserLog(text, kind);
}

function compactDiagnostic(value, limit = 420) {
  const text = taskLogMessageText(value).replace(/\s+/g, ' ').trim();
  return text.length > limit ? `${text.slice(0, limit)}...` : text;
}

// ---- Panel --------------------------------------------------------------------------------

function taskLogStoredView() {
  let stored = null;
  try {
    stored = globalThis.localStorage.getItem(TASK_LOG_VIEW_STORAGE_KEY);
  } catch (_) {
    stored = null;
  }
  return stored === 'detail' ? 'detail' : 'user';
}

function taskLogCurrentView() {
  if (!taskLogState.view) taskLogState.view = taskLogStoredView();
  return taskLogState.view;
}

function taskLogEntriesOf(view) {
  return view === 'detail' ? taskLogState.detail : taskLogState.user;
}

function taskLogElement(id) {
  return typeof document === 'undefined' ? null : document.getElementById(id);
}

// Formatting a local time builds a date formatter each time, which costs more than drawing the
// entry; entries of one second share their text, so a redraw of 400 rows or a report of 20,000
// entries formats each second once.
const TASK_LOG_TIME_CACHE_LIMIT = 1024;
const taskLogTimeTexts = new Map();

function taskLogTime(time) {
  const format = globalThis.MorvekTime && globalThis.MorvekTime.formatLocalDateTime;
  if (typeof format !== 'function') return String(time);
  const instant = time instanceof Date ? time.getTime() : Date.parse(String(time));
  if (!Number.isFinite(instant)) return format(time);
  const second = Math.floor(instant / 1000);
  let text = taskLogTimeTexts.get(second);
  if (text === undefined) {
    if (taskLogTimeTexts.size >= TASK_LOG_TIME_CACHE_LIMIT) taskLogTimeTexts.clear();
    text = format(time);
    taskLogTimeTexts.set(second, text);
  }
  return text;
}

function taskLogIsWebAddress(text) {
  if (/[\s<>"'`]/.test(text)) return false;
  try {
    const url = new URL(text);
    return (url.protocol === 'http:' || url.protocol === 'https:') && Boolean(url.hostname);
  } catch (_) {
    return false;
  }
}

const TASK_LOG_MARKDOWN_LINK = /\[((?:\\.|[^\]\\\n])*)\]\((https?:\/\/[^\s)<>"'`]+)\)/;
const TASK_LOG_BARE_ADDRESS = /https?:\/\/[^\s<>"'`，。；;（）(){}[\]]+/;

// Only web addresses become links; every other character stays text.
function taskLogAppendLinkedText(parent, text) {
  let rest = text;
  while (rest) {
    const markdown = TASK_LOG_MARKDOWN_LINK.exec(rest);
    const bare = TASK_LOG_BARE_ADDRESS.exec(rest);
    const next = markdown && (!bare || markdown.index <= bare.index) ? markdown : bare;
    if (!next) break;
    const address = next === markdown ? markdown[2] : bare[0];
    const label = next === markdown ? markdown[1].replace(/\\([\\[\]])/g, '$1') : bare[0];
    if (next.index > 0) parent.appendChild(document.createTextNode(rest.slice(0, next.index)));
    if (taskLogIsWebAddress(address)) {
      const link = document.createElement('a');
      link.href = address;
      link.textContent = label || address;
      link.setAttribute('data-external-link', '');
      link.rel = 'noreferrer noopener';
      link.addEventListener('click', (event) => {
        event.preventDefault();
        openExternalAddress(address);
      });
      parent.appendChild(link);
    } else {
      parent.appendChild(document.createTextNode(next[0]));
    }
    rest = rest.slice(next.index + next[0].length);
  }
  if (rest) parent.appendChild(document.createTextNode(rest));
}

function taskLogEntryMeta(entry, view) {
  let meta = `[${taskLogTime(entry.time)}] `;
  if (view === 'detail') {
    if (entry.source) meta += `[${entry.source}] `;
    if (entry.event) meta += `[${entry.event}] `;
  }
  return meta;
}

function taskLogEntryNode(entry, view) {
  const line = document.createElement('div');
  line.className = `log-entry log-${entry.type}`;
  const prefix = document.createElement('span');
  prefix.className = 'log-entry-meta';
  prefix.textContent = taskLogEntryMeta(entry, view);
  line.appendChild(prefix);
  const body = document.createElement('span');
  body.className = 'log-entry-message';
  const message = entry.message;
  const long = message.length > TASK_LOG_PREVIEW_CHARS;
  const shown = long ? `${message.slice(0, TASK_LOG_PREVIEW_CHARS)}…` : message;
  if (entry.presentation === TASK_LOG_RESOURCE_RECOVERY) taskLogAppendLinkedText(body, shown);
  else body.textContent = shown;
  line.appendChild(body);
  if (long) {
    const folded = document.createElement('details');
    folded.className = 'log-entry-full';
    const summary = document.createElement('summary');
    summary.textContent = `查看完整内容（${message.length} 字）`;
    const full = document.createElement('pre');
    full.textContent = message;
    folded.append(summary, full);
    line.appendChild(folded);
  }
  return line;
}

function taskLogUpdatePaging(content, entries) {
  const omitted = Math.max(0, entries.length - taskLogState.renderCount);
  let notice = content.querySelector('.log-entry-omitted');
  if (omitted > 0) {
    if (!notice) {
      notice = document.createElement('div');
      notice.className = 'log-entry-omitted';
      content.insertBefore(notice, content.firstChild);
    }
    const loaded = Math.min(taskLogState.renderCount, entries.length);
    notice.textContent = `为保持界面流畅，当前已加载最近 ${loaded} 条日志；可点击“加载更早”继续查看。`;
  } else if (notice) {
    notice.remove();
  }
  const button = taskLogElement('btn-load-earlier-log');
  if (button) {
    button.hidden = omitted === 0;
    button.textContent = omitted > 0 ? `加载更早（${Math.min(TASK_LOG_RENDER_STEP, omitted)} 条）` : '加载更早';
  }
}

function taskLogUpdateViewLabels(view) {
  const title = taskLogElement('log-title');
  if (title) title.textContent = TASK_LOG_VIEW_TITLES[view];
  const toggle = taskLogElement('btn-settings');
  if (toggle) {
    toggle.textContent = TASK_LOG_VIEW_TITLES[view === 'detail' ? 'user' : 'detail'];
    toggle.setAttribute('aria-pressed', view === 'detail' ? 'true' : 'false');
  }
  const content = taskLogElement('log-content');
  if (content) {
    content.setAttribute('data-log-view', view);
    content.setAttribute('aria-label', TASK_LOG_VIEW_TITLES[view]);
  }
}

function taskLogCancelDraw() {
  if (taskLogState.frame) {
    const cancel = globalThis.cancelAnimationFrame;
    if (typeof cancel === 'function') cancel(taskLogState.frame);
    else clearTimeout(taskLogState.frame);
  }
  if (taskLogState.wait) clearTimeout(taskLogState.wait);
  taskLogState.frame = 0;
  taskLogState.wait = 0;
  taskLogState.pending = 0;
}

// Rows that overflow the panel hold it at its largest height with its layout and painting
// kept inside it (`is-full`, the same look): rows coming and going then lay out and repaint the
// panel alone, not the page around it, whose height followed the panel's. Below that the panel
// grows with its rows; a whole redraw, which may bring fewer, measures again. A drawing of at
// least `TASK_LOG_ROWS_OVERFLOWING` rows (one line is 23 px of the 292 px inside the panel)
// overflows it whatever they hold: the panel is held before they come, so that the first
// drawing of a fast run lays out its hundreds of rows inside the panel too.
const TASK_LOG_ROWS_OVERFLOWING = 16;

function taskLogFitPanel(content, fresh, rows = 0) {
  const full = content.classList.contains('is-full');
  if (rows >= TASK_LOG_ROWS_OVERFLOWING) {
    if (!full) content.classList.add('is-full');
    return;
  }
  if (fresh && full) content.classList.remove('is-full');
  else if (full) return;
  if (content.scrollHeight > content.clientHeight) content.classList.add('is-full');
}

function renderLogPanel(options = {}) {
  taskLogCancelDraw();
  const content = taskLogElement('log-content');
  const view = taskLogCurrentView();
  taskLogUpdateViewLabels(view);
  if (!content) return;
  const entries = taskLogEntriesOf(view);
  const shown = entries.slice(Math.max(0, entries.length - taskLogState.renderCount));
  const fragment = document.createDocumentFragment();
  for (const entry of shown) fragment.appendChild(taskLogEntryNode(entry, view));
  if (shown.length >= TASK_LOG_ROWS_OVERFLOWING) taskLogFitPanel(content, true, shown.length);
  content.replaceChildren(fragment);
  taskLogState.drawn = shown.length;
  taskLogUpdatePaging(content, entries);
  taskLogFitPanel(content, true, shown.length);
  if (options && options.scrollToTop) content.scrollTop = 0;
  else content.scrollTop = content.scrollHeight;
}

function taskLogRequestFrame() {
  const request = globalThis.requestAnimationFrame;
  taskLogState.frame = typeof request === 'function' ? request(taskLogDrawPending) : setTimeout(taskLogDrawPending, 16);
}

function taskLogQueueDraw() {
  // The count never needs to pass what a log holds: more is drawn as a whole redraw anyway.
  taskLogState.pending = Math.min(taskLogState.pending + 1, TASK_LOG_MAX_ENTRIES);
  if (taskLogState.frame || taskLogState.wait) return;
  const wait = taskLogState.redrawn + TASK_LOG_DRAW_EVERY_MS - taskLogNow();
  if (wait <= 0) {
    taskLogRequestFrame();
    return;
  }
  taskLogState.wait = setTimeout(() => {
    taskLogState.wait = 0;
    taskLogRequestFrame();
  }, wait);
}

function taskLogNow() {
  return globalThis.performance && typeof performance.now === 'function' ? performance.now() : Date.now();
}

// A plain row keeps its element and its two spans and takes the entry's texts; a row that
// shows more (a folded full text, links) is drawn anew.
function taskLogRewriteRow(row, entry, view) {
  const body = row.lastElementChild;
  if (row.childElementCount !== 2 || body.firstElementChild || entry.message.length > TASK_LOG_PREVIEW_CHARS ||
    entry.presentation === TASK_LOG_RESOURCE_RECOVERY) {
    row.replaceWith(taskLogEntryNode(entry, view));
    return;
  }
  const kind = `log-entry log-${entry.type}`;
  if (row.className !== kind) row.className = kind;
  row.firstElementChild.textContent = taskLogEntryMeta(entry, view);
  body.textContent = entry.message;
}

// The newest entries written into the rows already drawn, oldest row first: a few times
// cheaper than building hundreds of rows anew.
function taskLogRefill(content, entries, view, limit) {
  taskLogFitPanel(content, false, limit);
  const first = content.firstElementChild;
  let row = first && first.classList.contains('log-entry-omitted') ? first.nextElementSibling : first;
  let index = entries.length - limit;
  for (; row && index < entries.length; index += 1) {
    const next = row.nextElementSibling;
    taskLogRewriteRow(row, entries[index], view);
    row = next;
  }
  const fragment = document.createDocumentFragment();
  for (; index < entries.length; index += 1) fragment.appendChild(taskLogEntryNode(entries[index], view));
  content.appendChild(fragment);
  while (row) {
    const next = row.nextElementSibling;
    row.remove();
    row = next;
  }
  taskLogState.drawn = limit;
  taskLogUpdatePaging(content, entries);
  taskLogFitPanel(content, false);
  content.scrollTop = content.scrollHeight;
}

// Appends the entries that arrived since the last frame and drops the oldest rows beyond the
// render count; the only layout read is the one scroll to the end, once a frame.
function taskLogDrawPending() {
  const count = taskLogState.pending;
  taskLogState.frame = 0;
  taskLogState.pending = 0;
  const content = taskLogElement('log-content');
  if (!content || count === 0) return;
  const view = taskLogCurrentView();
  const entries = taskLogEntriesOf(view);
  const limit = Math.min(taskLogState.renderCount, entries.length);
  taskLogState.redrawn = taskLogNow();
  if (count >= Math.min(limit, TASK_LOG_REFILL_ROWS)) {
    taskLogRefill(content, entries, view, limit);
    return;
  }
  const fragment = document.createDocumentFragment();
  for (const entry of entries.slice(entries.length - count)) fragment.appendChild(taskLogEntryNode(entry, view));
  taskLogFitPanel(content, false, Math.min(limit, taskLogState.drawn + count));
  content.appendChild(fragment);
  taskLogState.drawn += count;
  const notice = content.firstElementChild && content.firstElementChild.classList.contains('log-entry-omitted')
    ? content.firstElementChild : null;
  while (taskLogState.drawn > limit) {
    const oldest = notice ? notice.nextElementSibling : content.firstElementChild;
    if (!oldest) break;
    oldest.remove();
    taskLogState.drawn -= 1;
  }
  taskLogUpdatePaging(content, entries);
  taskLogFitPanel(content, false);
  content.scrollTop = content.scrollHeight;
}

function setLogCollapsed(collapsed) {
  const section = taskLogElement('log-section');
  const flag = Boolean(collapsed);
  if (section) section.classList.toggle('is-collapsed', flag);
  const button = taskLogElement('btn-toggle-log');
  if (button) {
    button.textContent = flag ? '展开日志' : '收起日志';
    button.setAttribute('aria-expanded', flag ? 'false' : 'true');
  }
  const content = taskLogElement('log-content');
  if (content && !flag) {
    // A folded panel has no height to measure: its rows are measured once it shows.
    taskLogFitPanel(content, false);
    content.scrollTop = content.scrollHeight;
  }
}

function toggleLogViewMode() {
  taskLogState.view = taskLogCurrentView() === 'detail' ? 'user' : 'detail';
  try {
    globalThis.localStorage.setItem(TASK_LOG_VIEW_STORAGE_KEY, taskLogState.view);
  } catch (_) {
    // The view still switches; it is only not remembered.
  }
  renderLogPanel();
}

function loadEarlierLogEntries() {
  const entries = taskLogEntriesOf(taskLogCurrentView());
  const raised = Math.min(taskLogState.renderCount + TASK_LOG_RENDER_STEP, entries.length);
  taskLogState.renderCount = Math.max(taskLogState.renderCount, raised);
  renderLogPanel({ scrollToTop: true });
}

function clearLog() {
  taskLogState.user = [];
  taskLogState.detail = [];
  taskLogState.renderCount = TASK_LOG_RENDER_STEP;
  resetPythonOutputProcessing();
  renderLogPanel();
}

// ---- Developer report ---------------------------------------------------------------------

function taskLogShownProvider(viewId) {
  const table = TOOLS;
  return table && typeof table === 'object' && viewId && Object.prototype.hasOwnProperty.call(table, viewId)
    ? table[viewId] : null;
}

function developerReportFeature(viewId) {
  const primary = primaryNavItem(viewId);
  if (primary) return primary.label;
  const provider = taskLogShownProvider(viewId);
  if (provider && provider.title) return String(provider.title);
  return viewId || '未知功能';
}

function developerReportPlugin(provider) {
  const pluginId = provider && (provider.pluginId || (provider.plugin && provider.plugin.id));
  if (!pluginId) return '主程序内置功能';
  const version = provider.pluginVersion || (provider.plugin && provider.plugin.version);
  return version ? `${pluginId} v${version}` : `${pluginId}（版本未知）`;
}

function developerReportData(data) {
  try {
    const json = JSON.stringify(maskSensitiveValue(data));
    if (json !== undefined) return json;
  } catch (error) {
    return JSON.stringify({ serializationError: error && error.message ? error.message : String(error), valueType: typeof data });
  }
  return JSON.stringify({ serializationError: '无法序列化', valueType: typeof data });
}

function developerReportDetailLine(entry) {
  let line = `[${taskLogTime(entry.time)}] [${entry.source}] [${entry.type}]`;
  if (entry.event) line += ` [${entry.event}]`;
  if (entry.provider) line += ` [provider:${entry.provider}]`;
  line += ` ${entry.message}`;
  const info = entry.errorInfo;
  if (info && info.code) {
    line += ` | errorCode=${info.code}`;
    if (info.correlationId) line += ` | correlationId=${info.correlationId}`;
  }
  if (entry.data !== null && entry.data !== undefined) line += ` | data=${developerReportData(entry.data)}`;
  return line;
}

async function developerReportPaths() {
  const known = appPaths;
  if (known && known.userData) return known;
  const api = globalThis.electronAPI;
  if (!api || typeof api.getAppPath !== 'function') return known || {};
  try {
    const answer = await api.getAppPath();
    return answer && typeof answer === 'object' ? answer : (known || {});
  } catch (_) {
    return known || {};
  }
}

function buildDeveloperReport(paths) {
  const viewId = String(currentTool || '');
  const provider = taskLogShownProvider(viewId);
  const nav = globalThis.navigator || {};
  const platform = (nav.userAgentData && nav.userAgentData.platform) || nav.platform || '';
  const lines = [
    '# 墨维克错误报告',
    `生成时间：${taskLogTime(new Date())}`,
    `当前功能：${developerReportFeature(viewId)}`,
    `当前工具 ID：${viewId || '-'}`,
    `Morvek 版本：${(paths && paths.appVersion) || '未知'}`,
    `系统平台：${platform || '-'}`,
    `浏览器内核：${nav.userAgent || '-'}`,
    `当前插件：${developerReportPlugin(provider)}`,
  ];
  if (paths && (paths.userData || paths.dataRoot)) lines.push(`应用数据目录：${paths.userData || paths.dataRoot}`);
  if (paths && paths.projectRoot) lines.push(`项目目录：${paths.projectRoot}`);
  lines.push('## 用户日志');
  if (taskLogState.user.length === 0) lines.push('暂无用户日志');
  for (const entry of taskLogState.user) lines.push(`[${taskLogTime(entry.time)}] [${entry.type}] ${entry.message}`);
  lines.push('## 详细日志');
  if (taskLogState.detail.length === 0) lines.push('暂无详细日志');
  for (const entry of taskLogState.detail) lines.push(developerReportDetailLine(entry));
  lines.push('## 说明');
  lines.push('请把这份内容发给开发者，并补充你正在导入/导出的目标平台、入口链接类型以及点击了哪个按钮。');
  return lines.join('\n').split('\n').filter((line) => line.trim() !== '').join('\n');
}

// A failure is logged here, where its text is known; the answer tells the caller whether the
// report reached the clipboard.
async function copyDeveloperReport() {
  try {
    const paths = await developerReportPaths();
    const report = maskSensitiveText(buildDeveloperReport(paths));
    const api = globalThis.electronAPI;
    if (!api || typeof api.copyText !== 'function') throw new Error('剪贴板不可用');
    const answer = await api.copyText(report);
    if (answer && typeof answer === 'object' && answer.success === false) throw new Error(answer.error || '写入剪贴板失败');
    log('已复制错误报告。你可以直接粘贴给开发者，敏感字段已自动脱敏。', 'success');
    return true;
  } catch (error) {
    const text = error && error.message ? error.message : taskLogMessageText(error);
    log(`复制错误报告失败：${text}`, 'error');
    return false;
  }
}

// ---- Diagnostics after a run --------------------------------------------------------------

function recordPythonResultDiagnostics(script, result) {
  if (!result || typeof result !== 'object' || isStoppedResult(result)) return;
  const source = script ? `diagnostic:${script}` : 'diagnostic';
  if (result.success === false && result.error) {
    appendDetailedLog(source, 'error', `脚本执行失败：${compactDiagnostic(result.error, 1200)}`);
  }
  const reports = globalThis.MorvekTaskReport;
  const lines = reports ? reports.collectFailureDiagnostics(result.data) : [];
  if (!lines.length) return;
  appendDetailedLog(source, 'error', `脚本返回失败详情摘要：\n${lines.map((line) => `- ${line}`).join('\n')}`);
  appendUserLog('详细失败原因已写入“详细日志”和任务报告，可点击“提交错误报告给开发者”复制。', 'error');
}

function recoveryIsExportAction(action) {
  if (action && typeof action === 'object') {
    return String(action.kind || '').toLowerCase() === 'export' || action.actionName === '导出';
  }
  const text = String(action === undefined || action === null ? '' : action);
  return text.toLowerCase() === 'export' || text === '导出';
}

function recoveryCount(value) {
  const number = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(number) && number > 0 ? number : 0;
}

function recoveryCompletionRate(stats) {
  const s = stats && typeof stats === 'object' ? stats : {};
  const n = (key) => recoveryCount(s[key]);
  const resourceTotal = n('imageSuccess') + n('attachmentSuccess') + n('imageFailed') + n('attachmentFailed');
  if (resourceTotal > 0) return (n('imageSuccess') + n('attachmentSuccess')) / resourceTotal;
  const completed = Math.max(n('success'), n('exported'), n('imported'), n('created') + n('updated'), n('skipped'));
  const total = Math.max(n('total'), completed + n('failed'));
  return total > 0 ? completed / total : 0;
}

function recoveryField(item, keys) {
  for (const key of keys) {
    const value = item[key];
    if (value === undefined || value === null) continue;
    const text = (typeof value === 'string' ? value : JSON.stringify(value)).replace(/\s+/g, ' ').trim();
    if (text) return text;
  }
  return '';
}

function recoveryLinkable(url) {
  return /^https?:\/\//i.test(url) && !/[\s<>"'`]/.test(url);
}

function recoveryLine(item, index) {
  const reports = globalThis.MorvekTaskReport;
  const page = recoveryField(item, ['document', 'documentTitle', 'page', 'relativePath', 'path', 'title', 'docId', 'nodeId'])
    || '未返回页面信息';
  let resource = recoveryField(item, ['url', 'href', 'src', 'source', 'target', 'file', 'resource']) || '未返回资源链接';
  const reason = recoveryField(item, ['error', 'reason', 'message', 'code']);
  const documentId = recoveryField(item, ['documentId', 'docGuid', 'docId', 'nodeId']);
  const link = reports ? reports.resourcePageLink(item) : { url: '', kind: '', label: '' };
  let pageText = page;
  let platform = '';
  if (link.url && recoveryLinkable(link.url)) {
    if (link.kind === 'platform_entry') {
      platform = `；平台：[${link.label || '打开平台'}](${link.url})`;
      if (documentId) platform += `（文档 ID：${documentId}；可在任务中心展开失败项后点击“定位到为知笔记”）`;
    } else {
      pageText = `[${page.replace(/[\\[\]]/g, '\\$&')}](${link.url})`;
    }
  }
  if (/^https?:\/\//i.test(resource)) resource = `[打开资源](${resource})`;
  return `${index}. 页面：${pageText}${platform}；资源：${resource}${reason ? `；原因：${reason}` : ''}`;
}

function appendExportResourceRecoveryLog(outcome, action, report, retryingFailures = false) {
  if (!recoveryIsExportAction(action) || outcome !== 'partial' || !report || typeof report !== 'object') return false;
  const failures = Array.isArray(report.resourceFailures) ? report.resourceFailures : [];
  if (failures.length === 0) return false;
  const stats = report.stats && typeof report.stats === 'object' ? report.stats : {};
  const documentFailures = Array.isArray(report.documentFailures) ? report.documentFailures : [];
  const resourceOnly = documentFailures.length === 0 && !(recoveryCount(stats.failed) > 0);
  const highCompletion = resourceOnly && recoveryCompletionRate(stats) >= 0.9;
  let headline;
  if (retryingFailures) headline = `重试后仍有 ${failures.length} 个资源未导出，请确认资源本身是否不可导出：`;
  else if (highCompletion) headline = '由于网络波动或资源不存在，部分资源未导出；如影响阅读效果，可以点击“重试失败项”再次尝试。';
  else headline = `本次导出有 ${failures.length} 个资源未导出，以下是失败资源明细：`;
  const lines = [headline];
  if (highCompletion || retryingFailures) lines.push('失败资源明细：');
  failures.forEach((item, index) => lines.push(recoveryLine(item && typeof item === 'object' ? item : {}, index + 1)));
  appendUserLog(lines.join('\n'), 'warn', TASK_LOG_RESOURCE_RECOVERY);
  return true;
}

// ---- Page diagnostics ---------------------------------------------------------------------

function initializeRendererDiagnostics() {
  if (taskLogState.diagnosticsInstalled || typeof window === 'undefined') return;
  taskLogState.diagnosticsInstalled = true;
  window.addEventListener('error', (event) => {
    const error = event && event.error;
    appendDetailedLog('renderer', 'error', '前端发生未处理异常', {
      event: 'renderer.unhandled-error',
      data: {
        message: String((event && event.message) || (error && error.message) || ''),
        source: String((event && event.filename) || ''),
        line: Number((event && event.lineno) || 0),
        column: Number((event && event.colno) || 0),
        stack: String((error && error.stack) || ''),
      },
    });
  });
  window.addEventListener('unhandledrejection', (event) => {
    const reason = event ? event.reason : undefined;
    appendDetailedLog('renderer', 'error', '前端 Promise 发生未处理异常', {
      event: 'renderer.unhandled-rejection',
      data: {
        message: reason && reason.message ? String(reason.message) : taskLogMessageText(reason),
        stack: String((reason && reason.stack) || ''),
      },
    });
  });
}
