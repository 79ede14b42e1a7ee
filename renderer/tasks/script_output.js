// A running script's output on the page: every `python-log` chunk goes to one line processor,
// created on first use and reset when the log is cleared. Plain lines are summarised for the
// user log here, and progress lines drawn by the script move the progress bar.
'use strict';

const scriptOutputState = { processor: null };

const PYTHON_JSON_SHAPE_LINE = /^(?:[{}[\],]|"[^"]*"\s*:.*|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?,?)$/;
const PYTHON_ERROR_LINE =
  /Traceback|Error:|HTTP\s+[45]\d{2}(?!\d)|失败|错误|Access denied|permission denied|rate limit|限流|Too Many Requests/i;
const PYTHON_INFO_LINE_START = /^(?:开始|完成|目录读取完成|跳过|导出完成|导入完成|已|Created|Uploaded|Saved|Chrome)/;
const PYTHON_CJK_CHARACTER = /[\u4e00-\u9fa5]/;

function firstNonEmpty(...values) {
  for (const value of values) {
    const text = compactDiagnostic(value, 260);
    if (text) return text;
  }
  return '';
}

function summarizePythonLine(line) {
  const text = String(line === undefined || line === null ? '' : line).trim();
  if (!text || PYTHON_JSON_SHAPE_LINE.test(text)) return null;
  if (/^progress/i.test(text)) return null;
  if (/Loaded\s+\d+\s+auth cookies/i.test(text)) return { type: 'info', message: '已加载登录凭证。' };
  if (/Saved\s+\d+\s+auth cookies/i.test(text)) return { type: 'success', message: '登录凭证已保存。' };
  if (/Chrome.*ready|Chrome opened/i.test(text)) return { type: 'info', message: '浏览器已打开，请按页面提示完成登录或授权。' };
  if (PYTHON_ERROR_LINE.test(text)) return { type: 'error', message: formatUserError(text) };
  if (PYTHON_INFO_LINE_START.test(text)) return { type: 'info', message: compactDiagnostic(text, 180) };
  if (text.length <= 160 && PYTHON_CJK_CHARACTER.test(text)) return { type: 'info', message: text };
  return null;
}

function pythonProgressPairs(text) {
  const pairs = {};
  for (const match of String(text).matchAll(/([A-Za-z_]+)=(\S*)/g)) pairs[match[1].toLowerCase()] = match[2];
  return pairs;
}

function pythonProgressCounts(pairs) {
  const parts = [];
  if (pairs.exported !== undefined) parts.push(`导出 ${pairs.exported}`);
  if (pairs.skipped !== undefined) parts.push(`跳过 ${pairs.skipped}`);
  if (pairs.failures !== undefined) parts.push(`失败 ${pairs.failures}`);
  return parts;
}

function pythonProgressNumber(value) {
  const number = Number(value);
  return value !== undefined && value !== '' && Number.isFinite(number) ? number : 0;
}

// The detail quotes the script's own text, which is shown and kept in the task's record.
function pythonProgressUpdate(done, total, detail) {
  updateProgress(done, total, typeof detail === 'string' ? maskSensitiveText(detail) : detail);
}

// Returns whether the line was a progress line.
function parsePythonProgressLine(line) {
  const text = String(line === undefined || line === null ? '' : line).trim();
  let match = /^progress\s+(\d+(?:\.\d+)?)\s*\/\s*(\d+(?:\.\d+)?)(.*)$/i.exec(text);
  if (match) {
    const done = Number(match[1]);
    const total = Number(match[2]);
    const detail = [`已处理 ${done}/${total}`, ...pythonProgressCounts(pythonProgressPairs(match[3]))].join('，');
    pythonProgressUpdate(done, total, detail);
    return true;
  }
  match = /^progress\s+(.*)$/i.exec(text);
  if (match && /[A-Za-z_]+=/.test(match[1])) {
    const pairs = pythonProgressPairs(match[1]);
    const done = pythonProgressNumber(pairs.done);
    const links = pairs.source_links !== undefined ? pythonProgressNumber(pairs.source_links) : pythonProgressNumber(pairs.sourcelinkcount);
    const total = Math.max(done + pythonProgressNumber(pairs.queued), links);
    const parts = [`已处理 ${done}/${total || '?'}`, ...pythonProgressCounts(pairs)];
    if (pairs.eta !== undefined) parts.push(`预计剩余 ${pairs.eta}`);
    pythonProgressUpdate(done, total, parts.join('，'));
    return true;
  }
  match = /^\[(\d+)\s*\/\s*(\d+)\]\s+(\S.*)$/.exec(text);
  if (match) {
    const done = Number(match[1]);
    const total = Number(match[2]);
    pythonProgressUpdate(done, total, `正在处理 ${done}/${total}：${match[3]}`);
    return true;
  }
  match = /开始批量导入.*total=\s*(\d+)/.exec(text);
  if (match) {
    const total = Number(match[1]);
    pythonProgressUpdate(0, total, `准备批量导入，共 ${total} 篇`);
    return true;
  }
  return false;
}

function pythonOutputProcessor() {
  if (scriptOutputState.processor) return scriptOutputState.processor;
  const logs = globalThis.MorvekStructuredLogs;
  if (!logs || typeof logs.createProcessor !== 'function') return null;
  scriptOutputState.processor = logs.createProcessor({
    appendDetailedLog: (...args) => appendDetailedLog(...args),
    appendUserLog: (...args) => appendUserLog(...args),
    updateProgress: pythonProgressUpdate,
    formatUserError: (value) => formatUserError(value),
    summarizePythonLine,
    compactDiagnostic,
    firstNonEmpty,
    formatError: (value) => (globalThis.MorvekErrorProtocol ? globalThis.MorvekErrorProtocol.formatError(value) : String(value)),
    onPlainLine: parsePythonProgressLine,
  });
  return scriptOutputState.processor;
}

// The shell's `python-log` subscription: one chunk of the running script's output.
function handlePythonOutput(chunk) {
  const processor = pythonOutputProcessor();
  if (processor) processor.handleChunk(typeof chunk === 'string' ? chunk : String(chunk === undefined || chunk === null ? '' : chunk));
}

function resetPythonOutputProcessing() {
  if (scriptOutputState.processor) scriptOutputState.processor.reset();
}
