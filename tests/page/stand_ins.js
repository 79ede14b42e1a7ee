// Init scripts that stand in for page modules of other subsystems, which are not part of the
// page yet. Each runs before the page's own scripts and defines what the shell looks up by
// name, recording what the shell asked of it in `window.__trace`.
'use strict';

// The task centre's log and its detailed log. Where the page brings the real log functions,
// they replace these while the scripts load; the recorder then wraps them before the shell
// starts, so that the trace still sees every call the shell makes and the page's log works as
// it does for the user. A detailed entry that `log` itself writes is not traced a second time.
function logRecorder() {
  window.__trace = [];
  let insideLog = 0;
  const traceLog = (message, type, options) => {
    window.__trace.push({ kind: 'log', message, type, options: options || null, at: Date.now() });
  };
  const traceDetail = (source, level, message) => {
    if (insideLog === 0) window.__trace.push({ kind: 'detail', source, level, message });
  };
  const standInLog = (message, type = 'info', options = undefined) => traceLog(message, type, options);
  const standInDetail = (source, level, message) => traceDetail(source, level, message);
  window.log = standInLog;
  window.appendDetailedLog = standInDetail;
  document.addEventListener('DOMContentLoaded', () => {
    const pageLog = window.log;
    const pageDetail = window.appendDetailedLog;
    if (pageLog !== standInLog) {
      window.log = (message, type = 'info', options = undefined) => {
        traceLog(message, type, options);
        insideLog += 1;
        try {
          return pageLog(message, type, options);
        } finally {
          insideLog -= 1;
        }
      };
    }
    if (pageDetail !== standInDetail) {
      window.appendDetailedLog = (source, level, message, meta) => {
        traceDetail(source, level, message);
        return pageDetail(source, level, message, meta);
      };
    }
  }, { once: true });
}

// A traced update check. The page's own update check is a function declaration that replaces
// the stand-in when the scripts load, so the stand-in is put back before the shell starts (this
// listener runs before the shell's).
function updateCheckRecorder() {
  const checkForUpdates = (silent) => {
    window.__trace.push({ kind: 'update-check', silent, at: Date.now() });
  };
  window.checkForUpdates = checkForUpdates;
  document.addEventListener('DOMContentLoaded', () => { window.checkForUpdates = checkForUpdates; });
}

// Two providers of one platform and a guide, registered in the page's provider registry as
// soon as the registry module installs itself (before the page's later scripts read it), and
// kept in front of whatever the host's manifest load brings.
function providers() {
  const manifests = [
    { id: 'demo-export', title: '演示导出', description: '导出演示平台', script: 'provider:demo:export.py',
      capabilities: { export: true, import: true }, platform: 'demo' },
    { id: 'other-export', title: '其他导出', description: '导出其他平台', script: 'provider:other:export.py',
      capabilities: { export: true }, platform: 'other' },
    { id: 'demo-guide', title: '演示教程', description: '', type: 'guide', group: 'guide', platform: 'demo' },
  ];
  Object.defineProperty(window, 'MorvekProviders', {
    configurable: true,
    set(registry) {
      const withStandIns = Object.freeze({
        ...registry,
        replaceExternal: (list) => registry.replaceExternal([...manifests, ...(Array.isArray(list) ? list : [])]),
      });
      Object.defineProperty(window, 'MorvekProviders', { value: withStandIns, configurable: true, writable: true });
      registry.registerMany(manifests);
    },
  });
}

// The reader's dock: records what the view switch and the theme toggle ask of it. The page's
// own module, which loads later, finds the name taken and leaves the stand-in in place.
function markdownDock() {
  const standIn = {
    init() { window.__trace.push({ kind: 'dock', call: 'init' }); },
    render() { window.__trace.push({ kind: 'dock', call: 'render' }); },
    close() { window.__trace.push({ kind: 'dock', call: 'close' }); },
    showReaderLanding() { window.__trace.push({ kind: 'dock', call: 'showReaderLanding' }); },
  };
  Object.defineProperty(window, 'MorvekMarkdownDock', {
    configurable: true,
    get: () => standIn,
    set: () => {},
  });
}

function dismissedOnboarding() {
  return { 'morvek-onboarding-v1-dismissed': 'true' };
}

// The logs and the update check, as one init script: each runs in the page on its own, so the
// two are joined as text rather than one calling the other.
const recorder = `(${logRecorder})();\n(${updateCheckRecorder})();`;

module.exports = { dismissedOnboarding, logRecorder, markdownDock, providers, recorder };
