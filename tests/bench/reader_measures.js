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

  // The tree's row of a document, scrolled into view: where the tree draws only the rows near
  // its view, the pane is scrolled down screen by screen until the row is drawn.
  async function rowOf(target) {
    const selector = `[data-md-open-file="${CSS.escape(target)}"]`;
    const scroller = document.querySelector('[data-md-tree-scroll]');
    let button = document.querySelector(selector);
    if (!button && scroller) {
      for (let top = 0; top <= scroller.scrollHeight && !button; top += scroller.clientHeight) {
        scroller.scrollTop = top;
        await painted();
        button = document.querySelector(selector);
      }
    }
    button.scrollIntoView({ block: 'nearest' });
    await painted();
    return document.querySelector(selector);
  }

  async function click(target) {
    const button = await rowOf(target);
    const start = performance.now();
    button.click();
    await until(() => {
      const reader = MorvekMarkdownDock.state.reader;
      return reader.status === 'ready' && reader.path === target && previewDrawn();
    });
    await painted();
    return performance.now() - start;
  }

  // The longest stall of a 10 ms timer from the moment this is called: what a blocked page
  // shows where the browser reports no long tasks (the window).
  function watchTimer() {
    const watch = { longest: 0, last: performance.now() };
    watch.timer = setInterval(() => {
      const now = performance.now();
      watch.longest = Math.max(watch.longest, now - watch.last - 10);
      watch.last = now;
    }, 10);
    scope.__benchTimer = watch;
  }

  function timerStall() {
    const watch = scope.__benchTimer;
    if (!watch) return 0;
    clearInterval(watch.timer);
    return Math.max(0, watch.longest);
  }

  // The section numbers ("第 N 节") of the big document's headings drawn in the view, and
  // whether its closing line is in it.
  function inView(article) {
    const box = article.getBoundingClientRect();
    const sections = [];
    let closing = false;
    for (const heading of article.querySelectorAll('h1, h2')) {
      const rect = heading.getBoundingClientRect();
      if (rect.bottom <= box.top || rect.top >= box.bottom) continue;
      const number = /第 (\d+) 节/.exec(heading.textContent);
      if (number) sections.push(Number(number[1]));
      if (heading.textContent.includes('文档的结尾')) closing = true;
    }
    return { sections, closing };
  }

  // Milliseconds from a move of the view to `wanted` holding of what it shows, or null when
  // it never does within `limit`.
  async function reach(article, move, wanted, limit) {
    const start = performance.now();
    move();
    let held = false;
    await Promise.race([
      until(() => wanted(inView(article))).then(() => { held = true; }),
      new Promise((resolve) => setTimeout(resolve, limit)),
    ]);
    if (!held) return null;
    await painted();
    return performance.now() - start;
  }

  // The first screen of a big document; then End, as the key does (the view to the end of the
  // scroll range), until its closing heading is drawn in view; then the scroll bar dragged to
  // the middle, until the sections in view are those of the document's middle. `sections` is
  // the number of "第 N 节" sections of the document.
  // The timer's longest stall and the longest task are taken apart for the opening (the host's
  // answer arrives and is read as one message) and for End and the middle.
  async function bigDocument(file, sections, limit = 20000) {
    watchTimer();
    const start = performance.now();
    MorvekMarkdownDock.loadFile(file);
    await until(() => previewDrawn() && MorvekMarkdownDock.state.reader.path === file);
    await painted();
    const firstScreen = performance.now() - start;
    const openingStall = timerStall();
    const openingTask = longestTask();
    watchTimer();
    scope.__benchLongTasks = [];
    const article = document.querySelector('[data-md-article]');
    const end = await reach(article, () => { article.scrollTop = article.scrollHeight; },
      (shown) => shown.closing, limit);
    const middle = await reach(article, () => { article.scrollTop = (article.scrollHeight - article.clientHeight) / 2; },
      (shown) => shown.sections.some((number) => Math.abs(number / sections - 0.5) <= 0.1), limit);
    return { firstScreen, end, middle, openingStall, movingStall: timerStall(), openingTask, movingTask: longestTask(), shown: inView(article).sections.slice(0, 3),
      drawn: document.querySelectorAll('.md-document-step:not(.is-sized)').length };
  }

  scope.__readerBench = { watchLongTasks, longestTask, watchTimer, timerStall, listing, click, bigDocument };
})(typeof window !== 'undefined' ? window : globalThis);
