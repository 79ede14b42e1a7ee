// What the page shows of a task record: its report, summary, status and failure counts, all
// read through the task report module so that every view counts alike.
'use strict';

function taskSummaryModule() {
  return globalThis.MorvekTaskReport;
}

function taskSummaryRecord(value) {
  return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

// The raw result, the raw source the stored report kept and the stored report itself, later
// ones winning, counters merged the same way. The stored report's own `raw` is left out: its
// members are already part of the overlay, and walking them twice would count warnings twice.
// Its combined `failures` list is a derived view cut to 100 items, so the raw list stays.
// Drawing one record asks for its report a dozen times (status, summary, buttons, breakdown,
// failure details), and working a report out walks every failure it holds. Nothing changes a
// record while records are being drawn, so for that long each one's report is worked out once.
let taskReportsWhileDrawing = null;

function drawTaskRecords(records, draw) {
  if (taskReportsWhileDrawing) return records.map(draw).join('');
  taskReportsWhileDrawing = new WeakMap();
  try {
    return records.map(draw).join('');
  } finally {
    taskReportsWhileDrawing = null;
  }
}

// The reports of the records that "加载更多任务" will add are worked out while the list stands
// idle, one record a turn, so that the click only draws them. A record takes a new result,
// report or error as a whole value (task_record_store.js), never by changing the one it holds,
// so a report worked out ahead holds for as long as those values are the same ones.
const taskReportsAhead = new WeakMap();

function taskReportSources(record) {
  return [record.resultData, record.report, record.error, record.errorInfo, record.providerId, record.action];
}

function taskReportWorkedOutAhead(record) {
  const kept = taskReportsAhead.get(record);
  if (!kept) return null;
  const sources = taskReportSources(record);
  return kept.sources.every((value, index) => value === sources[index]) ? kept.report : null;
}

function workOutTaskReportsAhead(records) {
  const waiting = records.filter((record) => record && typeof record === 'object' && !taskReportWorkedOutAhead(record));
  const step = () => {
    const record = waiting.shift();
    if (!record) return;
    if (!taskReportWorkedOutAhead(record)) {
      taskReportsAhead.set(record, { sources: taskReportSources(record), report: workOutTaskReport(record) });
    }
    if (waiting.length > 0) setTimeout(step, 0);
  };
  if (waiting.length > 0) setTimeout(step, 0);
}

function normalizedTaskReport(record) {
  if (!record || typeof record !== 'object') return workOutTaskReport(record);
  const drawing = taskReportsWhileDrawing;
  if (drawing && drawing.has(record)) return drawing.get(record);
  const report = taskReportWorkedOutAhead(record) || workOutTaskReport(record);
  if (drawing) drawing.set(record, report);
  return report;
}

function workOutTaskReport(record) {
  const task = taskSummaryRecord(record);
  const data = taskSummaryRecord(task.resultData);
  const report = taskSummaryRecord(task.report);
  const raw = taskSummaryRecord(report.raw);
  const reportMembers = { ...report };
  delete reportMembers.raw;
  delete reportMembers.failures;
  const source = { ...data, ...raw, ...reportMembers };
  source.stats = { ...taskSummaryRecord(data.stats), ...taskSummaryRecord(raw.stats), ...taskSummaryRecord(report.stats) };
  return taskSummaryModule().normalizeTaskReport(source, {
    errorText: task.error,
    errorInfo: task.errorInfo,
    provider: task.providerId,
    mode: task.action,
  });
}

function taskSummary(record) {
  return taskSummaryModule().summarizeStats(normalizedTaskReport(record).stats, taskSummaryRecord(record).error);
}

function taskDisplayStatus(record) {
  return taskSummaryModule().deriveTaskStatus(record, { status: taskSummaryRecord(record).status || 'failed' });
}

function statusText(status) {
  return taskSummaryModule().statusText(status);
}

function taskHistoryStatusText(record) {
  return statusText(taskDisplayStatus(record));
}

function formatDuration(milliseconds) {
  return taskSummaryModule().formatDuration(milliseconds);
}

function taskArtifactPaths(record) {
  return taskSummaryModule().taskArtifactPaths(record);
}

function taskFailureCount(record) {
  return taskSummaryModule().taskFailureCount(record);
}

function taskDocumentFailureCount(record) {
  return taskSummaryModule().taskDocumentFailureCount(record);
}

function taskResourceFailureCount(record) {
  return taskSummaryModule().taskResourceFailureCount(record);
}
