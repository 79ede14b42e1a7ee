// The task centre: the history list of the task records with search, filters and paging, and
// the task centre page. The records, their file and their loading and saving are the task-history
// store's (task_record_store.js); what a record's buttons do lives in task_actions.js.
'use strict';

const TASK_HISTORY_PAGE_SIZE = 20;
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

// ---- Filters and paging state -------------------------------------------------------------

let taskHistoryFilters = { query: '', status: '', providerId: '' };
let taskHistoryVisibleLimit = TASK_HISTORY_PAGE_SIZE;
let taskHistoryProviderOptionsKey = '';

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
  const lines = globalThis.MorvekTaskReport.collectFailureDiagnostics(source, limit) || [];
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
  if (selection.hasMore) workOutNextTaskHistoryPage();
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
  workOutNextTaskHistoryPage();
}

function workOutNextTaskHistoryPage() {
  const next = globalThis.MorvekTaskHistory.selectVisibleTasks(taskHistory, taskHistoryFilters, {
    limit: taskHistoryVisibleLimit + TASK_HISTORY_PAGE_SIZE,
    getStatus: taskDisplayStatus,
  });
  workOutTaskReportsAhead(next.tasks.slice(taskHistoryVisibleLimit));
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
