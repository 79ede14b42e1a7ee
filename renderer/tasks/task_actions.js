// What a task record of the task centre can do: continue or retry it, show its failures by
// group with their links and locate buttons, copy its report or failed items, save its failure
// log where the user chooses, open its report or output, and bring the user to a failed
// document (in WizNote through the provider's locate action, elsewhere in the browser).
'use strict';

// The platform-entry link the WizNote provider reports for a failed document points here; only
// such a link gets the button that locates the document inside the signed-in web application.
const WIZ_WEB_APP_ENTRY_URL = 'https://www.wiz.cn/wapp/';
const WIZ_OBJECT_ID_PATTERN = /^[A-Za-z0-9][A-Za-z0-9-]{0,127}$/;
const TASK_FAILURE_PAGE_SIZE = 12;
const TASK_FAILURE_GROUPS = Object.freeze([
  ['document', '文档失败'], ['image', '图片失败'], ['attachment', '附件失败'], ['resource', '其他资源失败'],
]);
const TASK_RESUME_LABEL_PREFIXES = /^(?:\s*(?:继续任务|重试失败项)\s*(?:（[^）]*）|\([^)]*\))?\s*[:：]?)+\s*/;
// The descriptions join an address and its reason with "：", which would otherwise end up
// inside the link.
const TASK_FAILURE_ADDRESS = /https?:\/\/[^\s<>"'`，。；;：（）(){}[\]]+/g;
const TASK_FAILURE_LOG_ADVICE = '请将此日志连同任务中心中的截图一并反馈。日志已自动脱敏；如有输出报告，也请一并提供。';

// ---- Resume and retry ---------------------------------------------------------------------

function taskResumeModule() {
  return globalThis.MorvekTaskResume;
}

function providerRetryFailureArg(provider) {
  const tool = typeof provider === 'string' ? taskProviderTool(provider) : provider;
  if (!tool || !tool.capabilities || !tool.capabilities.retryFailures) return '';
  const retry = tool.retryFailures;
  if (typeof retry === 'string' && retry) return retry;
  if (isPlainRecord(retry) && retry.arg) return asText(retry.arg);
  return '--retry-failures';
}

function taskResumeProvider(record) {
  return taskProviderTool(record && record.providerId);
}

function resumeTaskArgs(record) {
  const provider = taskResumeProvider(record);
  return taskResumeModule().buildResumeArgs(record, providerRetryFailureArg(provider), taskFailureCount(record), provider);
}

function taskIsBusy(record) {
  const stored = asText(record.status).toLowerCase();
  const derived = taskDisplayStatus(record);
  return ['running', 'stopping'].includes(stored) || ['running', 'stopping'].includes(derived);
}

function canResumeTask(record) {
  if (!record || record.argsUnavailable || taskIsBusy(record)) return false;
  const status = taskDisplayStatus(record);
  if (status !== 'completed' && status !== 'partial') return true;
  return Boolean(providerRetryFailureArg(taskResumeProvider(record))) && taskFailureCount(record) > 0;
}

function resumeTaskDisabledReason(record) {
  if (!record) return '没有可继续的任务。';
  if (record.argsUnavailable) return '任务参数无法解密，请回到平台页面重新填写后执行。';
  if (taskIsBusy(record)) return '任务正在运行或停止中，不能重复启动。';
  const status = taskDisplayStatus(record);
  if (status !== 'completed' && status !== 'partial') return '';
  if (taskFailureCount(record) <= 0) return '任务已完成且没有失败项。';
  if (!providerRetryFailureArg(taskResumeProvider(record))) {
    return '该平台暂未声明失败项重试能力，请复制报告后重新执行或反馈给开发者。';
  }
  return '';
}

function taskResumeActionLabel(record) {
  const deferred = taskResumeModule().deferredDocuments(record);
  if (deferred.length > 0) return `继续任务（${deferred.length} 篇待处理）`;
  const status = taskDisplayStatus(record);
  const failures = taskFailureCount(record);
  const provider = taskResumeProvider(record);
  // A cursor checkpoint run is only ever continued: a label offering a retry would promise
  // what the run does not do.
  if (taskResumeModule().isCursorContinuation(record, provider)) return '继续任务';
  if (providerRetryFailureArg(provider) && (status === 'completed' || status === 'partial') && failures > 0) {
    return failures > 1 ? `重试失败项（${failures}）` : '重试失败项';
  }
  return '继续任务';
}

// A task continued twice is titled "继续任务：重试失败项（3）：…": the subject is the original title.
function taskResumeSubject(record) {
  const task = record || {};
  const text = asText(task.title || task.providerTitle || task.script || '未命名任务').trim();
  const stripped = text.replace(TASK_RESUME_LABEL_PREFIXES, '').trim();
  return stripped || text;
}

function latestResumableTask() {
  return taskHistory.find((record) => canResumeTask(record)) || null;
}

function canRetryFailureItems(record) {
  if (!record || taskResumeModule().hasDeferredDocuments(record)) return false;
  if (taskResumeModule().isCursorContinuation(record, taskResumeProvider(record))) return false;
  if (!['completed', 'partial', 'failed'].includes(taskDisplayStatus(record))) return false;
  return Boolean(providerRetryFailureArg(taskResumeProvider(record))) && taskFailureCount(record) > 0 && canResumeTask(record);
}

function resumeLiveExportPath(record, provider, args) {
  const output = asText(taskArtifactPaths(record).output);
  if (output) return output;
  const flag = (provider && provider.outputParam) || '--output';
  const index = args.indexOf(flag);
  return index >= 0 && index + 1 < args.length ? args[index + 1] : '';
}

function resumeLiveDock(record, provider) {
  const dock = globalThis.MorvekMarkdownDock;
  const live = isExportTask(record) && provider && supportsLiveMarkdown(provider);
  return live && dock && typeof dock.prepareLiveExport === 'function' ? dock : null;
}

function finishResumedRun(record, result, retrying, provider) {
  const providerId = provider ? provider.id : asText(record.providerId);
  const outcome = taskResultStatus(result, { provider: providerId });
  if (outcome === 'stopped') {
    writeLog('历史任务继续执行已停止，已完成项目会在下次继续时跳过。', 'warn');
    finishProgress('stopped', '历史任务继续执行已停止');
    return;
  }
  if (['completed', 'partial', 'paused'].includes(outcome)) {
    appendExportResourceRecoveryLog(outcome, record.action, taskReportForResult(result, { provider: providerId }), retrying);
    if (result && result.data !== undefined && result.data !== null) writeLog(JSON.stringify(result.data, null, 2), 'info');
    finishProgressForTaskResult(result, '历史任务继续执行完成', { provider });
    logTaskResultCompletion(result, '历史任务继续执行完成', { provider });
    return;
  }
  const error = (result && (result.error || (result.errorInfo && result.errorInfo.userMessage))) || '未知错误';
  writeLog(`历史任务继续执行失败：${error}`, 'error');
  finishProgress('failed', '历史任务继续执行失败，请查看日志');
}

async function resumeTask(record) {
  if (isRunning) {
    notifyUser('当前已有任务运行中，请等待结束或先停止当前任务。', 'warn');
    return;
  }
  if (!record || !record.script || !Array.isArray(record.args)) {
    notifyUser('这条任务缺少可继续执行的命令参数。', 'warn');
    return;
  }
  // Arguments that could not be restored are gone, not empty: the script would run unconfigured.
  if (record.argsUnavailable) {
    notifyUser(resumeTaskDisabledReason(record), 'warn');
    return;
  }
  const provider = taskResumeProvider(record);
  const retryFlag = providerRetryFailureArg(provider);
  const failures = taskFailureCount(record);
  const args = resumeTaskArgs(record);
  const retrying = taskResumeModule().shouldRetryFailureItems(record, retryFlag, failures, provider);
  const subject = taskResumeSubject(record);
  const plan = retrying ? `将只重试上次报告中的失败项，共 ${failures} 个。` : '将按历史命令重新执行，适合增量任务或中断后继续。';
  const confirmed = await confirmUserAction(`继续任务：${subject}\n${plan}\n\n确认继续吗？`, {
    title: retrying ? '确认重试失败项' : '确认继续任务',
    confirmLabel: retrying ? '开始重试' : '继续任务',
  });
  if (!confirmed) return;
  if (provider && currentTool !== record.providerId && !switchTool(record.providerId)) {
    notifyUser('暂时无法打开这条任务对应的平台页面，请稍后重试。', 'warn');
    return;
  }
  startProgress(`继续任务：${subject}`, retrying ? '正在读取上次报告并重试失败项...'
    : '正在按历史命令重新执行，脚本会根据自身增量能力跳过已完成内容。');
  writeLog(retrying ? `重试失败项：${subject}` : `继续任务：${subject}`, 'info');
  const dock = resumeLiveDock(record, provider);
  if (dock) dock.prepareLiveExport({ outputPath: resumeLiveExportPath(record, provider, args), title: subject, originTool: record.providerId });
  try {
    const result = await runProviderCommand(record.script, args, {
      providerId: record.providerId,
      title: retrying ? `重试失败项：${subject}` : `继续任务：${subject}`,
      action: retrying ? '重试失败项' : (record.action || '继续'),
      jobId: record.jobId || record.id,
      parentRunId: record.runId || record.id,
    });
    finishResumedRun(record, result, retrying, provider);
  } catch (error) {
    writeLog(`历史任务继续执行出错：${formatError(error)}`, 'error');
    finishProgress('failed', '历史任务继续执行出错，请查看日志');
  } finally {
    if (dock && typeof dock.stopLiveExport === 'function') dock.stopLiveExport();
  }
}

function taskResumeButtonHtml(record) {
  const reason = canResumeTask(record) ? '' : resumeTaskDisabledReason(record);
  const enabled = canResumeTask(record);
  const title = reason ? ` title="${escapeHtml(reason)}"` : '';
  return `<button type="button" class="btn-primary" data-history-action="resume"${enabled ? '' : ' disabled'}${title}>` +
    `${escapeHtml(taskResumeActionLabel(record))}</button>`;
}

// ---- Failure details ----------------------------------------------------------------------

function taskFailureGroups(record) {
  const report = normalizedTaskReport(record) || {};
  const list = (value) => (Array.isArray(value) ? value : []);
  const resources = list(report.resourceFailures);
  const kindOf = (item) => asText(item.type || item.kind).toLowerCase();
  return {
    document: list(report.documentFailures),
    image: resources.filter((item) => kindOf(item) === 'image'),
    attachment: resources.filter((item) => kindOf(item) === 'attachment'),
    resource: resources.filter((item) => !['image', 'attachment'].includes(kindOf(item))),
  };
}

function isWebAddress(text) {
  const value = asText(text).trim();
  if (!/^https?:\/\//i.test(value)) return false;
  try {
    const url = new URL(value);
    return url.protocol === 'http:' || url.protocol === 'https:';
  } catch (_) {
    return false;
  }
}

function externalLinkHtml(address, label) {
  if (!isWebAddress(address)) return escapeHtml(address);
  return `<a href="${escapeHtml(address)}" data-external-link="true" rel="noopener noreferrer">${escapeHtml(label)}</a>`;
}

function linkedFailureText(text) {
  let html = '';
  let last = 0;
  for (const match of text.matchAll(TASK_FAILURE_ADDRESS)) {
    html += escapeHtml(text.slice(last, match.index));
    html += isWebAddress(match[0]) ? externalLinkHtml(match[0], match[0]) : escapeHtml(match[0]);
    last = match.index + match[0].length;
  }
  return html + escapeHtml(text.slice(last));
}

function firstItemText(item, keys) {
  for (const key of keys) {
    const value = item && item[key];
    if (value !== undefined && value !== null && asText(value).trim()) return asText(value).trim();
  }
  return '';
}

function failureItemSubject(item) {
  const kind = asText(item.kind || item.type).toLowerCase();
  const keys = ['image', 'attachment', 'resource'].includes(kind)
    ? ['url', 'target', 'file', 'resource', 'relativePath', 'path', 'document']
    : ['relativePath', 'document', 'title', 'path', 'id', 'docId', 'nodeId', 'url'];
  return firstItemText(item, keys);
}

function failureResourceAddress(item) {
  const own = firstItemText(item, ['url', 'href', 'src', 'target', 'file']);
  if (own) return own;
  return isPlainRecord(item.resource) ? firstItemText(item.resource, ['url', 'href', 'src']) : '';
}

function wizLocatable(providerId, link, documentId, knowledgeBaseId) {
  if (providerId !== 'wiz' || link.kind !== 'platform_entry' || !isWebAddress(link.url)) return false;
  if (new URL(link.url).href !== new URL(WIZ_WEB_APP_ENTRY_URL).href) return false;
  return WIZ_OBJECT_ID_PATTERN.test(documentId) && (!knowledgeBaseId || WIZ_OBJECT_ID_PATTERN.test(knowledgeBaseId));
}

function renderTaskFailureItem(item, providerId) {
  if (!isPlainRecord(item)) return `<li>${linkedFailureText(compactStoredText(item, 700))}</li>`;
  const parent = firstItemText(item, ['document', 'relativePath']);
  const report = globalThis.MorvekTaskReport;
  const description = report.describeFailureItem(item, parent && parent !== failureItemSubject(item) ? parent : undefined);
  const link = report.resourcePageLink(item);
  const resource = failureResourceAddress(item);
  const documentId = firstItemText(item, ['documentId', 'docGuid', 'docId', 'nodeId']);
  const knowledgeBaseId = firstItemText(item, ['knowledgeBaseId', 'kbGuid']);
  let html = linkedFailureText(description);
  if (resource && !description.includes(resource)) html += `；资源：${externalLinkHtml(resource, '打开资源')}`;
  if (link.url && link.kind === 'direct_page' && !description.includes(link.url)) {
    html += `；页面：${externalLinkHtml(link.url, link.label || '打开页面')}`;
  }
  if (link.url && link.kind === 'platform_entry') {
    html += `；平台：${externalLinkHtml(link.url, link.label || '打开平台')}`;
    if (documentId) html += `（文档 ID：${escapeHtml(documentId)}）`;
  }
  const id = asText(providerId);
  if (wizLocatable(id, link, documentId, knowledgeBaseId)) {
    html += ' <button type="button" class="btn-text" data-history-action="locate-wiz-note" ' +
      `data-document-id="${escapeHtml(documentId)}" data-knowledge-base-id="${escapeHtml(knowledgeBaseId)}" ` +
      'title="在已登录的为知笔记页面中按文档 ID 精确定位">定位到为知笔记</button>';
  } else if (id !== 'wiz' && link.kind === 'direct_page' && isWebAddress(link.url)) {
    html += ' <button type="button" class="btn-text" data-history-action="locate-source-page" ' +
      `data-document-url="${escapeHtml(link.url)}" title="在系统浏览器中打开这篇失败文档的原始页面">定位到原文</button>`;
  }
  return `<li>${html}</li>`;
}

function taskFailureMoreButtonHtml(group, title, shown, total) {
  if (total <= shown) return '';
  return `<button type="button" class="btn-text task-failure-more" data-history-action="expand-failures" ` +
    `data-failure-group="${group}" data-shown="${shown}" aria-label="继续展开${title}">继续展开（还有 ${total - shown} 项）</button>`;
}

function taskFailureSectionHtml(title, body) {
  return `<div class="task-failure-section"><strong class="task-failure-heading">${escapeHtml(title)}</strong>${body}</div>`;
}

function taskErrorInfoSectionHtml(info) {
  const pair = (label, value) => `<div><dt>${label}</dt><dd>${escapeHtml(value)}</dd></div>`;
  return taskFailureSectionHtml(`错误信息：${info.code || 'UNKNOWN_ERROR'}`, '<dl class="task-failure-pairs">' +
    pair('用户提示', info.userMessage || '任务执行失败') +
    pair('恢复建议', info.recovery || '请查看详细日志后重试。') +
    pair('可重试', info.retryable ? '是' : '否') +
    (info.correlationId ? pair('关联 ID', info.correlationId) : '') + '</dl>');
}

// A record's failures and recovery advice sit in a closed box that is seldom opened: its
// sections are drawn when it opens (`fillTaskHistoryDetails`), so that drawing a page of
// records costs no failure lists.
function taskHistoryDetailsHtml(record) {
  if (!record || !taskFailureLogApplies(record)) return '';
  return '<details class="task-failure-details"><summary>展开失败项与恢复建议</summary></details>';
}

function fillTaskHistoryDetails(details, record) {
  if (!details || !record || details.hasAttribute('data-drawn')) return;
  details.setAttribute('data-drawn', '');
  details.insertAdjacentHTML('beforeend', taskHistoryDetailsSectionsHtml(record));
}

function taskHistoryDetailsSectionsHtml(record) {
  const groups = taskFailureGroups(record);
  const sections = [];
  for (const [group, title] of TASK_FAILURE_GROUPS) {
    const items = groups[group];
    if (items.length === 0) continue;
    const shown = items.slice(0, TASK_FAILURE_PAGE_SIZE).map((item) => renderTaskFailureItem(item, record.providerId)).join('');
    sections.push(taskFailureSectionHtml(`${title}（${items.length}）`,
      `<ul class="task-failure-list" data-failure-group="${group}">${shown}</ul>` +
      taskFailureMoreButtonHtml(group, title, Math.min(TASK_FAILURE_PAGE_SIZE, items.length), items.length)));
  }
  if (sections.length === 0) {
    const lines = taskFailureDiagnostics(record, TASK_FAILURE_PAGE_SIZE);
    if (lines.length > 0) {
      sections.push(taskFailureSectionHtml('关键失败摘要',
        `<ul class="task-failure-list">${lines.map((line) => `<li>${linkedFailureText(line)}</li>`).join('')}</ul>`));
    }
  }
  const report = normalizedTaskReport(record) || {};
  const info = report.errorInfo || record.errorInfo;
  if (info) sections.push(taskErrorInfoSectionHtml(info));
  const next = canResumeTask(record)
    ? `${taskResumeActionLabel(record)}后，墨维克会尽量保留已完成内容，只处理仍需处理的项目。`
    : (info && info.recovery) || '请查看失败日志，确认输入、权限或网络后重新执行。';
  sections.push(taskFailureSectionHtml('下一步', `<p>${escapeHtml(next)}</p>`));
  return sections.join('');
}

function expandTaskFailureDetails(button, record) {
  if (!button || !record) return;
  const group = button.getAttribute('data-failure-group') || 'document';
  const items = taskFailureGroups(record)[group] || [];
  const shown = Number(button.getAttribute('data-shown')) || TASK_FAILURE_PAGE_SIZE;
  const section = button.closest('.task-failure-section');
  const list = section && section.querySelector('.task-failure-list');
  const next = items.slice(shown, shown + TASK_FAILURE_PAGE_SIZE);
  if (list && next.length > 0) list.insertAdjacentHTML('beforeend', next.map((item) => renderTaskFailureItem(item, record.providerId)).join(''));
  const now = shown + next.length;
  if (now >= items.length) {
    button.remove();
    return;
  }
  button.setAttribute('data-shown', String(now));
  button.textContent = `继续展开（还有 ${items.length - now} 项）`;
}

// ---- Reports ------------------------------------------------------------------------------

function createTaskReport(record) {
  return globalThis.MorvekTaskReport.createMarkdownTaskReport(record, {
    provider: taskProviderTool(record.providerId), maskSensitiveText: maskSensitiveText,
  });
}

async function copyTaskText(text, doneMessage) {
  const answer = await globalThis.electronAPI.copyText(maskSensitiveText(text));
  if (answer && answer.success === false) throw new Error(answer.error || '复制失败');
  writeLog(doneMessage, 'success');
}

async function copyTaskReport(record) {
  await copyTaskText(createTaskReport(record), '已复制任务报告。');
}

async function copyTaskFailures(record) {
  const lines = taskFailureDiagnostics(record, 80);
  if (lines.length === 0) {
    writeLog('这条任务没有可复制的失败项。', 'info');
    return;
  }
  await copyTaskText(lines.join('\n'), '已复制任务失败项。');
}

function twoDigits(value) {
  return String(value).padStart(2, '0');
}

function taskFailureLogFilename(record) {
  const task = record || {};
  const source = asText(task.providerTitle || task.providerId || 'task')
    .replace(/[\\/:*?"<>|]+/g, '-').replace(/\s+/g, '-').replace(/-+/g, '-').replace(/^-+|-+$/g, '') || 'task';
  let date = new Date(task.finishedAt || task.startedAt || Date.now());
  if (Number.isNaN(date.getTime())) date = new Date();
  const stamp = `${date.getFullYear()}${twoDigits(date.getMonth() + 1)}${twoDigits(date.getDate())}-` +
    `${twoDigits(date.getHours())}${twoDigits(date.getMinutes())}${twoDigits(date.getSeconds())}`;
  return `morvek-失败日志-${source}-${stamp}.log`;
}

function createTaskFailureLog(record) {
  const paths = taskArtifactPaths(record);
  const report = normalizedTaskReport(record) || {};
  const info = report.errorInfo || record.errorInfo;
  const diagnostics = taskFailureDiagnostics(record, 500);
  const logs = Array.isArray(record.logs) ? record.logs.filter(isPlainRecord) : [];
  const errorLines = info ? [
    `错误代码：${info.code || '-'}`, `用户提示：${info.userMessage || '-'}`, `恢复建议：${info.recovery || '-'}`,
    `可重试：${info.retryable ? '是' : '否'}`, info.correlationId ? `关联 ID：${info.correlationId}` : '',
  ] : [record.error || '无'];
  const lines = [
    '墨维克失败日志',
    `生成时间：${localTaskTime(new Date().toISOString())}`,
    `任务 ID：${record.id || '-'}`,
    `平台：${record.providerTitle || record.providerId || '-'}`,
    `任务：${record.title || '-'}`,
    `状态：${taskHistoryStatusText(record)}`,
    `开始时间：${localTaskTime(record.startedAt)}`,
    `结束时间：${localTaskTime(record.finishedAt)}`,
    record.elapsedMs ? `耗时：${formatDuration(record.elapsedMs)}` : '',
    `统计：${taskSummary(record)}`,
    paths.output ? `输出目录：${paths.output}` : '',
    paths.reportFile ? `报告文件：${paths.reportFile}` : '',
    '## 失败项',
    ...(diagnostics.length ? diagnostics : ['脚本未返回逐项失败信息。']),
    '## 错误协议',
    ...errorLines,
    '## 本任务详细日志',
    ...(logs.length ? logs.map(developerReportDetailLine) : ['无']),
    '## 建议',
    TASK_FAILURE_LOG_ADVICE,
  ];
  return maskSensitiveText(lines.join('\n').split('\n').filter((line) => line.trim() !== '').join('\n'));
}

// The host admits the path the save dialog just answered, once, wherever it lies.
async function exportTaskFailureLog(record) {
  if (!record || !taskFailureLogApplies(record)) {
    notifyUser('这条任务没有可导出的失败日志。', 'info');
    return;
  }
  const target = await globalThis.electronAPI.saveFile({
    title: '导出失败日志',
    defaultPath: taskFailureLogFilename(record),
    filters: [{ name: '日志文件', extensions: ['log'] }, { name: '文本文件', extensions: ['txt'] }],
  });
  if (!target) return;
  const answer = await globalThis.electronAPI.writeFile(target, createTaskFailureLog(record));
  if (!answer || !answer.success) throw new Error((answer && answer.error) || '写入失败日志失败');
  writeLog('已导出失败日志。', 'success');
}

async function openTaskArtifact(record, kind) {
  const paths = taskArtifactPaths(record);
  const target = kind === 'report' ? paths.reportFile : paths.output;
  if (!target) {
    writeLog(kind === 'report' ? '这条任务没有报告文件路径。' : '这条任务没有输出目录路径。', 'warn');
    return;
  }
  const answer = await globalThis.electronAPI.openPath(target);
  if (answer && answer.success) writeLog(kind === 'report' ? '已打开任务报告文件。' : '已打开任务输出目录。', 'success');
  else writeLog(`打开任务产物失败：${(answer && answer.error) || target}`, 'error');
}

// ---- Locating a failed document -----------------------------------------------------------

async function locateWizFailureDocument(record, documentId, knowledgeBaseId) {
  if (!record || record.providerId !== 'wiz') throw new Error('只有为知笔记失败项支持页面内精确定位。');
  if (isRunning || taskCommandOwner) {
    notifyUser('当前已有任务运行中，请等待结束后再定位为知笔记。', 'warn');
    return;
  }
  const doc = asText(documentId).trim();
  const kb = asText(knowledgeBaseId).trim();
  if (!WIZ_OBJECT_ID_PATTERN.test(doc)) throw new Error('失败项没有可用于定位的有效为知文档 ID。');
  if (kb && !WIZ_OBJECT_ID_PATTERN.test(kb)) throw new Error('失败项包含无效的为知知识库 ID。');
  if (!record.script) throw new Error('这条任务未记录为知导出脚本，无法定位笔记。');
  const args = ['--locate-doc', doc, ...(kb ? ['--locate-kb', kb] : [])];
  let result;
  try {
    result = await runProviderCommand(record.script, args, {
      providerId: 'wiz', title: '定位为知笔记', action: 'locate', track: false,
      progressDetail: '正在打开为知笔记并定位失败文档...',
    });
  } catch (error) {
    finishProgress('failed', '为知笔记定位失败');
    throw error;
  }
  if (!result || !result.success) {
    finishProgress('failed', '为知笔记定位失败');
    throw new Error((result && result.error) || '为知笔记定位失败。');
  }
  const title = isPlainRecord(result.data) ? asText(result.data.title).trim() : '';
  const message = title ? `已在为知笔记中定位到“${title}”。` : '已在为知笔记中定位到目标笔记。';
  finishProgress('completed', message);
  notifyUser(message, 'success');
}

async function locateSourcePage(documentUrl) {
  const address = asText(documentUrl).trim();
  if (!isWebAddress(address)) throw new Error('失败项没有可用于定位的有效原文链接。');
  const answer = await globalThis.electronAPI.openExternal(address);
  if (!answer || !answer.success) throw new Error((answer && answer.error) || '打开原文页面失败。');
}

// ---- Dispatch -----------------------------------------------------------------------------

async function handleTaskAction(record, action, options = {}) {
  const opts = options || {};
  if (action === 'task-center') {
    switchTool('task-center');
    return;
  }
  if (!record) return;
  if (action === 'copy') await copyTaskReport(record);
  else if (action === 'copy-failures') await copyTaskFailures(record);
  else if (action === 'export-failure-log') await exportTaskFailureLog(record);
  else if (action === 'open-report') await openTaskArtifact(record, 'report');
  else if (action === 'open-output') await openTaskArtifact(record, 'output');
  else if (action === 'locate-wiz-note') await locateWizFailureDocument(record, opts.documentId, opts.knowledgeBaseId);
  else if (action === 'locate-source-page') await locateSourcePage(opts.documentUrl);
  else if (action === 'resume') await resumeTask(record);
}
