// The reader's measures, run inside the page: the same in headless Chromium (reader_bench.js)
// and in the application's window (reader_window_bench.py). Each answers milliseconds from the
// page's own call to the painted result. Evaluated as a script, it puts `__readerBench` on the
// page.
(function (scope) {
  'use strict';

  // The frame after the change, painted.
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

  // Until `condition` holds, looked at whenever the page changes (not by polling, which would
  // take the main thread from what is measured), with a look every 50 ms for changes no
  // observer sees.
  function until(condition) {
    return new Promise((resolve) => {
      if (condition()) {
        resolve();
        return;
      }
      const observer = new MutationObserver(check);
      const timer = setInterval(check, 50);
      function check() {
        if (!condition()) return;
        observer.disconnect();
        clearInterval(timer);
        resolve();
      }
      observer.observe(document.body, { subtree: true, childList: true, attributes: true });
    });
  }

  const previewDrawn = () => Boolean(document.querySelector('[data-md-article] .morvek-vditor-preview[aria-busy="false"]'));

  // Long tasks of the main thread from the moment this is called, where the browser reports
  // them.
  function watchLongTasks() {
    scope.__benchLongTasks = [];
    if (typeof PerformanceObserver !== 'function' ||
      !(PerformanceObserver.supportedEntryTypes || []).includes('longtask')) return false;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) scope.__benchLongTasks.push(entry.duration);
    }).observe({ type: 'longtask', buffered: false });
    return true;
  }

  const longestTask = () => Math.max(0, ...(scope.__benchLongTasks || []));

  async function listing(folder) {
    const start = performance.now();
    await MorvekMarkdownDock.loadFolder(folder, { autoSelect: false });
    await painted();
    return { ms: performance.now() - start, rows: document.querySelectorAll('[data-md-open-file]').length };
  }

  async function click(target) {
    const button = document.querySelector(`[data-md-open-file="${CSS.escape(target)}"]`);
    button.scrollIntoView({ block: 'nearest' });
    await painted();
    const start = performance.now();
    button.click();
    await until(() => {
      const reader = MorvekMarkdownDock.state.reader;
      return reader.status === 'ready' && reader.path === target && previewDrawn();
    });
    await painted();
    return performance.now() - start;
  }

  // The first screen of a big document, then thirty screens further down, each drawn as it
  // comes near.
  async function bigDocument(file) {
    const start = performance.now();
    MorvekMarkdownDock.loadFile(file);
    await until(() => previewDrawn() && MorvekMarkdownDock.state.reader.path === file);
    await painted();
    const firstScreen = performance.now() - start;
    const article = document.querySelector('[data-md-article]');
    for (let screen = 0; screen < 30; screen += 1) {
      article.scrollTop += article.clientHeight;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return { firstScreen, steps: document.querySelectorAll('.md-document-step').length };
  }

  scope.__readerBench = { watchLongTasks, longestTask, listing, click, bigDocument };
})(typeof window !== 'undefined' ? window : globalThis);
