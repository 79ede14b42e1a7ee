// Loads page scripts into a node vm context, for tests of page modules that need no browser:
// the scripts share one global scope as they do in the page, and `extra` supplies what the
// page would (a clock, storage, stand-ins of other modules).
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { webcrypto } = require('node:crypto');

const RENDERER_DIR = path.resolve(__dirname, '..', '..', 'renderer');

function loadPageScripts(files, extra = {}) {
  const context = vm.createContext({ console, crypto: webcrypto, URL, setTimeout, clearTimeout, ...extra });
  for (const file of files) {
    const filename = path.join(RENDERER_DIR, file);
    vm.runInContext(fs.readFileSync(filename, 'utf8'), context, { filename });
  }
  return context;
}

// Values made inside the context carry its own prototypes; a JSON round trip gives plain
// values of this realm, so that deepStrictEqual compares contents only.
function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

module.exports = { loadPageScripts, plain };
