// Init scripts that stand in for page modules of other subsystems, which are not part of the
// page yet. Each runs before the page's own scripts and defines what the shell looks up by
// name, recording what the shell asked of it in `window.__trace`.
'use strict';

// The task centre's log, its detailed log and the update check.
function recorder() {
  window.__trace = [];
  window.log = (message, type = 'info', options = undefined) => {
    window.__trace.push({ kind: 'log', message, type, options: options || null, at: Date.now() });
  };
  window.appendDetailedLog = (source, level, message) => {
    window.__trace.push({ kind: 'detail', source, level, message });
  };
  window.checkForUpdates = (silent) => {
    window.__trace.push({ kind: 'update-check', silent, at: Date.now() });
  };
}

// The process-state synchronisation and the task-history load, as the task runner's page
// code does them: subscribe, then query; read the history file through the shell's reader.
function taskRunner() {
  window.initializePythonProcessStateSync = () => {
    window.electronAPI.onPythonProcessState((state) => { window.mainPythonProcessState = state; });
    window.pythonProcessStateReady = window.electronAPI.getPythonProcessState().then((state) => {
      window.mainPythonProcessState = state;
    }, () => {});
  };
  window.loadTaskHistory = () => {
    window.__trace.push({ kind: 'history-start' });
    return readJsonFileIfExists(`${appPaths.userData}/task_history.json`).then((records) => {
      window.__trace.push({ kind: 'history-end' });
      return records;
    });
  };
}

// A provider table with two providers of one platform, as the provider catalogue keeps it.
function providers() {
  window.TOOLS = {
    'demo-export': { id: 'demo-export', title: '演示导出', description: '导出演示平台', script: 'provider:demo:export.py',
      capabilities: { export: true, import: true }, platform: 'demo' },
    'other-export': { id: 'other-export', title: '其他导出', description: '导出其他平台', script: 'provider:other:export.py',
      capabilities: { export: true }, platform: 'other' },
    'demo-guide': { id: 'demo-guide', title: '演示教程', description: '', type: 'guide', group: 'guide', platform: 'demo' },
  };
  window.refreshProviderTools = () => window.TOOLS;
  window.allProviders = () => Object.values(window.TOOLS);
  window.platformGroups = () => [{ key: 'demo' }, { key: 'other' }];
  window.renderGenericProviderForm = (tool) => {
    document.getElementById('content-area').innerHTML =
      `<form class="form-section"><input name="url"><button type="button" id="${tool.id}-stop">停止</button></form>`;
  };
  window.renderGuideProvider = () => {
    document.getElementById('content-area').innerHTML = '<div class="guide-content">教程</div>';
  };
  window.taskOriginView = (task) => (task && task.providerId) || 'platform-center';
  window.activeHistoryTask = null;
}

// The reader's dock: records what the view switch and the theme toggle ask of it.
function markdownDock() {
  window.MorvekMarkdownDock = {
    init() { window.__trace.push({ kind: 'dock', call: 'init' }); },
    render() { window.__trace.push({ kind: 'dock', call: 'render' }); },
    close() { window.__trace.push({ kind: 'dock', call: 'close' }); },
    showReaderLanding() { window.__trace.push({ kind: 'dock', call: 'showReaderLanding' }); },
  };
}

function dismissedOnboarding() {
  return { 'morvek-onboarding-v1-dismissed': 'true' };
}

module.exports = { dismissedOnboarding, markdownDock, providers, recorder, taskRunner };
