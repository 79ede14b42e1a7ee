// The running lock: while a task runs, the controls that would start another or leave its
// context are disabled, and a click on one drawn after the last pass is stopped.
'use strict';

const RUNNING_LOCK_TITLE = '任务运行中，请等待任务结束或先停止任务';

const LOCKABLE_CONTROL_SELECTOR = [
  '#content-area button', '#content-area input', '#content-area select', '#content-area textarea',
  '[data-switch-view]', '[data-platform-key]', '[data-open-provider]',
  '[data-history-action="resume"]', '#btn-history-resume-last', '#btn-history-refresh',
].join(', ');
const GUARDED_CLICK_SELECTOR = [
  '#content-area button', '[data-tool]', '[data-switch-view]', '[data-platform-key]',
  '[data-open-provider]', '[data-history-action="resume"]', '#btn-history-resume-last',
  '#btn-history-refresh',
].join(', ');
const HISTORY_ACTIONS_ALLOWED_WHILE_RUNNING = Object.freeze([
  'copy', 'copy-failures', 'export-failure-log', 'open-output', 'open-report', 'locate-wiz-note',
  'locate-source-page', 'load-more', 'expand-failures',
]);
const ALWAYS_ALLOWED_DATA_ATTRIBUTES = Object.freeze([
  'data-task-orb-action', 'data-notice-id', 'data-notice-action', 'data-notice-open',
  'data-open-url', 'data-plugin-search', 'data-plugin-search-clear', 'data-plugin-refresh',
  'data-plugin-update-all', 'data-md-reading-control',
]);
// ---- Running lock -------------------------------------------------------------------------

function isAllowedWhileRunningControl(control) {
  if (!(control instanceof Element)) return false;
  const id = control.id || '';
  if (id.endsWith('-stop') || id.endsWith('-login-done')) return true;
  if (ALWAYS_ALLOWED_DATA_ATTRIBUTES.some((name) => control.hasAttribute(name))) return true;
  const historyAction = control.getAttribute('data-history-action');
  if (historyAction && HISTORY_ACTIONS_ALLOWED_WHILE_RUNNING.includes(historyAction)) return true;
  if (control.hasAttribute('data-tool')) return isPrimaryWorkbenchView(control.getAttribute('data-tool'));
  if (control.hasAttribute('data-switch-view')) {
    return isPrimaryWorkbenchView(control.getAttribute('data-switch-view'));
  }
  if (control.hasAttribute('data-plugin-action')) {
    return !pluginOperationBlocked(control.getAttribute('data-plugin-id'));
  }
  return false;
}

function lockControl(control) {
  if (control.disabled) return;
  control.disabled = true;
  control.dataset.disabledByRunning = 'true';
  control.setAttribute('aria-disabled', 'true');
  if (!control.getAttribute('title')) {
    control.setAttribute('title', RUNNING_LOCK_TITLE);
    control.dataset.runningTitleAdded = 'true';
  }
}

function unlockControl(control) {
  if (control.dataset.disabledByRunning !== 'true') return;
  control.disabled = false;
  delete control.dataset.disabledByRunning;
  control.removeAttribute('aria-disabled');
  if (control.dataset.runningTitleAdded === 'true') {
    control.removeAttribute('title');
    delete control.dataset.runningTitleAdded;
  }
}

function setStopControlState(control) {
  control.disabled = !isRunning;
  control.setAttribute('aria-disabled', isRunning ? 'false' : 'true');
}

function applyRunningControlState() {
  document.querySelectorAll(LOCKABLE_CONTROL_SELECTOR).forEach((control) => {
    if (isAllowedWhileRunningControl(control)) return;
    if (isRunning) lockControl(control);
    else unlockControl(control);
  });
  document.querySelectorAll('[id$="-stop"]').forEach(setStopControlState);
  const globalStop = document.getElementById('btn-global-stop');
  if (globalStop) setStopControlState(globalStop);
}

// The lock disables what exists; this guard also stops controls drawn after the last pass.
function guardRunningClick(event) {
  if (!isRunning) return;
  const target = event.target instanceof Element ? event.target : null;
  const control = target && target.closest(GUARDED_CLICK_SELECTOR);
  if (!control || isAllowedWhileRunningControl(control)) return;
  event.preventDefault();
  event.stopImmediatePropagation();
}
