// Lint of the page and its tests. The page is plain classic scripts that share one global
// scope: a top-level `function` or `let` of one script is called by name from another. So
// each page script is linted with the top-level names of all the other page scripts declared
// as globals (read from the scripts themselves, so a new screen needs no entry here), and a
// name that no script declares is still an error.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const js = require('@eslint/js');
const globals = require('globals');

const PAGE_ROOT = path.join(__dirname, 'renderer');
const SHELL_SCRIPTS = [path.join(__dirname, 'src', 'shell', 'page', 'shell_api.js')];

function pageScripts(folder = PAGE_ROOT) {
  const found = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    if (entry.name === 'vendor') continue;
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) found.push(...pageScripts(full));
    else if (entry.isFile() && entry.name.endsWith('.js')) found.push(full);
  }
  return found.sort();
}

// Declarations at the start of a line: the page's convention for what it shares.
const TOP_LEVEL_DECLARATION = /^(?:async\s+)?(?:function\s*\*?\s*|let\s+|const\s+|var\s+|class\s+)([A-Za-z_$][\w$]*)/gm;

function topLevelNames(file) {
  const names = new Set();
  for (const match of fs.readFileSync(file, 'utf8').matchAll(TOP_LEVEL_DECLARATION)) names.add(match[1]);
  return names;
}

const scripts = [...pageScripts(), ...SHELL_SCRIPTS.filter((file) => fs.existsSync(file))];
const namesByScript = new Map(scripts.map((file) => [file, topLevelNames(file)]));

function sharedGlobalsFor(file) {
  const own = namesByScript.get(file);
  const shared = {};
  for (const [other, names] of namesByScript) {
    if (other === file) continue;
    for (const name of names) if (!own.has(name)) shared[name] = 'writable';
  }
  return shared;
}

const rules = {
  ...js.configs.recommended.rules,
  'no-unused-vars': ['error', { vars: 'local', args: 'after-used', caughtErrors: 'none', argsIgnorePattern: '^_' }],
  'prefer-const': 'error',
  'no-var': 'error',
  eqeqeq: ['error', 'always', { null: 'ignore' }],
};

module.exports = [
  { ignores: ['renderer/vendor/**', 'node_modules/**', 'build*/**'] },
  // A directive left where its rule no longer fires would hide the next real fault there.
  { linterOptions: { reportUnusedDisableDirectives: 'error' } },
  ...scripts.map((file) => ({
    files: [path.relative(__dirname, file)],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      // `module` only where a page module also exports itself to node for its tests.
      globals: { ...globals.browser, ...sharedGlobalsFor(file), Vditor: 'readonly', module: 'readonly' },
    },
    rules,
  })),
  {
    files: ['tests/page/**/*.js', 'tests/bench/**/*.js', 'eslint.config.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'commonjs',
      // Test bodies hold functions that run inside the page, so page names appear in them.
      globals: { ...globals.node, ...globals.browser },
    },
    rules: { ...rules, 'no-undef': 'off' },
  },
];
