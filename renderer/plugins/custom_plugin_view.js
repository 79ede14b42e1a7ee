// The custom plugin view: a provider's own HTML page in a frame sandboxed to scripts only. The
// frame's document is the page store's plugin frame, served under the plugin page policy
// alone (it must not inherit ours, which forbids inline scripts); the plugin's HTML is handed
// to it by message. The page can ask for four things by message, and nothing else reaches
// the bridge: a folder, a file, an https link, and one of the provider's declared actions.
'use strict';

const CUSTOM_PLUGIN_POLICY = "default-src 'none'; img-src data:; media-src data:; font-src data:; " +
  "style-src 'unsafe-inline'; script-src 'unsafe-inline'; form-action 'none'; base-uri 'none';";
const CUSTOM_PLUGIN_FRAME_DOCUMENT = 'plugins/plugin_frame.html';
const CUSTOM_PLUGIN_REQUEST_SOURCE = 'morvek-plugin';
const CUSTOM_PLUGIN_REPLY_SOURCE = 'morvek-host';
const CUSTOM_PLUGIN_MAX_ARGS = 500;
const CUSTOM_PLUGIN_MAX_ARG_LENGTH = 16000;
const CUSTOM_PLUGIN_MAX_TOTAL_LENGTH = 128000;
const CUSTOM_PLUGIN_RUNNING_TEXT = '当前已有任务运行中，请等待结束或先停止当前任务。';

let customPluginMessageCleanup = null;

function sandboxPluginHtml(html) {
  const text = html === undefined || html === null ? '' : String(html);
  const meta = `<meta http-equiv="Content-Security-Policy" content="${CUSTOM_PLUGIN_POLICY}">`;
  const head = /<head(?:\s[^>]*)?>/i.exec(text);
  if (head) {
    const end = head.index + head[0].length;
    return text.slice(0, end) + meta + text.slice(end);
  }
  return `<!doctype html><html><head>${meta}</head><body>${text}</body></html>`;
}

function customPluginArgumentText(value) {
  if (value === undefined || value === null) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'object') {
    try {
      return JSON.stringify(value);
    } catch (_) {
      return String(value);
    }
  }
  return String(value);
}

async function executeCustomPluginAction(provider, actionId, rawArgs) {
  const actions = Array.isArray(provider.actions) ? provider.actions : [];
  const action = actions.find((candidate) => candidate && candidate.id === actionId) || null;
  if (!action || !(action.script || provider.script)) throw new Error('自定义 UI 请求了未声明的动作');
  const args = Array.isArray(rawArgs) ? rawArgs.map(customPluginArgumentText) : [];
  const total = args.reduce((sum, arg) => sum + arg.length, 0);
  if (args.length > CUSTOM_PLUGIN_MAX_ARGS || total > CUSTOM_PLUGIN_MAX_TOTAL_LENGTH ||
      args.some((arg) => arg.length > CUSTOM_PLUGIN_MAX_ARG_LENGTH)) {
    throw new Error('自定义 UI 提交的参数超过安全限制');
  }
  if (isRunning) throw new Error(CUSTOM_PLUGIN_RUNNING_TEXT);
  if (!(await confirmProviderExecution(provider, action))) throw new Error('用户取消执行');

  const title = action.label || provider.title;
  const mode = action.actionName || action.label;
  startProgress(action.progressTitle || action.label || provider.title,
    action.progressDetail || '正在执行插件动作...');
  const ownArgs = Array.isArray(action.args) ? action.args.map(customPluginArgumentText) : [];
  let result;
  try {
    result = await runProviderCommand(action.script || provider.script, [...ownArgs, ...args], {
      providerId: provider.id,
      title,
      action: action.actionName || action.label || '执行',
      track: shouldTrackManifestAction(action),
    });
  } catch (error) {
    finishProgress(false, formatError(error));
    throw error;
  }
  if (isStoppedResult(result)) {
    finishProgress('stopped', '插件动作已停止');
  } else {
    finishProgressForTaskResult(result, '插件动作完成', {
      provider: provider.id, mode, failedDetail: '插件动作失败，请查看运行日志',
    });
  }
  return result;
}

function customPluginRequest(provider, method, payload) {
  const api = globalThis.electronAPI || {};
  const text = (value, fallback) => (value === undefined || value === null ? fallback : String(value));
  switch (method) {
    case 'selectDirectory':
      return api.selectDirectory({
        title: text(payload.title, '选择目录'),
        defaultPath: text(payload.defaultPath, ''),
      });
    case 'selectFile':
      return api.selectFile({
        title: text(payload.title, '选择文件'),
        filters: Array.isArray(payload.filters) ? payload.filters : [],
      });
    case 'openExternal': {
      const url = text(payload.url, '');
      if (!/^https:\/\//i.test(url)) throw new Error('插件界面只允许打开 HTTPS 链接');
      return api.openExternal(url);
    }
    case 'runAction':
      return executeCustomPluginAction(provider, payload.actionId, payload.args);
    default:
      throw new Error(`不支持的插件界面方法：${method}`);
  }
}

function customPluginFailureHtml(error) {
  return '<div class="plugin-empty" role="alert"><strong>插件界面加载失败</strong>' +
    `<p>${escapeHtml(error || '未知错误')}</p></div>`;
}

async function renderCustomPluginProvider(provider) {
  const viewId = currentTool;
  const area = contentArea();
  if (area) area.innerHTML = '<div class="plugin-empty" role="status" aria-live="polite">正在加载插件界面...</div>';
  const getUi = bridgeMethod('getPluginUi');
  if (!getUi) throw new Error('当前版本暂不支持插件界面。');
  const entry = provider.ui && typeof provider.ui.entry === 'string' ? provider.ui.entry : '';
  const answer = await getUi(provider.pluginId, entry);
  if (currentTool !== viewId || !area) return;
  if (!answer || answer.success !== true) {
    area.innerHTML = customPluginFailureHtml(answer && answer.error);
    return;
  }

  const title = outsideName(provider.title, provider.name, provider.id);
  area.innerHTML = `<section class="custom-plugin-view">
      <div class="custom-plugin-banner">
        ${renderTrustBadge(provider)}
        <strong class="custom-plugin-title">${outsideNameHtml(title)}</strong>
        <span class="custom-plugin-note">沙箱界面 · 无 Node 权限 · 默认断网</span>
      </div>
      <div class="custom-plugin-frame-wrap"></div>
    </section>`;
  const frame = document.createElement('iframe');
  frame.className = 'custom-plugin-frame';
  frame.title = cutOneLine(title, ONE_LINE_TOOLTIP_CHARS) || '插件界面';
  frame.setAttribute('sandbox', 'allow-scripts');
  frame.setAttribute('referrerpolicy', 'no-referrer');
  const documentText = sandboxPluginHtml(answer.html);
  let delivered = false;
  // The frame document fires load again once the plugin's page is written into it: the
  // page is handed over once, to the frame document that asked for nothing yet.
  frame.addEventListener('load', () => {
    if (delivered || !frame.contentWindow) return;
    delivered = true;
    frame.contentWindow.postMessage({ source: CUSTOM_PLUGIN_REPLY_SOURCE, document: documentText }, '*');
  });
  frame.src = CUSTOM_PLUGIN_FRAME_DOCUMENT;
  area.querySelector('.custom-plugin-frame-wrap').appendChild(frame);

  const reply = (message) => {
    // A view left meanwhile took its frame along: the reply has nobody to go to.
    if (!frame.isConnected || !frame.contentWindow) return;
    frame.contentWindow.postMessage(message, '*');
  };
  const listener = (event) => {
    if (!frame.contentWindow || event.source !== frame.contentWindow) return;
    const data = event.data;
    if (!data || typeof data !== 'object' || data.source !== CUSTOM_PLUGIN_REQUEST_SOURCE) return;
    const { requestId } = data;
    const method = typeof data.method === 'string' ? data.method : String(data.method);
    const payload = data.payload && typeof data.payload === 'object' ? data.payload : {};
    Promise.resolve().then(() => customPluginRequest(provider, method, payload)).then(
      (value) => reply({ source: CUSTOM_PLUGIN_REPLY_SOURCE, requestId, success: true, data: value === undefined ? null : value }),
      (error) => reply({ source: CUSTOM_PLUGIN_REPLY_SOURCE, requestId, success: false, error: formatError(error) }));
  };
  if (customPluginMessageCleanup) customPluginMessageCleanup();
  window.addEventListener('message', listener);
  customPluginMessageCleanup = () => window.removeEventListener('message', listener);
}
