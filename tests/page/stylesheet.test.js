// The page's own style sheets close every block they open. A browser forgives a missing
// brace silently: every rule after it lands inside the open block (a narrow-width media
// block, say) and only takes effect at that width, so no page test sees a parse error.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const rendererDir = path.join(__dirname, '..', '..', 'renderer');

function styleSheets(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'vendor' ? [] : styleSheets(full);
    return entry.name.endsWith('.css') ? [full] : [];
  });
}

// Comments and strings may hold braces; blank them but keep the line breaks for the messages.
function withoutCommentsAndStrings(text) {
  return text.replace(/\/\*[\s\S]*?\*\/|"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'/g,
    (match) => match.replace(/[^\n]/g, ' '));
}

// The line of each block left open at the end, and the line of each brace closing nothing.
function braceFaults(text) {
  const open = [];
  const faults = [];
  let line = 1;
  for (const ch of withoutCommentsAndStrings(text)) {
    if (ch === '\n') line += 1;
    else if (ch === '{') open.push(line);
    else if (ch === '}' && open.pop() === undefined) faults.push(`line ${line}: "}" closes nothing`);
  }
  return [...faults, ...open.map((at) => `line ${at}: block never closed`)];
}

// Section headings start at the top level, so a block left open names the section it swallows.
function sectionsInsideBlocks(text) {
  const lines = text.split('\n');
  const blank = withoutCommentsAndStrings(text).split('\n');
  const inside = [];
  let depth = 0;
  lines.forEach((raw, index) => {
    if (depth > 0 && raw.startsWith('/* ---- ')) inside.push(`line ${index + 1}: ${raw.trim()}`);
    for (const ch of blank[index]) depth += ch === '{' ? 1 : ch === '}' ? -1 : 0;
  });
  return inside;
}

test('the fault finder sees a block left open and a stray brace', () => {
  const cases = [
    ['a { color: red; }\n', []],
    ['@media (max-width: 760px) {\n  a { color: red; }\n', ['line 1: block never closed']],
    ['a { color: red; }\n}\n', ['line 2: "}" closes nothing']],
    ['a::before { content: "{"; }\n/* { */\n', []],
  ];
  for (const [css, expected] of cases) assert.deepEqual(braceFaults(css), expected, css);
  assert.deepEqual(sectionsInsideBlocks('@media print {\n/* ---- Logs */\n.x {}\n'),
    ['line 2: /* ---- Logs */']);
});

test('every style sheet of the page closes what it opens', () => {
  const sheets = styleSheets(rendererDir);
  assert.ok(sheets.length > 0, 'no style sheet found');
  for (const sheet of sheets) {
    const text = fs.readFileSync(sheet, 'utf8');
    const name = path.relative(rendererDir, sheet);
    assert.deepEqual(braceFaults(text), [], name);
    assert.deepEqual(sectionsInsideBlocks(text), [], name);
  }
});
