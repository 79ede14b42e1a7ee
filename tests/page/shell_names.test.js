// The shell (app.js) finds the other page modules by name: the hooks it calls through
// pageFunction and callPageFunction, the screens of its view table, the state it reads or
// assigns behind a typeof guard and the modules it reads from the global scope. A typo or a
// rename on either side would fail silently; here every such name must be defined by exactly
// one page script, unless it belongs to a screen that is not part of the page yet.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const standIns = require('./stand_ins');

const RENDERER = path.resolve(__dirname, '..', '..', 'renderer');

// Names of screens still to come. Whoever lands one removes its names here (one a line).
const NOT_YET_ON_THE_PAGE = new Set([
]);

// Globals that are the browser's or the shell's own, not another module's.
const NOT_MODULE_NAMES = new Set(['console', 'localStorage', 'innerWidth', 'matchMedia']);

function shellSource() {
  return fs.readFileSync(path.join(RENDERER, 'app.js'), 'utf8');
}

function namesLookedUpByTheShell(source) {
  const names = new Set();
  const collect = (pattern) => {
    for (const match of source.matchAll(pattern)) names.add(match[1]);
  };
  collect(/\bpageFunction\('([A-Za-z_$][\w$]*)'\)/g);
  collect(/\bcallPageFunction\('([A-Za-z_$][\w$]*)'/g);
  collect(/\btypeof ([A-Za-z_$][\w$]*) !== 'undefined'/g);
  collect(/\bglobalThis\.([A-Za-z_$][\w$]*)/g);
  const table = /const VIEW_RENDERERS = Object\.freeze\(\{([\s\S]*?)\}\);/.exec(source);
  assert.ok(table, 'the shell keeps its view table');
  for (const match of table[1].matchAll(/:\s*'([A-Za-z_$][\w$]*)'/g)) names.add(match[1]);
  for (const name of NOT_MODULE_NAMES) names.delete(name);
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

test('every name the shell looks up is defined by exactly one page script', () => {
  const wanted = namesLookedUpByTheShell(shellSource());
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
    if (!wanted.has(name)) problems.push(`${name} is listed as still to come, but the shell does not look it up`);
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

test('the extraction sees each kind of lookup the shell makes', () => {
  const names = namesLookedUpByTheShell([
    "const VIEW_RENDERERS = Object.freeze({ a: 'renderA' });",
    "pageFunction('hookB'); callPageFunction('hookC', 1);",
    "if (typeof stateD !== 'undefined') stateD = 1;",
    'globalThis.MorvekE.x(); globalThis.console.log(1);',
  ].join('\n'));
  assert.deepEqual([...names].sort(), ['MorvekE', 'hookB', 'hookC', 'renderA', 'stateD']);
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
    const wanted = [...namesLookedUpByTheShell(shellSource())].filter((name) => !NOT_YET_ON_THE_PAGE.has(name));
    // Indirect eval reads the global lexical scope too, where the page's top-level lets live.
    const missing = await page.evaluate((names) => names.filter((name) => {
      // eslint-disable-next-line no-eval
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
