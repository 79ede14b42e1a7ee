// Forms built from a provider's manifest: its fields, its actions, and the argument list each
// action hands to the provider's script. The argument rules are what plugins' scripts read.
'use strict';

/* global MorvekTaskResume, MorvekFormDrafts, MorvekTocTree */

const OUTPUT_USING_KINDS = Object.freeze(['export', 'import', 'run']);
const OUTPUT_USING_KEYS = Object.freeze(['export', 'import', 'run', 'start']);
const CHECKPOINT_KINDS = Object.freeze(['export', 'import', 'run']);
const LOGIN_DONE_LABEL = '我已完成登录，保存凭证';

class ManifestFieldError extends Error {
  constructor(field, message) {
    super(message);
    this.name = 'ManifestFieldError';
    this.field = field;
  }
}

function manifestFields(provider) {
  return (Array.isArray(provider.fields) ? provider.fields : []).filter((field) => field && typeof field === 'object');
}

function manifestActions(provider) {
  const actions = (Array.isArray(provider.actions) ? provider.actions : []).filter((action) => action && typeof action === 'object');
  if (actions.length > 0) return actions;
  return [{ id: 'run', label: provider.isImport ? '开始导入' : '开始导出', script: provider.script }];
}

function manifestFieldId(provider, name) {
  return `${provider.id}-field-${name}`;
}

function isOutputField(field) {
  const name = String(field.name || '').toLowerCase();
  return field.arg === '--output' || ['output', 'output_dir', 'output-dir'].includes(name);
}

function fieldLabel(field) {
  return field.label || field.name;
}

function isSensitiveManifestField(field) {
  if (field.sensitive === true || field.secret === true) return true;
  const drafts = typeof MorvekFormDrafts !== 'undefined' ? MorvekFormDrafts : null;
  if (!drafts) return true;
  const metadata = [field.name, field.label, field.arg, field.autocomplete].filter(Boolean).join(' ');
  return drafts.sensitiveNamePattern({ withoutPwd: true }).test(metadata);
}

function defaultOutputFolder(provider) {
  const relative = provider.defaults && provider.defaults.output;
  if (!relative) return '';
  const paths = appPaths || {};
  const root = paths.dataRoot || paths.userData || paths.projectRoot || '';
  return root ? `${root}/${relative}` : '';
}

function textAttribute(name, value) {
  return value === undefined || value === null || value === '' ? '' : ` ${name}="${escapeHtml(value)}"`;
}

function selectOptionsHtml(field) {
  const options = Array.isArray(field.options) ? field.options : [];
  const chosen = field.default === undefined || field.default === null ? undefined : String(field.default);
  return options.map((option) => {
    const value = option && typeof option === 'object' ? String(option.value === undefined ? '' : option.value) : String(option);
    const label = option && typeof option === 'object' ? String(option.label === undefined ? value : option.label) : String(option);
    return `<option value="${escapeHtml(value)}"${chosen === value ? ' selected' : ''}>${escapeHtml(label)}</option>`;
  }).join('');
}

function manifestInputHtml(provider, field) {
  const id = manifestFieldId(provider, field.name);
  const sensitive = isSensitiveManifestField(field);
  const common = ` id="${escapeHtml(id)}" name="${escapeHtml(field.name)}" aria-describedby="${escapeHtml(id)}-error"` +
    `${field.required ? ' required' : ''}${sensitive ? ' data-draft-sensitive="true"' : ''}` +
    textAttribute('placeholder', field.placeholder) + textAttribute('autocomplete', field.autocomplete);
  const value = field.default === undefined || field.default === null ? '' : String(field.default);
  const type = field.type;
  if (type === 'textarea') {
    return `<textarea${common} rows="${Number(field.rows) > 0 ? Number(field.rows) : 6}">${escapeHtml(value)}</textarea>`;
  }
  if (type === 'select') return `<select${common}>${selectOptionsHtml(field)}</select>`;
  const historyKind = !sensitive && ['url', 'path', 'text'].includes(field.history) &&
    type !== 'password' && type !== 'number' ? field.history : '';
  const history = historyKind ? ` data-history-kind="${historyKind}" data-history-key="${escapeHtml(field.name)}"` +
    textAttribute('data-history-default-value', value) : '';
  if (type === 'directory' || type === 'file') {
    const label = type === 'directory' ? '选择目录' : '选择文件';
    return `<div class="input-with-button"><input type="text"${common}${history} value="${escapeHtml(value)}">` +
      `<button type="button" class="btn-secondary" id="${escapeHtml(id)}-browse">${label}</button></div>`;
  }
  let inputType = 'text';
  let extra = '';
  if (type === 'password') inputType = 'password';
  else if (type === 'number') {
    inputType = 'number';
    extra = textAttribute('min', field.min) + textAttribute('max', field.max) + textAttribute('step', field.step);
  } else if (field.history === 'url') inputType = 'url';
  return `<input type="${inputType}"${common}${extra}${history} value="${escapeHtml(value)}">`;
}

function manifestFieldHtml(provider, field) {
  if (field.type === 'notice') {
    return `<div class="info-box field-notice">${markdownToHtml(field.markdown || field.text || '')}</div>`;
  }
  const id = manifestFieldId(provider, field.name);
  const star = field.required ? '<span class="required-mark" aria-hidden="true">*</span>' : '';
  const error = `<p class="field-error" id="${escapeHtml(id)}-error" hidden></p>`;
  if (field.type === 'checkbox') {
    const sensitive = isSensitiveManifestField(field);
    return `<div class="form-row checkbox-row" data-field-name="${escapeHtml(field.name)}">
        <label class="checkbox-label" for="${escapeHtml(id)}"><input type="checkbox" id="${escapeHtml(id)}" name="${escapeHtml(field.name)}"` +
      ` aria-describedby="${escapeHtml(id)}-error"${field.default ? ' checked' : ''}${field.required ? ' required' : ''}` +
      `${sensitive ? ' data-draft-sensitive="true"' : ''}>${oneLineHtml(fieldLabel(field))}${star}</label>${error}
      </div>`;
  }
  return `<div class="form-row" data-field-name="${escapeHtml(field.name)}">
      <label for="${escapeHtml(id)}">${oneLineHtml(fieldLabel(field), 'span', 'field-label-text')}${star}</label>
      <div class="form-control">${manifestInputHtml(provider, field)}${error}</div>
    </div>`;
}

function manifestActionButtonHtml(action) {
  const key = action.id || action.label || '';
  let className = 'btn-primary';
  if (action.danger) className = 'btn-danger';
  else if (action.secondary) className = 'btn-secondary';
  return `<button type="button" class="${className}" data-manifest-action="${escapeHtml(key)}">` +
    `${escapeHtml(action.label || action.id || '执行')}</button>`;
}

function renderManifestProviderForm(provider) {
  const area = contentArea();
  if (!area) return;
  const fields = manifestFields(provider);
  const actions = manifestActions(provider);
  const basic = fields.filter((field) => !field.advanced);
  const advanced = fields.filter((field) => field.advanced);
  const hasLogin = actions.some((action) => action.kind === 'login');
  const id = escapeHtml(provider.id);
  area.innerHTML = `
    <section class="view-panel provider-panel manifest-provider" data-provider-form="${id}">
      <header class="provider-panel-header">
        ${renderTrustBadge(provider)}
        <h3>${outsideNameHtml(provider.name, provider.platform, provider.id)}</h3>
      </header>
      ${renderProviderSafetyNotice(provider)}
      ${renderRequirements(provider)}
      <div class="form-section">
        ${basic.map((field) => manifestFieldHtml(provider, field)).join('')}
        ${advanced.length ? `<details class="advanced-fields"><summary>高级参数</summary>
          <div class="advanced-fields-body">${advanced.map((field) => manifestFieldHtml(provider, field)).join('')}</div></details>` : ''}
        ${provider.guideMarkdown ? guideSectionHtml(provider) : ''}
      </div>
      ${capabilityOn(provider, 'scanToc') ? tocSectionHtml(provider, 'manifest') : ''}
      <div class="action-section">
        ${actions.map(manifestActionButtonHtml).join('')}
        ${hasLogin ? `<button type="button" class="btn-secondary" id="${id}-login-done" hidden disabled>${LOGIN_DONE_LABEL}</button>` : ''}
        <button type="button" class="btn-danger" id="${id}-stop" disabled>停止</button>
      </div>
    </section>`;
  applyManifestDefaults(provider);
  bindManifestHandlers(provider, actions);
  if (capabilityOn(provider, 'scanToc')) bindTocSelector(provider);
  mountMarkdownPreviews(area).then(() => {
    hydrateGuideImages(area, provider);
    bindCollapsibleGuideImages(area, provider);
    bindRenderedMarkdownLinks(area);
  }, (error) => writeDetailedLog('provider', 'error', `教程渲染失败：${formatError(error)}`));
}

function applyManifestDefaults(provider) {
  const folder = defaultOutputFolder(provider);
  if (!folder) return;
  for (const field of manifestFields(provider)) {
    if (!isOutputField(field)) continue;
    const input = document.getElementById(manifestFieldId(provider, field.name));
    if (!input || input.type === 'checkbox' || String(input.value).trim() !== '') continue;
    input.value = folder;
    input.setAttribute('data-history-default-value', folder);
  }
}

function manifestFieldInput(provider, field) {
  return document.getElementById(manifestFieldId(provider, field.name));
}

// A number input that holds text the browser cannot read as a number reports an empty value;
// it is read as not-a-number so that the user hears about it instead of losing the field.
function manifestFieldValue(provider, field) {
  const input = manifestFieldInput(provider, field);
  if (!input) return field.type === 'checkbox' ? false : '';
  if (input.type === 'checkbox') return Boolean(input.checked);
  if (input.validity && input.validity.badInput) return 'NaN';
  return String(input.value === undefined || input.value === null ? '' : input.value).trim();
}

function manifestFieldValidationMessage(field, value) {
  const label = fieldLabel(field);
  if (field.required && (field.type === 'checkbox' ? value !== true : value === '')) {
    return field.type === 'checkbox' ? `请勾选：${label}` : `请填写：${label}`;
  }
  if (field.type === 'number' && value !== '' && value !== false) {
    const number = Number(value);
    if (!Number.isFinite(number)) return `${label}必须是数字`;
    const min = Number(field.min);
    const max = Number(field.max);
    if (field.min !== undefined && field.min !== null && field.min !== '' && Number.isFinite(min) && number < min) {
      return `${label}不能小于 ${field.min}`;
    }
    if (field.max !== undefined && field.max !== null && field.max !== '' && Number.isFinite(max) && number > max) {
      return `${label}不能大于 ${field.max}`;
    }
  }
  return '';
}

function listOfKeys(value) {
  if (value === undefined || value === null) return [];
  return (Array.isArray(value) ? value : [value]).map((item) => String(item));
}

function firstDefined(...values) {
  return values.find((value) => value !== undefined && value !== null);
}

function manifestActionKey(action) {
  return String(action.id || action.kind || action.label || '').trim();
}

function manifestFieldAppliesToAction(field, action) {
  const key = manifestActionKey(action);
  const kind = typeof action.kind === 'string' ? action.kind : '';
  const matches = (list) => list.includes(key) || (kind !== '' && list.includes(kind));
  const included = listOfKeys(firstDefined(field.actions, field.includeActions, field.onlyActions));
  if (included.length > 0 && !matches(included)) return false;
  const excluded = listOfKeys(firstDefined(field.excludeActions, field.skipActions));
  if (matches(excluded)) return false;
  if (isOutputField(field)) {
    return OUTPUT_USING_KINDS.includes(kind.toLowerCase()) || OUTPUT_USING_KEYS.includes(key.toLowerCase());
  }
  return true;
}

function isScanAction(action) {
  return action.kind === 'scan' || action.scanToc === true || action.id === 'scan';
}

function buildManifestActionArgs(provider, action) {
  const args = (Array.isArray(action.args) ? action.args : []).map((item) => String(item));
  const values = {};
  for (const field of manifestFields(provider)) {
    if (field.type === 'notice' || !manifestFieldAppliesToAction(field, action)) continue;
    const value = manifestFieldValue(provider, field);
    const message = manifestFieldValidationMessage(field, value);
    if (message) throw new ManifestFieldError(field, message);
    values[field.name] = value;
    if (field.type === 'checkbox') {
      if (value) {
        if (field.arg) args.push(String(field.arg));
        if (field.checkedValue !== undefined) args.push(String(field.checkedValue));
      } else if (field.falseArg) {
        args.push(String(field.falseArg));
      }
    } else if (value !== '') {
      if (field.arg) args.push(String(field.arg), value);
      else if (field.positional) args.push(value);
    }
  }
  if (!isScanAction(action) && action.includeSelection !== false && capabilityOn(provider, 'scanToc')) {
    args.push(...selectedTocArgs(provider));
  }
  const checkpointKind = String(action.kind || action.id || '').toLowerCase();
  if (provider.checkpoint && provider.checkpoint.supported === true && CHECKPOINT_KINDS.includes(checkpointKind) &&
    !args.includes('--checkpoint-file') && typeof MorvekTaskResume !== 'undefined') {
    args.push(...MorvekTaskResume.providerCheckpointArgs(provider, values));
  }
  return args;
}

function clearManifestFieldError(provider, field) {
  const input = manifestFieldInput(provider, field);
  const line = input ? document.getElementById(`${input.id}-error`) : null;
  if (input) input.removeAttribute('aria-invalid');
  if (line) {
    line.textContent = '';
    line.hidden = true;
  }
}

// A failed argument check is the user's to fix, and its message says how; the error
// classifier knows none of these texts and would put its generic failure in their place.
function notifyArgumentError(error, title) {
  const message = error instanceof Error ? error.message : String(error);
  notifyError(error, { title, userMessage: message, recovery: '' });
}

function showManifestFieldError(provider, field, message) {
  const input = manifestFieldInput(provider, field);
  if (!input) {
    notifyArgumentError(message, '参数检查失败');
    return;
  }
  const line = document.getElementById(`${input.id}-error`);
  if (line) {
    line.textContent = message;
    line.hidden = false;
  }
  input.setAttribute('aria-invalid', 'true');
  const folded = input.closest('details');
  if (folded) folded.open = true;
  input.focus();
}

function resultErrorText(result) {
  const info = result && (result.errorInfo || (result.data && result.data.errorInfo));
  return (result && result.error) || (info && info.userMessage) || '未知错误';
}

function logResultData(result) {
  if (result && result.data !== undefined && result.data !== null) writeLog(JSON.stringify(result.data, null, 2), 'info');
}

function applyManifestUpdates(provider, action, data) {
  const updates = Array.isArray(action.updates) ? action.updates : [];
  const tree = typeof MorvekTocTree !== 'undefined' ? MorvekTocTree : null;
  for (const update of updates) {
    if (!update || typeof update !== 'object') continue;
    const name = update.field || update.name;
    const input = name ? document.getElementById(manifestFieldId(provider, name)) : null;
    if (!input) continue;
    const value = tree ? tree.valueAtPath(data, update.path) : undefined;
    if (input.tagName === 'SELECT' || update.type === 'options') {
      if (input.tagName !== 'SELECT') continue;
      const items = Array.isArray(value) ? value : [];
      const options = [];
      if (update.placeholder !== undefined) options.push(`<option value="">${escapeHtml(update.placeholder)}</option>`);
      for (const item of items) {
        const isObject = item && typeof item === 'object';
        const optionValue = isObject ? item[update.valueKey || 'id'] : item;
        const optionLabel = isObject ? item[update.labelKey || 'name'] : item;
        options.push(`<option value="${escapeHtml(optionValue)}">${escapeHtml(optionLabel)}</option>`);
      }
      input.innerHTML = options.join('');
    } else if (input.type === 'checkbox') {
      input.checked = Boolean(value);
    } else if (value !== undefined && value !== null) {
      input.value = String(value);
    } else {
      continue;
    }
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }
}

function setLoginDoneVisible(provider, visible) {
  const button = document.getElementById(`${provider.id}-login-done`);
  if (!button) return;
  button.hidden = !visible;
  button.disabled = !visible;
  if (visible) button.textContent = LOGIN_DONE_LABEL;
}

async function runManifestAction(provider, action) {
  if (action.openUrl) {
    if (action.confirm && !(await confirmUserAction(action.confirm, { title: '确认打开外部页面', confirmLabel: '打开页面' }))) return;
    openExternalAddress(action.openUrl);
    return;
  }
  const script = action.script || provider.script;
  if (!script) {
    notifyUser('这个动作没有配置脚本，可能只是纯教程型平台。', 'info');
    return;
  }
  let args;
  try {
    args = buildManifestActionArgs(provider, action);
  } catch (error) {
    if (error instanceof ManifestFieldError) showManifestFieldError(provider, error.field, error.message);
    else notifyArgumentError(error, '参数检查失败');
    return;
  }
  if (action.confirm && !(await confirmUserAction(action.confirm, { title: '确认执行平台动作', confirmLabel: '继续' }))) return;
  if (!(await confirmProviderExecution(provider, action))) return;
  const isLogin = action.kind === 'login';
  if (isLogin) setLoginDoneVisible(provider, true);
  const label = action.label || provider.title || '';
  const subject = action.label || '任务';
  const title = action.progressTitle || action.label || provider.title;
  startProgress(title, action.progressDetail || '正在执行平台动作...');
  writeLog(`开始：${label}`, 'info');
  try {
    const result = await runProviderCommand(script, args, {
      providerId: provider.id,
      title,
      action: action.actionName || action.label || action.id,
      track: shouldTrackManifestAction(action),
    });
    if (isStoppedResult(result)) {
      writeLog(`${action.label || ''}已停止，已完成项目会在下次继续时跳过。`, 'warn');
      finishProgress('stopped', `${subject}已停止`);
    } else if (result && result.success) {
      appendExportResourceRecoveryLog(result, action.label || action.id);
      logResultData(result);
      applyManifestUpdates(provider, action, result.data);
      if (isScanAction(action)) {
        const state = loadTocState(provider, result.data);
        const count = selectableExportIds(state.nodes).length;
        writeLog(`目录读取完成：共 ${count} 篇，默认已全选。`, 'success');
        finishProgress('completed', `目录读取完成，共 ${count} 篇`);
      } else {
        finishProgressForTaskResult(result, `${subject}完成`, { provider });
      }
    } else {
      writeLog(`失败：${resultErrorText(result)}`, 'error');
      finishProgressForTaskResult(result, `${subject}完成`, { provider, failedDetail: `${subject}失败，请查看运行日志` });
    }
  } catch (error) {
    writeLog(`错误：${formatError(error)}`, 'error');
    finishProgress('failed', `${subject}出错，请查看运行日志`);
  } finally {
    if (isLogin) setLoginDoneVisible(provider, false);
  }
}

async function confirmManifestLoginDone(provider, button) {
  button.disabled = true;
  button.textContent = '正在保存凭证...';
  let answer = null;
  try {
    const send = bridgeMethod('sendPythonInput');
    answer = send ? await send('\n') : null;
  } catch (error) {
    answer = { success: false, error: formatError(error) };
  }
  if (answer && answer.success) return;
  button.disabled = false;
  button.textContent = LOGIN_DONE_LABEL;
  notifyUser((answer && answer.error) || '当前登录任务没有等待确认', 'warn');
}

async function browseManifestField(provider, field, input) {
  const directory = field.type === 'directory';
  const choose = bridgeMethod(directory ? 'selectDirectory' : 'selectFile');
  if (!choose) return;
  const title = field.dialogTitle || field.label || (directory ? '选择目录' : '选择文件');
  const options = directory ? { title, defaultPath: input.value || undefined }
    : { title, filters: Array.isArray(field.filters) ? field.filters : [] };
  try {
    const chosen = await choose(options);
    const path = typeof chosen === 'string' ? chosen : (chosen && (chosen.path || chosen.filePath)) || '';
    if (!path) return;
    input.value = path;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
    if (!manifestFieldValidationMessage(field, manifestFieldValue(provider, field))) clearManifestFieldError(provider, field);
  } catch (error) {
    writeLog(`${title}失败：${formatError(error)}`, 'error');
  }
}

function bindManifestHandlers(provider, actions) {
  const area = contentArea();
  for (const field of manifestFields(provider)) {
    if (field.type === 'notice') continue;
    const input = manifestFieldInput(provider, field);
    if (!input) continue;
    const revalidate = () => {
      if (input.getAttribute('aria-invalid') !== 'true') return;
      if (!manifestFieldValidationMessage(field, manifestFieldValue(provider, field))) clearManifestFieldError(provider, field);
    };
    input.addEventListener('input', revalidate);
    input.addEventListener('change', revalidate);
    const browse = document.getElementById(`${input.id}-browse`);
    if (browse) browse.addEventListener('click', () => browseManifestField(provider, field, input));
  }
  area.querySelectorAll('[data-manifest-action]').forEach((button) => {
    const key = button.getAttribute('data-manifest-action');
    const action = actions.find((candidate) => (candidate.id || candidate.label || '') === key);
    if (!action) return;
    button.addEventListener('click', () => {
      runManifestAction(provider, action).catch((error) => writeLog(`错误：${formatError(error)}`, 'error'));
    });
  });
  const loginDone = document.getElementById(`${provider.id}-login-done`);
  if (loginDone) loginDone.addEventListener('click', () => confirmManifestLoginDone(provider, loginDone));
  const stop = document.getElementById(`${provider.id}-stop`);
  if (stop) stop.addEventListener('click', () => handleStop());
}
