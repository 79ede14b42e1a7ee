// Drafts and recent inputs of the provider form that is shown: the page's side of the two
// local stores. The shell's view switch reads and resets the three `let`s below by name.
'use strict';

/* global MorvekFormDrafts, MorvekRecentInputs */

const FORM_DRAFT_SAVE_DELAY_MS = 300;
const DRAFT_ACTION_EXCLUDED_SUFFIXES = Object.freeze([
  '-stop', '-open-dir', '-open-console', '-open-permission', '-open-version', '-open-target-wiki', '-browse', '-browse-',
]);

let formDraftSaveTimer = null;
let activeFormDraftContext = null;
let recentInputControllers = [];

const formMemoryWarnings = { draft: false, recent: false };

function formDraftsModule() {
  return typeof MorvekFormDrafts !== 'undefined' && MorvekFormDrafts ? MorvekFormDrafts : null;
}

function recentInputsModule() {
  return typeof MorvekRecentInputs !== 'undefined' && MorvekRecentInputs ? MorvekRecentInputs : null;
}

function shownProvider() {
  const id = currentTool;
  const table = refreshProviderTools();
  return id && Object.prototype.hasOwnProperty.call(table, id) ? table[id] : null;
}

function isShownProvider(provider) {
  const id = provider && typeof provider === 'object' ? provider.id : provider;
  return Boolean(id) && currentTool === id;
}

function recentInputScope(provider) {
  if (provider.pluginId) return `plugin:${provider.pluginId}:${provider.id}`;
  return `${provider.sourceKind || 'core'}:${provider.platformKey || 'builtin'}:${provider.id}`;
}

function warnRecentInputFailure() {
  if (formMemoryWarnings.recent) return;
  formMemoryWarnings.recent = true;
  writeLog('最近输入未能保存到本机；当前任务不受影响。可检查磁盘空间后重试。', 'warn');
}

function warnDraftFailure() {
  if (formMemoryWarnings.draft) return;
  formMemoryWarnings.draft = true;
  writeLog('未提交表单草稿保存失败；离开当前页面可能丢失填写内容。', 'warn');
}

function recordCurrentRecentInputs() {
  const module = recentInputsModule();
  const provider = shownProvider();
  const area = contentArea();
  if (!module || !provider || !area) return;
  const outcome = module.recordRoot(area, recentInputScope(provider));
  if (outcome.failed > 0) warnRecentInputFailure();
  for (const controller of recentInputControllers) controller.render();
}

function saveCurrentFormDraft() {
  const module = formDraftsModule();
  const area = contentArea();
  const context = activeFormDraftContext;
  if (!module || !area || !context || !isShownProvider(context.providerId)) return;
  const outcome = module.saveDraft(area, context);
  if (!outcome.saved && outcome.fieldCount > 0) warnDraftFailure();
}

function scheduleFormDraftSave() {
  if (!activeFormDraftContext) return;
  if (formDraftSaveTimer) clearTimeout(formDraftSaveTimer);
  formDraftSaveTimer = setTimeout(() => {
    formDraftSaveTimer = null;
    saveCurrentFormDraft();
  }, FORM_DRAFT_SAVE_DELAY_MS);
}

function draftActionButton(target, providerId) {
  const button = target instanceof Element ? target.closest('button') : null;
  if (!button) return null;
  if (button.hasAttribute('data-manifest-action')) return button;
  if (!button.closest('.action-section')) return null;
  const id = button.id || '';
  if (DRAFT_ACTION_EXCLUDED_SUFFIXES.some((suffix) => id.endsWith(suffix))) return null;
  return providerId ? button : null;
}

function draftActionOf(button, providerId) {
  const manifestAction = button.getAttribute('data-manifest-action');
  if (manifestAction) return manifestAction;
  const prefix = `${providerId}-`;
  if (button.id && button.id.startsWith(prefix) && button.id.length > prefix.length) return button.id.slice(prefix.length);
  return (button.textContent || '').trim() || 'default';
}

function noteDraftActionClick(event) {
  const context = activeFormDraftContext;
  if (!context) return;
  const button = draftActionButton(event.target, context.providerId);
  if (!button) return;
  if (formDraftSaveTimer) {
    clearTimeout(formDraftSaveTimer);
    formDraftSaveTimer = null;
  }
  saveCurrentFormDraft();
  activeFormDraftContext = { providerId: context.providerId, actionId: draftActionOf(button, context.providerId) };
}

function initializeFormDraftPersistence() {
  const area = contentArea();
  if (!area) return;
  area.addEventListener('input', scheduleFormDraftSave);
  area.addEventListener('change', scheduleFormDraftSave);
  // Capture: the draft is saved before the action's own handler changes the form.
  area.addEventListener('click', noteDraftActionClick, true);
  globalThis.addEventListener('pagehide', () => {
    recordCurrentRecentInputs();
    saveCurrentFormDraft();
  });
}

function formStatusAnchor(area) {
  return area.querySelector('.form-section') || area;
}

function restoreFormDraftForProvider(provider) {
  if (!provider || !isShownProvider(provider)) return;
  const module = formDraftsModule();
  const area = contentArea();
  if (!module || !area) return;
  const outcome = module.restoreLatestDraft(area, provider.id);
  activeFormDraftContext = { providerId: provider.id, actionId: outcome.actionId || 'default' };
  if (outcome.restored > 0) {
    const status = document.createElement('p');
    status.className = 'form-draft-status';
    status.setAttribute('role', 'status');
    status.textContent = `已恢复上次未提交的填写（${outcome.restored} 项）。请在执行前核对目标；可在“设置 > 表单记忆”中清除。`;
    formStatusAnchor(area).prepend(status);
  }
  recordCurrentRecentInputs();
}

function enhanceRecentInputsForProvider(provider) {
  if (!provider || !isShownProvider(provider)) return;
  const module = recentInputsModule();
  const area = contentArea();
  if (!module || !area) return;
  recentInputControllers = module.enhanceRoot(area, recentInputScope(provider), { onFailure: warnRecentInputFailure });
}

async function clearRememberedFormInputs() {
  const confirmed = await confirmUserAction('清除最近输入和未提交表单草稿？\n\n登录凭证、API 配置和任务历史不会被删除。', {
    title: '清除表单记忆',
    confirmLabel: '清除',
    danger: true,
  });
  if (!confirmed) return false;
  const drafts = formDraftsModule();
  const recent = recentInputsModule();
  const draftsCleared = drafts ? drafts.clearAll() : false;
  const recentCleared = recent ? recent.clearAll() : false;
  if (!draftsCleared || !recentCleared) {
    notifyUser('部分本机表单记录清除失败，请重启应用后重试。', 'warn');
    return false;
  }
  for (const controller of recentInputControllers) controller.render();
  writeLog('已清除最近输入和未提交表单草稿。登录凭证、API 配置和任务历史未受影响。', 'info');
  notifyUser('表单记忆已清除。', 'success');
  return true;
}
