// The page's only way to the host: `electronAPI`, one method per command and one subscription
// per event, each a thin wrapper over the invoke and listen operations that the desktop shell
// publishes before the page's scripts run.
(function (scope) {
  'use strict';

  const BRIDGE_PREFIX = '[Morvek host bridge]';
  const UNAVAILABLE_CODE = 'MORVEK_HOST_UNAVAILABLE';
  const PROCESS_STATE_EVENT = 'python-process-state';

  const COMMAND_NAMES = Object.freeze([
    'select_directory', 'select_file', 'select_browser_file', 'save_file',
    'run_python_command', 'stop_python_process', 'get_python_process_state', 'send_python_input',
    'protect_task_args', 'restore_task_args', 'read_file', 'read_markdown_file',
    'read_markdown_asset', 'list_markdown_tree', 'directory_exists', 'write_markdown_file',
    'write_file', 'file_exists', 'open_path', 'open_external', 'fetch_remote_text',
    'fetch_remote_image', 'copy_text', 'show_about', 'check_for_updates', 'install_update',
    'get_app_settings', 'save_app_settings', 'detect_browsers', 'get_provider_manifests',
    'read_provider_guide_image', 'get_plugin_catalog', 'install_plugin', 'install_plugin_file',
    'set_plugin_enabled', 'rollback_plugin', 'uninstall_plugin', 'get_plugin_ui', 'get_app_path',
  ]);

  const EVENT_NAMES = Object.freeze({
    onAppInfo: 'app-info',
    onUpdateCheckRequested: 'request-update-check',
    onPythonLog: 'python-log',
    onPythonProcessState: PROCESS_STATE_EVENT,
    onMarkdownTreeProgress: 'markdown-tree-progress',
    onPluginDownloadProgress: 'plugin-download-progress',
    onUpdateProgress: 'update-progress',
  });

  function reportError(error) {
    if (scope.console && typeof scope.console.error === 'function') scope.console.error(error);
  }

  function unavailableError(operation) {
    const error = new Error(
      `${BRIDGE_PREFIX} 无法执行 ${operation}：` +
      '未检测到墨维克桌面运行环境（缺少宿主接口）。' +
      '请通过 Morvek 桌面应用启动，不要直接在浏览器中打开 renderer/index.html。');
    error.name = 'MorvekHostBridgeUnavailableError';
    error.code = UNAVAILABLE_CODE;
    return error;
  }

  function injectedShellGlobal() {
    return scope.__MORVEK__;
  }

  // Only members that carry a value reach the host: an undefined argument is "not given".
  function argumentObject(entries) {
    const args = {};
    for (const [key, value] of entries) {
      if (value !== undefined) args[key] = value;
    }
    return args;
  }

  function createHostApi(shellGlobal = injectedShellGlobal()) {
    const core = shellGlobal && shellGlobal.core;
    const events = shellGlobal && shellGlobal.event;
    const invoke = core && typeof core.invoke === 'function' ? core.invoke.bind(core) : null;
    const listen = events && typeof events.listen === 'function' ? events.listen.bind(events) : null;
    const listenerReadiness = new Map();

    function invokeCommand(command, entries = []) {
      if (!invoke) {
        const error = unavailableError(command);
        reportError(error);
        return Promise.reject(error);
      }
      const args = argumentObject(entries);
      return Promise.resolve().then(() => invoke(command, args));
    }

    // A subscriber made before the query must see every state change announced after it, so
    // the query waits for the latest registration of that event, failed or not.
    function invokeAfterListener(eventName, command) {
      const readiness = listenerReadiness.get(eventName);
      if (!readiness) return invokeCommand(command);
      const send = () => invokeCommand(command);
      return readiness.then(send, send);
    }

    function subscribe(eventName, callback) {
      if (typeof callback !== 'function') {
        throw new TypeError(`${BRIDGE_PREFIX} ${eventName} 监听器必须是函数。`);
      }
      if (!listen) {
        reportError(unavailableError(`listen:${eventName}`));
        return function unsubscribe() {};
      }
      let cancelled = false;
      let remover = null;
      let removalStarted = false;

      function removeOnce() {
        if (!remover || removalStarted) return;
        removalStarted = true;
        const remove = remover;
        Promise.resolve().then(() => remove()).catch(reportError);
      }

      const registration = Promise.resolve()
        .then(() => listen(eventName, (envelope) => {
          if (!cancelled) callback(envelope ? envelope.payload : undefined);
        }))
        .then((unlisten) => {
          if (typeof unlisten !== 'function') {
            throw new TypeError(`${BRIDGE_PREFIX} ${eventName} 未返回有效的取消监听函数。`);
          }
          remover = unlisten;
          if (cancelled) removeOnce();
        });
      listenerReadiness.set(eventName, registration);
      registration.catch(reportError);

      return function unsubscribe() {
        if (cancelled) return;
        cancelled = true;
        removeOnce();
      };
    }

    const api = {
      selectDirectory: (options) => invokeCommand('select_directory', [['options', options]]),
      selectFile: (options) => invokeCommand('select_file', [['options', options]]),
      selectBrowserFile: () => invokeCommand('select_browser_file'),
      saveFile: (options) => invokeCommand('save_file', [['options', options]]),
      runPythonCommand: (command, args, options) => invokeCommand('run_python_command',
        [['command', command], ['args', args], ['options', options]]),
      stopPythonProcess: () => invokeCommand('stop_python_process'),
      getPythonProcessState: () => invokeAfterListener(PROCESS_STATE_EVENT, 'get_python_process_state'),
      sendPythonInput: (text) => invokeCommand('send_python_input', [['text', text]]),
      protectTaskArgs: (args) => invokeCommand('protect_task_args', [['args', args]]),
      restoreTaskArgs: (payload) => invokeCommand('restore_task_args', [['payload', payload]]),
      readFile: (filePath) => invokeCommand('read_file', [['filePath', filePath]]),
      readMarkdownFile: (filePath) => invokeCommand('read_markdown_file', [['filePath', filePath]]),
      readMarkdownAsset: (markdownPath, assetPath) => invokeCommand('read_markdown_asset',
        [['markdownPath', markdownPath], ['assetPath', assetPath]]),
      listMarkdownTree: (directoryPath) => invokeCommand('list_markdown_tree',
        [['directoryPath', directoryPath]]),
      directoryExists: (directoryPath) => invokeCommand('directory_exists',
        [['directoryPath', directoryPath]]),
      writeMarkdownFile: (filePath, content) => invokeCommand('write_markdown_file',
        [['filePath', filePath], ['content', content]]),
      writeFile: (filePath, content) => invokeCommand('write_file',
        [['filePath', filePath], ['content', content]]),
      fileExists: (filePath) => invokeCommand('file_exists', [['filePath', filePath]]),
      openPath: (targetPath) => invokeCommand('open_path', [['targetPath', targetPath]]),
      openExternal: (url) => invokeCommand('open_external', [['url', url]]),
      fetchRemoteText: (url) => invokeCommand('fetch_remote_text', [['url', url]]),
      fetchRemoteImage: (url) => invokeCommand('fetch_remote_image', [['url', url]]),
      copyText: (text) => invokeCommand('copy_text', [['text', text]]),
      showAbout: () => invokeCommand('show_about'),
      checkForUpdates: () => invokeCommand('check_for_updates'),
      installUpdate: () => invokeCommand('install_update'),
      getAppSettings: () => invokeCommand('get_app_settings'),
      saveAppSettings: (settings) => invokeCommand('save_app_settings', [['settings', settings]]),
      detectBrowsers: () => invokeCommand('detect_browsers'),
      getProviderManifests: () => invokeCommand('get_provider_manifests'),
      readProviderGuideImage: (providerId, relativePath) => invokeCommand('read_provider_guide_image',
        [['providerId', providerId], ['relativePath', relativePath]]),
      getPluginCatalog: (options) => invokeCommand('get_plugin_catalog', [['options', options]]),
      installPlugin: (pluginId, channel) => invokeCommand('install_plugin',
        [['pluginId', pluginId], ['channel', channel]]),
      installPluginFile: () => invokeCommand('install_plugin_file'),
      setPluginEnabled: (pluginId, enabled) => invokeCommand('set_plugin_enabled',
        [['pluginId', pluginId], ['enabled', enabled]]),
      rollbackPlugin: (pluginId) => invokeCommand('rollback_plugin', [['pluginId', pluginId]]),
      uninstallPlugin: (pluginId, clearData = false) => invokeCommand('uninstall_plugin',
        [['pluginId', pluginId], ['clearData', clearData]]),
      getPluginUi: (pluginId, entry) => invokeCommand('get_plugin_ui',
        [['pluginId', pluginId], ['entry', entry]]),
      getAppPath: () => invokeCommand('get_app_path'),
    };
    for (const [method, eventName] of Object.entries(EVENT_NAMES)) {
      api[method] = (callback) => subscribe(eventName, callback);
    }
    return Object.freeze(api);
  }

  function installHostBridge() {
    if (scope.electronAPI) return scope.electronAPI;
    const shellGlobal = injectedShellGlobal();
    const api = createHostApi(shellGlobal);
    scope.electronAPI = api;
    const core = shellGlobal && shellGlobal.core;
    const events = shellGlobal && shellGlobal.event;
    if (!core || typeof core.invoke !== 'function' || !events || typeof events.listen !== 'function') {
      reportError(unavailableError('bridge initialization'));
    }
    return api;
  }

  const MorvekHostBridge = Object.freeze({
    COMMAND_NAMES,
    EVENT_NAMES,
    createHostApi,
    installHostBridge,
    unavailableError,
  });

  scope.MorvekHostBridge = MorvekHostBridge;
  if (typeof module !== 'undefined' && module && typeof module.exports === 'object') {
    module.exports = MorvekHostBridge;
  }
  installHostBridge();
})(typeof window !== 'undefined' ? window : globalThis);
