// MorvekMarkdownDock: the one object through which the shell and the task screens reach the
// Markdown reader, its live export view and the side dock. The parts it is made of are the
// scripts beside this one (markdown_reader_state.js and the files it names).
(function (scope) {
  'use strict';

  const parts = scope.MorvekMarkdownReaderParts;
  const { state, runtime } = parts;

  function init() {
    const dock = document.getElementById('markdown-dock');
    if (!dock) return;
    runtime.dockElement = dock;
    parts.loadDockSettings();
    parts.bindDock(dock);
    parts.bindReaderEvents(dock);
    const api = parts.host();
    if (api && typeof api.onMarkdownTreeProgress === 'function' && !runtime.subscribed) {
      runtime.subscribed = true;
      api.onMarkdownTreeProgress(parts.handleTreeProgress);
    }
    parts.updateLiveButton();
    parts.draw();
  }

  function renderReaderPage(container) {
    if (!container) return;
    parts.stopPreview();
    parts.close();
    container.innerHTML = '<div class="markdown-reader-page" data-md-reader-host></div>';
    runtime.readerHost = container;
    runtime.readerInner = container.querySelector('[data-md-reader-host]');
    parts.bindReaderEvents(container);
    parts.draw();
    parts.restoreLastFolder();
  }

  function clearReaderPage(container) {
    if (runtime.readerHost && runtime.readerHost === container) {
      parts.removeEditorIfIn(container);
      runtime.readerHost = null;
      runtime.readerInner = null;
    }
    parts.draw();
  }

  function render() {
    // Previews and editors take the theme when mounted; drawing them again follows a change.
    parts.draw(true);
  }

  scope.MorvekMarkdownDock = Object.freeze({
    init,
    render,
    close: parts.close,
    open: parts.openDock,
    showReaderLanding: parts.showReaderLanding,
    openLiveExportReader: parts.openLiveExportReader,
    loadFolder: parts.loadFolder,
    loadFile: parts.loadFile,
    chooseFolder: parts.chooseFolder,
    chooseFile: parts.chooseFile,
    renderReaderPage,
    clearReaderPage,
    setExportDirectories: parts.setExportDirectories,
    prepareLiveExport: parts.prepareLiveExport,
    updateLiveStatus: parts.updateLiveStatus,
    stopLiveExport: parts.stopLiveExport,
    startPreview: parts.startPreview,
    stopPreview: parts.stopPreview,
    setPreview: parts.setPreview,
    state,
  });
})(typeof window !== 'undefined' ? window : globalThis);
