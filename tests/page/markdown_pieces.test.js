// The cutting of a big document into the pieces the reader draws one step at a time: cuts
// fall on blank lines between blocks, a code or math block is never cut at a blank line
// inside it, a block too long for one step is closed and opened again around the cut, and
// only a single line too long for any step becomes plain text.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadPageScripts, plain } = require('./page_scripts');

const context = loadPageScripts(['text_and_log.js', 'documents/markdown_reader_state.js', 'documents/markdown_document_view.js']);
const pieces = (source, target, hard) => plain(Array.from(context.MorvekMarkdownReaderParts.markdownPieces(source, target, hard)));

test('pieces end at blank lines between blocks and together give back the document', () => {
  const cases = [
    { name: 'paragraphs', source: 'aaaa\n\nbbbb\n\ncccc\n', expected: ['aaaa\n\n', 'bbbb\n\n', 'cccc\n'] },
    { name: 'no line feed at the end', source: 'aaaa\n\nbb', expected: ['aaaa\n\n', 'bb'] },
    { name: 'a blank line inside a code block is no cut', source: '```\nx\n\ny\n```\n\nzzzz\n',
      expected: ['```\nx\n\ny\n```\n\n', 'zzzz\n'] },
    { name: 'a longer fence is closed only by one as long', source: '````\n```\n\n````\n\nzz\n',
      expected: ['````\n```\n\n````\n\n', 'zz\n'] },
    { name: 'a tilde fence is not closed by backticks', source: '~~~\n```\n\nq\n~~~\n\nzz\n',
      expected: ['~~~\n```\n\nq\n~~~\n\n', 'zz\n'] },
    { name: 'a math block', source: '$$\na\n\nb\n$$\n\nzzzz\n', expected: ['$$\na\n\nb\n$$\n\n', 'zzzz\n'] },
  ];
  for (const { name, source, expected } of cases) {
    const got = pieces(source, 4, 1000);
    assert.deepEqual(got.map((piece) => piece.markdown), expected, name);
    assert.equal(got.map((piece) => piece.markdown).join(''), source, `${name}: nothing lost or doubled`);
  }
});

test('a block longer than a step is cut at a line; a code block is closed and opened again around the cut', () => {
  const code = Array.from({ length: 10 }, (_, index) => `line ${index}`).join('\n');
  const got = pieces(`\`\`\`js\n${code}\n\`\`\`\n`, 4, 30);
  assert.ok(got.length > 1);
  for (const piece of got) {
    assert.ok(piece.markdown !== undefined, 'all Markdown');
    const fences = piece.markdown.split('\n').filter((line) => line.startsWith('```'));
    assert.equal(fences.length % 2, 0, `every piece opens and closes its code block: ${JSON.stringify(piece.markdown)}`);
  }
  const lines = got.flatMap((piece) => piece.markdown.split('\n')).filter((line) => line.startsWith('line '));
  assert.deepEqual(lines, code.split('\n'), 'every line once, in order');

  const paragraph = Array.from({ length: 10 }, () => 'word word').join('\n');
  const cut = pieces(paragraph, 4, 30);
  assert.ok(cut.length > 1);
  assert.equal(cut.map((piece) => piece.markdown).join(''), paragraph, 'a long paragraph is cut at line ends only');
});

test('only a line longer than any step becomes plain text, with the code block around it kept', () => {
  const long = 'x'.repeat(50);
  assert.deepEqual(pieces(`# a\n\n${long}\n\nb\n`, 4, 30),
    [{ markdown: '# a\n\n' }, { plain: `${long}\n` }, { markdown: '\nb\n' }]);
  assert.deepEqual(pieces(`\`\`\`\nc\n${long}\nd\n\`\`\`\n`, 4, 30),
    [{ markdown: '```\nc\n```\n' }, { plain: `${long}\n` }, { markdown: '```\nd\n```\n' }]);
});
