// The page scripts call each other's functions and read each other's state by bare name, which
// the lint checks. What no lint sees are the names a script looks up at run time: the modules
// it reads from the global scope, the names it asks `typeof` about and the shell's functions the
// reader finds through pageFunction. A typo or a rename on either side would fail silently;
// here every such name in every page script must be defined by exactly one page script, unless
// it belongs to a screen that is not part of the page yet.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const globals = require('globals');
const h = require('./harness');
const standIns = require('./stand_ins');

const RENDERER = path.resolve(__dirname, '..', '..', 'renderer');

// Names of screens still to come. Whoever lands one removes its names here (one a line).
const NOT_YET_ON_THE_PAGE = new Set([
]);

// Globals that are the browser's or the language's own (and node's, for the modules that also
// export themselves to node's tests), the editor bundle's and the desktop shell's, which it
// publishes before any page script runs: not another page script's.
const NOT_PAGE_NAMES = new Set([
  ...Object.keys(globals.builtin), ...Object.keys(globals.browser), ...Object.keys(globals.commonjs),
  'Vditor', 'VditorI18n', 'Lute', '__MORVEK__',
]);

function namesLookedUpByName(source) {
  const names = new Set();
  const collect = (pattern) => {
    for (const match of source.matchAll(pattern)) names.add(match[1]);
  };
  collect(/\bpageFunction\('([A-Za-z_$][\w$]*)'\)/g);
  collect(/\btypeof ([A-Za-z_$][\w$]*) [!=]== 'undefined'/g);
  // A module's own `scope` is the global scope; an assignment publishes a name, it looks none up.
  collect(/\b(?:globalThis|window|scope)\.([A-Za-z_$][\w$]*)(?![\w$]|\s*=[^=])/g);
  for (const name of NOT_PAGE_NAMES) names.delete(name);
  return names;
}

function pageSources() {
  return pageScripts().map((file) => fs.readFileSync(path.join(RENDERER, file), 'utf8'));
}

function namesLookedUpByThePage() {
  const names = new Set();
  for (const source of pageSources()) for (const name of namesLookedUpByName(source)) names.add(name);
  return names;
}

// The page's own scripts in the order of index.html (the generated editor bundle excluded).
function pageScripts() {
  const html = fs.readFileSync(path.join(RENDERER, 'index.html'), 'utf8');
  return [...html.matchAll(/<script src="([^"]+)"><\/script>/g)]
    .map((match) => match[1])
    .filter((file) => !file.startsWith('vendor/'));
}

// Top-level declarations (at the start of a line) and names a module publishes on its scope.
function namesDefinedBy(source) {
  const names = new Set();
  for (const match of source.matchAll(/^(?:async\s+)?function\s*\*?\s*([A-Za-z_$][\w$]*)/gm)) names.add(match[1]);
  for (const match of source.matchAll(/^(?:let|const|var)\s+([A-Za-z_$][\w$]*)/gm)) names.add(match[1]);
  for (const match of source.matchAll(/\b(?:scope|globalThis|window)\.([A-Za-z_$][\w$]*)\s*=(?!=)/g)) names.add(match[1]);
  return names;
}

function definitionsByName() {
  const where = new Map();
  for (const file of pageScripts()) {
    const source = fs.readFileSync(path.join(RENDERER, file), 'utf8');
    for (const name of namesDefinedBy(source)) {
      if (!where.has(name)) where.set(name, []);
      where.get(name).push(file);
    }
  }
  return where;
}

test('every name a page script looks up by name is defined by exactly one page script', () => {
  const wanted = namesLookedUpByThePage();
  const where = definitionsByName();
  const problems = [];
  for (const name of [...wanted].sort()) {
    const files = where.get(name) || [];
    if (NOT_YET_ON_THE_PAGE.has(name)) {
      if (files.length > 0) problems.push(`${name} is defined by ${files.join(', ')}: take it off the list of names still to come`);
    } else if (files.length !== 1) {
      problems.push(`${name}: ${files.length === 0 ? 'defined by no page script' : `defined by ${files.join(', ')}`}`);
    }
  }
  for (const name of NOT_YET_ON_THE_PAGE) {
    if (!wanted.has(name)) problems.push(`${name} is listed as still to come, but no page script looks it up`);
  }
  assert.deepEqual(problems, []);
});

// Page scripts share one global scope: a second `let` or `const` of a name stops the later
// script from loading at all, and a second `function` silently replaces the first.
test('no two page scripts declare the same top-level name', () => {
  const declared = new Map();
  for (const file of pageScripts()) {
    const source = fs.readFileSync(path.join(RENDERER, file), 'utf8');
    for (const match of source.matchAll(/^(?:async\s+)?(?:function\s*\*?\s*|let\s+|const\s+|var\s+|class\s+)([A-Za-z_$][\w$]*)/gm)) {
      if (!declared.has(match[1])) declared.set(match[1], []);
      declared.get(match[1]).push(file);
    }
  }
  const twice = [...declared].filter(([, files]) => files.length > 1).map(([name, files]) => `${name}: ${files.join(', ')}`);
  assert.deepEqual(twice, []);
});

test('the extraction sees each kind of lookup by name', () => {
  const names = namesLookedUpByName([
    "parts.pageFunction('hookB');",
    "if (typeof stateD !== 'undefined') stateD = 1; if (typeof stateF === 'undefined') return;",
    'globalThis.MorvekE.x(); globalThis.console.log(1); window.MorvekG.y(); typeof window !== "undefined";',
    'globalThis.published = 1; window.requestAnimationFrame(draw); scope.MorvekH = {}; scope.MorvekI.z();',
  ].join('\n'));
  assert.deepEqual([...names].sort(), ['MorvekE', 'MorvekG', 'MorvekI', 'hookB', 'stateD', 'stateF']);
  const defined = namesDefinedBy([
    'function a() {}', 'async function b() {}', 'let c = 1;', 'const d = 2;',
    '  function nested() {}', '  scope.E = Object.freeze({});', 'if (globalThis.f === 1) {}',
  ].join('\n'));
  assert.deepEqual([...defined].sort(), ['E', 'a', 'b', 'c', 'd']);
});

let server;
let browser;

before(async () => {
  server = await h.startPageServer();
  browser = await h.launchBrowser();
});

after(async () => {
  await browser.close();
  await server.close();
});

test('in the loaded page each defined name is reachable, and the history module finds records by id', async () => {
  const host = new h.StandInHost();
  const session = await h.openPage(browser, server, { host, storage: standIns.dismissedOnboarding() });
  try {
    const { page } = session;
    await h.waitFor(() => page.evaluate(() => appPathsStatus === 'ready'), { message: 'ready' });
    const wanted = [...namesLookedUpByThePage()].filter((name) => !NOT_YET_ON_THE_PAGE.has(name));
    // Indirect eval reads the global lexical scope too, where the page's top-level lets live.
    const missing = await page.evaluate((names) => names.filter((name) => {
      return (0, eval)(`typeof ${name}`) === 'undefined';
    }), wanted);
    assert.deepEqual(missing, []);
    const found = await page.evaluate(() => {
      taskHistory = [{ id: 'a-1', title: '一' }, { id: 'b-2', title: '二' }];
      return [MorvekTaskHistory.findTask('b-2'), MorvekTaskHistory.findTask('nope'), MorvekTaskHistory.findTask('')];
    });
    assert.deepEqual(found, [{ id: 'b-2', title: '二' }, null, null]);
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});
