// The Markdown engine of the page's previews, with the code highlighter and the math renderer,
// in a worker of their own: a script loaded into the page stays there for the page's life,
// while a worker gives all of its memory back when the page ends it. One engine answers every
// request; the page sends the engine's settings with each one, as setter names and their
// arguments, and gets the markup or the error back. The highlighter and the math renderer get
// the texts of a preview's code blocks and formulas and answer their markup, in the same order.
/* global importScripts */
(function (scope) {
  'use strict';

  const ENGINE_SCRIPTS = ['./vendor/vditor/dist/js/lute/lute.min.js'];
  const HIGHLIGHT_SCRIPTS = ['./vendor/vditor/dist/js/highlight.js/highlight.min.js',
    './vendor/vditor/dist/js/highlight.js/third-languages.js'];
  const MATH_SCRIPTS = ['./vendor/vditor/dist/js/katex/katex.min.js', './vendor/vditor/dist/js/katex/mhchem.min.js'];

  let engine = null;
  const loaded = new Set();

  // A failed load is tried again by the next request, as the page tries a failed script again.
  function load(scripts) {
    for (const script of scripts) {
      if (loaded.has(script)) continue;
      try {
        importScripts(script);
      } catch (_) {
        throw new Error(`无法加载 Markdown 渲染组件：${script}`);
      }
      loaded.add(script);
    }
  }

  function render(markdown, settings) {
    load(ENGINE_SCRIPTS);
    if (!engine) engine = scope.Lute.New();
    for (const [setter, argument] of Object.entries(settings)) engine[setter](argument);
    return engine.Md2HTML(markdown);
  }

  // As the page's highlighter would: a language it does not know is drawn as plain text.
  function highlight(blocks) {
    load(HIGHLIGHT_SCRIPTS);
    const hljs = scope.hljs;
    return blocks.map(({ text, language }) => hljs.highlight(text, {
      language: hljs.getLanguage(language) ? language : 'plaintext',
      ignoreIllegals: true,
    }).value);
  }

  // One set of macros for the formulas of one preview, so that a definition in one formula
  // holds in the ones after it, as it does in the page's renderer.
  function typeset(formulas, macros) {
    load(MATH_SCRIPTS);
    const shared = { ...(macros || {}) };
    return formulas.map(({ tex, display }) => {
      try {
        return { html: scope.katex.renderToString(tex, { displayMode: display, output: 'html', macros: shared }) };
      } catch (error) {
        return { error: error && error.message ? error.message : String(error) };
      }
    });
  }

  // A little of what exported documents hold, converted once so that the script engine has
  // compiled the converter's and the highlighter's paths before the first real request.
  const SAMPLE = '# 标题\n\n正文 **强调** `代码` [链接](https://example.com)\n\n- 一\n- 二\n\n' +
    '| 列 | 值 |\n| --- | --- |\n| a | 1 |\n\n> 引用\n\n```js\nconst a = 1;\n```\n';

  // Loads what a preview of an exported document needs, before the first one asks for it.
  function prepare() {
    load(ENGINE_SCRIPTS);
    if (!engine) engine = scope.Lute.New();
    engine.Md2HTML(SAMPLE);
    load(HIGHLIGHT_SCRIPTS);
    scope.hljs.highlight('function f(x) {\n  return x * 2;\n}', { language: 'javascript', ignoreIllegals: true });
    return {};
  }

  function answer(request) {
    if (request.prepare) return prepare();
    if (request.blocks) return { blocks: highlight(request.blocks) };
    if (request.formulas) return { formulas: typeset(request.formulas, request.macros) };
    return { html: render(request.markdown, request.settings) };
  }

  scope.addEventListener('message', (event) => {
    const { id } = event.data;
    try {
      scope.postMessage({ id, ...answer(event.data) });
    } catch (error) {
      scope.postMessage({ id, error: error && error.message ? error.message : String(error) });
    }
  });
})(self);
