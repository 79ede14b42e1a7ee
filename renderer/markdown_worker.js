// The Markdown engine of the page's previews, in a worker of its own: a script loaded into
// the page stays there for the page's life, while a worker gives all of its memory back when
// the page ends it. One engine answers every request; the page sends the engine's settings
// with each one, as setter names and their arguments, and gets the markup or the error back.
/* global importScripts */
(function (scope) {
  'use strict';

  const ENGINE_SCRIPT = './vendor/vditor/dist/js/lute/lute.min.js';

  let engine = null;

  // A failed load is tried again by the next request, as the page tries a failed script again.
  function loadedEngine() {
    if (engine) return engine;
    try {
      importScripts(ENGINE_SCRIPT);
    } catch (_) {
      throw new Error(`无法加载 Markdown 渲染组件：${ENGINE_SCRIPT}`);
    }
    engine = scope.Lute.New();
    return engine;
  }

  function render(markdown, settings) {
    const kept = loadedEngine();
    for (const [setter, argument] of Object.entries(settings)) kept[setter](argument);
    return kept.Md2HTML(markdown);
  }

  scope.addEventListener('message', (event) => {
    const { id, markdown, settings } = event.data;
    try {
      scope.postMessage({ id, html: render(markdown, settings) });
    } catch (error) {
      scope.postMessage({ id, error: error && error.message ? error.message : String(error) });
    }
  });
})(self);
