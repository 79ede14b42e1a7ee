// Hand-made export pages of the built-in platforms (templates of index.html) and the generic
// form of a provider without fields or actions. One set of handlers turns their named inputs
// into the command line of login, table-of-contents reading and export.
'use strict';

/* global MorvekMarkdownDock */

const ZSXQ_PROVIDERS = Object.freeze(['zsxq-group', 'zsxq-column']);
const ZSXQ_GROUP_HIGH_RISK_LIMIT = 1000;
const PROVIDER_FLOW_OWNED_IMPORTS = Object.freeze(['yinxiang-import', 'ima-import']);
const PROVIDER_FLOW_OWNED_ARGS = Object.freeze(['yuque-import', 'ima-export']);

function toolElement(provider, suffix) {
  return document.getElementById(`${provider.id}-${suffix}`);
}

function toolValue(provider, suffix) {
  const element = toolElement(provider, suffix);
  return element ? String(element.value === undefined || element.value === null ? '' : element.value).trim() : '';
}

function toolChecked(provider, suffix) {
  const element = toolElement(provider, suffix);
  return Boolean(element && element.checked);
}

function toolActionWord(provider) {
  return isImportProvider(provider) ? '导入' : '导出';
}

function supportsAutoOutputFolder(provider) {
  return manifestFields(provider).some((field) => field.name === 'auto_output_folder' && field.arg === '--auto-output-folder');
}

function renderGenericProviderForm(value) {
  const provider = value && typeof value === 'object' ? value : refreshProviderTools()[String(value || '')];
  if (!provider) return;
  const declared = (Array.isArray(provider.fields) && provider.fields.length > 0) ||
    (Array.isArray(provider.actions) && provider.actions.length > 0);
  if (declared) {
    renderManifestProviderForm(provider);
    return;
  }
  const area = contentArea();
  if (!area) return;
  const id = escapeHtml(provider.id);
  const word = toolActionWord(provider);
  const importing = isImportProvider(provider);
  const defaults = provider.defaults || {};
  const delay = defaults.delay !== undefined ? defaults.delay : 1.0;
  const jitter = defaults.jitter !== undefined ? defaults.jitter : 0.5;
  const login = capabilityOn(provider, 'login');
  area.innerHTML = `
    <section class="view-panel provider-panel generic-provider" data-provider-form="${id}">
      <header class="provider-panel-header">
        ${renderTrustBadge(provider)}
        <h3>${outsideNameHtml(provider.name, provider.title, provider.id)}</h3>
      </header>
      ${renderProviderSafetyNotice(provider)}
      ${renderRequirements(provider)}
      <div class="form-section">
        ${provider.noUrl ? '' : `<div class="form-row">
          <label for="${id}-url">入口 URL<span class="required-mark" aria-hidden="true">*</span></label>
          <div class="form-control"><input type="url" id="${id}-url" required data-history-kind="url" data-history-key="url"></div>
        </div>`}
        <div class="form-row">
          <label for="${id}-output">${importing ? '本地目录' : '输出目录'}</label>
          <div class="form-control"><div class="input-with-button">
            <input type="text" id="${id}-output" placeholder="${importing ? '选择要导入的本地 Markdown 目录' : '留空使用默认输出目录'}"
              data-history-kind="path" data-history-key="${importing ? 'source_dir' : 'output'}">
            <button type="button" class="btn-secondary" id="${id}-browse-output">浏览</button>
          </div></div>
        </div>
        <details class="advanced-fields">
          <summary>${word}选项</summary>
          <div class="advanced-fields-body">
            <div class="form-row"><label for="${id}-delay">请求延迟秒</label>
              <div class="form-control"><input type="number" id="${id}-delay" min="0" step="0.1" value="${escapeHtml(delay)}"></div></div>
            <div class="form-row"><label for="${id}-jitter">随机浮动秒</label>
              <div class="form-control"><input type="number" id="${id}-jitter" min="0" step="0.1" value="${escapeHtml(jitter)}"></div></div>
            <div class="form-row checkbox-row"><label class="checkbox-label" for="${id}-incremental">
              <input type="checkbox" id="${id}-incremental" checked><span>增量${word}</span></label></div>
          </div>
        </details>
      </div>
      <div class="action-section">
        ${login ? `<button type="button" class="btn-secondary" id="${id}-login">登录并保存凭证</button>
        <button type="button" class="btn-secondary" id="${id}-login-done" hidden disabled>我已完成登录，保存凭证</button>` : ''}
        <button type="button" class="btn-primary" id="${id}-export">开始${word}</button>
        <button type="button" class="btn-danger" id="${id}-stop" disabled>停止</button>
        <button type="button" class="btn-secondary" id="${id}-open-dir">打开目录</button>
      </div>
    </section>`;
  initializeToolHandlers(provider);
}

function insertTemplateTocSelector(provider) {
  const area = contentArea();
  const actions = area && area.querySelector('.action-section');
  if (!actions || area.querySelector(`.toc-section[data-toc-provider="${CSS.escape(provider.id)}"]`)) return;
  actions.insertAdjacentHTML('beforebegin', tocSectionHtml(provider, 'template'));
  if (!toolElement(provider, 'scan-toc')) {
    const scan = document.createElement('button');
    scan.type = 'button';
    scan.className = 'btn-secondary';
    scan.id = `${provider.id}-scan-toc`;
    scan.textContent = '读取目录';
    const exportButton = toolElement(provider, 'export');
    if (exportButton && exportButton.parentElement === actions) actions.insertBefore(scan, exportButton);
    else actions.prepend(scan);
  }
  bindTocSelector(provider);
}

function applyAutoOutputFolderSupport(provider) {
  const checkbox = toolElement(provider, 'auto-output-folder');
  if (!checkbox) return;
  const supported = supportsAutoOutputFolder(provider);
  const row = checkbox.closest('.form-row') || checkbox.closest('label') || checkbox;
  row.hidden = !supported;
  checkbox.disabled = !supported;
}

function fillDefaultOutput(provider) {
  const output = toolElement(provider, 'output');
  const folder = defaultOutputFolder(provider);
  if (!output || !folder || String(output.value).trim() !== '') return;
  output.value = folder;
  output.setAttribute('data-history-default-value', folder);
}

async function browseOutputFolder(provider) {
  const output = toolElement(provider, 'output');
  const choose = bridgeMethod('selectDirectory');
  if (!output || !choose) return;
  try {
    const chosen = await choose({ title: '选择输出目录', defaultPath: output.value || undefined });
    if (typeof chosen !== 'string' || !chosen) return;
    output.value = chosen;
    output.dispatchEvent(new Event('input', { bubbles: true }));
    output.dispatchEvent(new Event('change', { bubbles: true }));
  } catch (error) {
    writeLog(`选择输出目录失败：${formatError(error)}`, 'error');
  }
}

async function openToolOutputFolder(provider) {
  const requested = toolValue(provider, 'output');
  const target = latestExportOutputForTool(provider.id, requested) || requested;
  if (!target) {
    notifyUser('请先指定输出目录。', 'warn');
    return;
  }
  const openPath = bridgeMethod('openPath');
  if (!openPath) return;
  try {
    const answer = await openPath(target);
    if (answer && answer.success === false) writeLog(`打开目录失败：${answer.error || target}`, 'error');
  } catch (error) {
    writeLog(`打开目录失败：${formatError(error)}`, 'error');
  }
}

function zsxqUrlError(provider, url) {
  if (provider.id === 'zsxq-group' && url.includes('/columns/')) {
    return '这是知识星球专栏 URL，请切换到“知识星球专栏导出”。';
  }
  if (provider.id === 'zsxq-column' && !url.includes('/columns/')) {
    return '这是知识星球 Group/帖子 URL，请切换到“知识星球 Group 帖子导出”。';
  }
  return '';
}

function zsxqSeconds(value) {
  const number = Number(value);
  return Number.isFinite(number) ? String(Math.max(number, 1)) : '2.5';
}

function zsxqGroupLimit(provider) {
  const text = toolValue(provider, 'limit') || '50';
  const number = Number(text);
  if (!Number.isFinite(number) || number < 1) throw new Error('知识星球 Group 单次导出数量至少为 1 条。');
  return { text, number };
}

function buildExportArgs(provider, options = {}) {
  const scan = Boolean(options.scan);
  const isZsxq = ZSXQ_PROVIDERS.includes(provider.id);
  // These pages check their own inputs, with their own messages.
  if (PROVIDER_FLOW_OWNED_ARGS.includes(provider.id)) {
    return buildProviderFlowArgs(provider, { scan, includeSelection: options.includeSelection });
  }
  const url = toolValue(provider, 'url');
  if (!provider.noUrl && !url) throw new Error('请先填写 URL');
  if (isZsxq) {
    const message = zsxqUrlError(provider, url);
    if (message) throw new Error(message);
  }
  const args = [];
  if (!provider.noUrl) args.push(provider.urlParam || '--url', url);
  const output = toolValue(provider, 'output');
  if (scan) args.push('--scan-toc');
  else if (output) args.push(provider.outputParam || '--output', output);
  if (!scan && toolChecked(provider, 'incremental')) args.push('--incremental');
  if (!scan && supportsAutoOutputFolder(provider)) {
    const checkbox = toolElement(provider, 'auto-output-folder');
    args.push(!checkbox || checkbox.checked ? '--auto-output-folder' : '--flat-output');
  }
  for (const [suffix, flag] of [['delay', '--request-delay'], ['jitter', '--request-jitter']]) {
    const value = toolValue(provider, suffix);
    if (value) args.push(flag, isZsxq ? zsxqSeconds(value) : value);
  }
  if (!scan) args.push('--progress-every', '1');
  if (!scan && provider.checkpoint && provider.checkpoint.supported === true && output) {
    args.push('--checkpoint-file', `${output.replace(/[\\/]+$/, '')}/.morvek/checkpoint.sqlite`, '--resume');
  }
  if (isZsxq) {
    if (provider.id === 'zsxq-group' && !toolChecked(provider, 'follow-related-links')) {
      args.push('--max-depth', '0', '--follow-link-scope', 'none');
    } else {
      const depth = toolValue(provider, 'max-depth');
      const scope = toolValue(provider, 'follow-link-scope');
      if (depth) args.push('--max-depth', depth);
      if (scope) args.push('--follow-link-scope', scope);
      if (provider.id === 'zsxq-group') args.push('--follow-group-links');
    }
    const groupScope = toolValue(provider, 'group-scope');
    if (groupScope) args.push('--group-scope', groupScope);
    if (!scan) {
      if (provider.id === 'zsxq-group') {
        args.push('--limit', zsxqGroupLimit(provider).text);
        for (const suffix of ['long-sleep-after', 'long-sleep-every', 'long-sleep-min', 'long-sleep-max']) {
          const value = toolValue(provider, suffix);
          if (value) args.push(`--${suffix}`, value);
        }
      } else if (toolElement(provider, 'limit') && toolValue(provider, 'limit')) {
        args.push('--limit', toolValue(provider, 'limit'));
      }
      if (toolChecked(provider, 'include-comments')) args.push('--include-comments');
      if (toolChecked(provider, 'download-files')) args.push('--download-files');
    }
  }
  if (provider.id === 'yuque' && !scan) {
    if (!toolChecked(provider, 'download-attachments')) args.push('--skip-attachments');
    if (!toolChecked(provider, 'include-source')) args.push('--no-source');
  }
  if (!scan && options.includeSelection !== false) args.push(...selectedTocArgs(provider));
  return args;
}

function followsRelatedLinks(provider) {
  if (provider.id !== 'zsxq-group' || !toolChecked(provider, 'follow-related-links')) return false;
  const depth = Number(toolValue(provider, 'max-depth'));
  return toolValue(provider, 'follow-link-scope') === 'all' || (Number.isFinite(depth) && depth > 1);
}

async function confirmZsxqRecursion(provider) {
  if (!followsRelatedLinks(provider)) return true;
  return confirmUserAction('关联帖子递归会显著增加请求并更容易触发知识星球风控。确认继续吗？', {
    title: '确认递归抓取关联帖子', confirmLabel: '继续递归导出', danger: true,
  });
}

async function confirmZsxqPreflight(provider) {
  if (provider.id === 'zsxq-group') {
    const { number } = zsxqGroupLimit(provider);
    if (number > ZSXQ_GROUP_HIGH_RISK_LIMIT) {
      const message = `本次计划导出 ${number} 条知识星球帖子。\n\n` +
        '大批量连续抓取容易触发知识星球平台风控，可能导致账号被限制访问或临时封禁。\n' +
        '建议分批导出，并把单次任务控制在 24 小时以内。\n\n确认继续导出吗？';
      const confirmed = await confirmUserAction(message, { title: '高风险批量导出确认', confirmLabel: '继续导出', danger: true });
      if (!confirmed) return false;
    }
  }
  return confirmZsxqRecursion(provider);
}

function supportsLiveMarkdown(provider) {
  const toc = provider.toc || {};
  const outputField = manifestFields(provider).some((field) => field.type === 'directory' && field.name === 'output');
  return capabilityOn(provider, 'export') && capabilityOn(provider, 'tree') && outputField &&
    Boolean(toc.itemsPath) && Boolean(toc.selectionArg);
}

function argumentAfter(args, flag) {
  const index = args.indexOf(flag);
  return index >= 0 && index + 1 < args.length ? args[index + 1] : '';
}

function liveDock() {
  return typeof MorvekMarkdownDock !== 'undefined' && MorvekMarkdownDock ? MorvekMarkdownDock : null;
}

async function handleExport(provider) {
  const word = toolActionWord(provider);
  let args;
  try {
    args = buildExportArgs(provider, { scan: false });
    if (ZSXQ_PROVIDERS.includes(provider.id) && !(await confirmZsxqPreflight(provider))) return;
  } catch (error) {
    notifyArgumentError(error, `${word}参数检查失败`);
    return;
  }
  if (provider.id === 'yuque-import') {
    if (!(await confirmProviderFlowWrite(provider, args))) return;
  }
  if (!(await confirmProviderExecution(provider))) return;
  if (!provider.script) {
    notifyUser('这个动作没有配置脚本，可能只是纯教程型平台。', 'info');
    return;
  }
  const title = `${word}：${provider.title}`;
  startProgress(title, `正在准备${word}任务...`);
  writeLog(`开始${word}：${provider.title}`, 'info');
  const selected = tocStateFor(provider.id).loaded ? tocSelectionCount(provider) : 0;
  if (tocStateFor(provider.id).loaded) {
    writeLog(`本次按目录选择导出：已选择 ${selected} 篇。`, 'info');
    updateProgress(0, selected, `已选择 ${selected} 篇，正在读取远端内容...`);
  }
  const dock = liveDock();
  const live = !isImportProvider(provider) && supportsLiveMarkdown(provider) && dock &&
    typeof dock.prepareLiveExport === 'function';
  if (live) {
    const outputPath = argumentAfter(args, provider.outputParam || '--output') || argumentAfter(args, '--output');
    dock.prepareLiveExport({ outputPath, title, originTool: provider.id });
  }
  try {
    const result = await runProviderCommand(provider.script, args, { providerId: provider.id, title, action: word, track: true });
    if (isStoppedResult(result)) {
      writeLog(`${word}已停止，已完成项目会在下次继续时跳过。`, 'warn');
      finishProgress('stopped', `${word}已停止`);
    } else if (result && result.success) {
      appendExportResourceRecoveryLog(result, word);
      logResultData(result);
      finishProgressForTaskResult(result, `${word}完成`, { provider });
    } else {
      writeLog(`${word}失败：${resultErrorText(result)}`, 'error');
      finishProgressForTaskResult(result, `${word}完成`, { provider, failedDetail: `${word}失败，请查看运行日志` });
    }
  } catch (error) {
    writeLog(`${word}出错：${formatError(error)}`, 'error');
    finishProgress('failed', `${word}出错，请查看运行日志`);
  } finally {
    if (live && typeof dock.stopLiveExport === 'function') dock.stopLiveExport();
  }
}

function setToolLoginDoneVisible(provider, visible) {
  const button = toolElement(provider, 'login-done');
  if (!button) return;
  button.hidden = !visible;
  button.disabled = !visible;
}

async function handleLogin(provider) {
  if (provider.id === 'yinxiang') {
    await handleYinxiangLogin(provider);
    return;
  }
  const url = toolValue(provider, 'url');
  if (!provider.noUrl && !url) {
    notifyUser('请先填写 URL。', 'warn');
    return;
  }
  if (ZSXQ_PROVIDERS.includes(provider.id)) {
    const message = zsxqUrlError(provider, url);
    if (message) {
      notifyArgumentError(message, '参数检查失败');
      return;
    }
  }
  const args = provider.noUrl ? ['--login'] : [provider.urlParam || '--url', url, '--login'];
  if (!(await confirmProviderExecution(provider))) return;
  startProgress(`登录：${provider.title}`, '请在浏览器中完成登录，然后回到工具点击“我已完成登录，保存凭证”。');
  setToolLoginDoneVisible(provider, true);
  writeLog(`开始登录：${provider.title}`, 'info');
  writeLog('请在浏览器中完成登录，登录成功并能看到目标页面后，回到工具点击“我已完成登录，保存凭证”。', 'info');
  try {
    const result = await runProviderCommand(provider.script, args, {
      providerId: provider.id, title: `登录：${provider.title}`, action: '登录', track: false,
    });
    if (isStoppedResult(result)) {
      writeLog('登录已停止。', 'warn');
      finishProgress('stopped', '登录已停止');
    } else if (result && result.success) {
      writeLog('登录成功', 'success');
      finishProgress('completed', '登录凭证已保存');
    } else {
      writeLog(`登录失败：${resultErrorText(result)}`, 'error');
      finishProgress('failed', '登录失败，请查看运行日志');
    }
  } catch (error) {
    writeLog(`登录出错：${formatError(error)}`, 'error');
    finishProgress('failed', '登录出错，请查看运行日志');
  } finally {
    setToolLoginDoneVisible(provider, false);
  }
}

async function confirmLoginDone(provider) {
  const button = toolElement(provider, 'login-done');
  if (button) button.disabled = true;
  let answer = null;
  try {
    const send = bridgeMethod('sendPythonInput');
    answer = send ? await send('\n') : null;
  } catch (error) {
    answer = { success: false, error: formatError(error) };
  }
  if (answer && answer.success) {
    startProgress('保存登录凭证', '正在从浏览器读取登录 Cookie...');
    writeLog('已确认登录完成，正在保存凭证...', 'info');
    return;
  }
  finishProgress('failed', '没有正在等待确认的登录任务');
  writeLog((answer && answer.error) || '没有正在等待确认的登录任务', 'error');
  if (button) button.disabled = false;
}

// The password goes to the script on its standard input only: never an argument, so it never
// appears in a process list, the task history or a report.
async function handleYinxiangLogin(provider) {
  const username = toolValue(provider, 'username');
  const passwordInput = toolElement(provider, 'password');
  const password = passwordInput ? String(passwordInput.value || '') : '';
  if (!username || !password) {
    notifyUser('请先填写印象笔记账号和密码。', 'warn');
    return;
  }
  if (!(await confirmProviderExecution(provider))) return;
  const title = `登录并同步：${provider.title}`;
  startProgress(title, '正在初始化本地同步库并同步笔记...');
  try {
    const result = await runProviderCommand(provider.script, ['--init-auth', '--username', username, '--password-stdin'],
      { providerId: provider.id, title, action: '登录并同步', track: false }, { stdinText: `${password}\n` });
    if (isStoppedResult(result)) {
      writeLog('登录同步已停止。', 'warn');
      finishProgress('stopped', '登录同步已停止');
    } else if (result && result.success) {
      writeLog('印象笔记凭证保存并同步完成', 'success');
      logResultData(result);
      finishProgress('completed', '印象笔记已同步，可以读取目录');
    } else {
      writeLog(`登录同步失败：${resultErrorText(result)}`, 'error');
      finishProgress('failed', '登录同步失败，请查看运行日志');
    }
  } catch (error) {
    writeLog(`登录同步出错：${formatError(error)}`, 'error');
    finishProgress('failed', '登录同步出错，请查看运行日志');
  }
}

async function handleScanToc(provider) {
  let args;
  try {
    args = buildExportArgs(provider, { scan: true, includeSelection: false });
  } catch (error) {
    notifyArgumentError(error, '读取目录参数检查失败');
    return;
  }
  if (ZSXQ_PROVIDERS.includes(provider.id) && !(await confirmZsxqRecursion(provider))) return;
  if (!(await confirmProviderExecution(provider))) return;
  startProgress(`读取目录：${provider.title}`, '正在连接远端服务，准备读取目录结构...', { phase: 'directory' });
  writeLog(`开始读取目录：${provider.title}`, 'info');
  try {
    const result = await runProviderCommand(provider.script, args, {
      providerId: provider.id, title: `读取目录：${provider.title}`, action: '读取目录', track: false,
    });
    if (isStoppedResult(result)) {
      writeLog('读取目录已停止。', 'warn');
      finishProgress('stopped', '读取目录已停止');
    } else if (result && result.success) {
      const state = loadTocState(provider, result.data);
      const count = selectableExportIds(state.nodes).length;
      writeLog(`目录读取完成：共 ${count} 篇，默认已全选。`, 'success');
      finishProgress('completed', `目录读取完成，共 ${count} 篇`);
    } else {
      writeLog(`读取目录失败：${resultErrorText(result)}`, 'error');
      finishProgress('failed', '读取目录失败，请查看运行日志');
    }
  } catch (error) {
    writeLog(`读取目录出错：${formatError(error)}`, 'error');
    finishProgress('failed', '读取目录出错，请查看运行日志');
  }
}

function bindToolButton(provider, suffix, handler) {
  const button = toolElement(provider, suffix);
  if (!button) return;
  button.addEventListener('click', () => {
    Promise.resolve().then(handler).catch((error) => writeLog(`错误：${formatError(error)}`, 'error'));
  });
}

function initializeToolHandlers(value) {
  const provider = value && typeof value === 'object' ? value : refreshProviderTools()[String(value || '')];
  if (!provider) return;
  if (!isImportProvider(provider) && capabilityOn(provider, 'scanToc')) insertTemplateTocSelector(provider);
  applyAutoOutputFolderSupport(provider);
  fillDefaultOutput(provider);
  bindToolButton(provider, 'browse-output', () => browseOutputFolder(provider));
  if (PROVIDER_FLOW_OWNED_IMPORTS.includes(provider.id) || provider.id === 'ima-export') {
    initializeProviderFlow(provider);
    if (provider.id !== 'ima-export') return;
  }
  bindToolButton(provider, 'login', () => handleLogin(provider));
  bindToolButton(provider, 'login-done', () => confirmLoginDone(provider));
  bindToolButton(provider, 'export', () => handleExport(provider));
  bindToolButton(provider, 'scan-toc', () => handleScanToc(provider));
  bindToolButton(provider, 'stop', () => handleStop());
  bindToolButton(provider, 'open-dir', () => openToolOutputFolder(provider));
  if (provider.id === 'yuque-import') initializeProviderFlow(provider);
  appendProviderGuideSection(contentArea(), provider);
}
