// The two JSON file readers that provider pages and the task history use through the host.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const standIns = require('./stand_ins');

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

// A host with an in-memory folder: a text is a file's content, {error} a file that cannot be
// read; `write` answers write_file ({success, error}) and the writes are kept.
function fileHost(files, write = () => ({ success: true })) {
  const host = new h.StandInHost({
    file_exists: ({ filePath }) => Object.prototype.hasOwnProperty.call(files, filePath),
    read_file: ({ filePath }) => {
      const entry = files[filePath];
      return typeof entry === 'string' ? { success: true, content: entry } : { success: false, ...entry };
    },
    write_file: (args) => write(args),
  });
  return host;
}

async function run(files, call, write) {
  const host = fileHost(files, write);
  const session = await h.openPage(browser, server, {
    host,
    storage: standIns.dismissedOnboarding(),
    initScripts: [standIns.recorder],
  });
  try {
    await h.waitFor(() => session.page.evaluate(() => appPathsStatus === 'ready'), { message: 'ready' });
    const before = host.timeline.length;
    const outcome = await session.page.evaluate(async ([name, args]) => {
      window.__trace.length = 0;
      try {
        return { value: await globalThis[name](...args) };
      } catch (error) {
        return { error: error.message };
      }
    }, call);
    const calls = host.timeline.slice(before).filter((entry) => entry.kind === 'call')
      .map((entry) => [entry.cmd, entry.args]);
    const logs = await session.page.evaluate(() => window.__trace.filter((entry) => entry.kind === 'log')
      .map((entry) => [entry.type, entry.message]));
    h.assertClean(session);
    return { ...outcome, calls, logs };
  } finally {
    await h.closeSession(session);
  }
}

const READ_CASES = [
  { name: 'no path asks nothing', files: {}, path: '', value: null, calls: [] },
  { name: 'a missing file', files: {}, path: '/d/a.json', value: null, calls: ['file_exists'] },
  { name: 'a file holding null', files: { '/d/a.json': 'null' }, path: '/d/a.json', value: null },
  { name: 'a number', files: { '/d/a.json': '5' }, path: '/d/a.json', value: 5 },
  { name: 'an array', files: { '/d/a.json': '[1,{"a":2}]' }, path: '/d/a.json', value: [1, { a: 2 }] },
  { name: 'an unreadable file', files: { '/d/a.json': { error: '权限不足' } }, path: '/d/a.json',
    error: '读取 JSON 文件失败（/d/a.json）：权限不足' },
  { name: 'a failure without a text', files: { '/d/a.json': {} }, path: '/d/a.json',
    error: '读取 JSON 文件失败（/d/a.json）：未知错误' },
  { name: 'a corrupt file', files: { '/d/a.json': '{"a":' }, path: '/d/a.json',
    errorPattern: /^JSON 文件格式损坏（\/d\/a\.json）：.+/ },
];

test('readJsonFileIfExists', async (t) => {
  for (const item of READ_CASES) {
    await t.test(item.name, async () => {
      const outcome = await run(item.files, ['readJsonFileIfExists', [item.path]]);
      if (item.error) assert.equal(outcome.error, item.error);
      else if (item.errorPattern) assert.match(outcome.error, item.errorPattern);
      else assert.deepEqual(outcome.value, item.value);
      if (item.calls) assert.deepEqual(outcome.calls.map(([cmd]) => cmd), item.calls);
    });
  }
});

const CANONICAL = '/data/ima.json';
const LEGACY_A = '/old/a.json';
const LEGACY_B = '/old/b.json';

const MIGRATION_CASES = [
  { name: 'a canonical object is returned as it is', files: { [CANONICAL]: '{"k":1}', [LEGACY_A]: '{"old":1}' },
    legacy: [LEGACY_A], value: { k: 1 }, reads: [CANONICAL], writes: [], logs: [] },
  { name: 'a canonical array counts as an object', files: { [CANONICAL]: '[1]' }, legacy: [LEGACY_A], value: [1],
    reads: [CANONICAL], writes: [], logs: [] },
  { name: 'a canonical number gives way to the legacy object, which is written over it',
    files: { [CANONICAL]: '5', [LEGACY_A]: '{"token":"x","n":[1]}' }, legacy: [LEGACY_A],
    value: { token: 'x', n: [1] }, reads: [CANONICAL, LEGACY_A],
    writes: [[CANONICAL, '{\n  "token": "x",\n  "n": [\n    1\n  ]\n}']],
    logs: [['info', `已将旧版ima API 配置迁移到统一配置目录：${CANONICAL}`]] },
  { name: 'a corrupt canonical file fails without looking further', files: { [CANONICAL]: '{', [LEGACY_A]: '{}' },
    legacy: [LEGACY_A], errorPattern: /^JSON 文件格式损坏（\/data\/ima\.json）：/, reads: [CANONICAL], writes: [] },
  { name: 'empty, repeated and canonical entries are skipped; non-objects too',
    files: { [LEGACY_A]: '"text"', [LEGACY_B]: '{"b":true}' },
    legacy: ['', LEGACY_A, CANONICAL, LEGACY_A, null, LEGACY_B], value: { b: true },
    reads: [CANONICAL, LEGACY_A, LEGACY_B], writes: [[CANONICAL, '{\n  "b": true\n}']] },
  { name: 'a failed legacy read fails the call', files: { [LEGACY_A]: { error: '设备忙' } }, legacy: [LEGACY_A],
    error: `读取 JSON 文件失败（${LEGACY_A}）：设备忙` },
  { name: 'a failed write still answers the legacy object', files: { [LEGACY_A]: '{"a":1}' }, legacy: [LEGACY_A],
    write: () => ({ success: false, error: '磁盘已满' }), value: { a: 1 },
    logs: [['warn', '迁移ima API 配置失败，将临时读取旧配置：磁盘已满']] },
  { name: 'a failed write without a text names the canonical path', files: { [LEGACY_A]: '{"a":1}' }, legacy: [LEGACY_A],
    write: () => ({ success: false }), value: { a: 1 },
    logs: [['warn', `迁移ima API 配置失败，将临时读取旧配置：${CANONICAL}`]] },
  { name: 'nothing usable gives null', files: { [LEGACY_A]: 'null' }, legacy: [LEGACY_A, LEGACY_B], value: null,
    writes: [], logs: [] },
];

test('readJsonConfigWithMigration', async (t) => {
  for (const item of MIGRATION_CASES) {
    await t.test(item.name, async () => {
      const outcome = await run(item.files, ['readJsonConfigWithMigration', [CANONICAL, item.legacy, 'ima API 配置']], item.write);
      if (item.error) assert.equal(outcome.error, item.error);
      else if (item.errorPattern) assert.match(outcome.error, item.errorPattern);
      else assert.deepEqual(outcome.value, item.value);
      const asked = outcome.calls.filter(([cmd]) => cmd === 'file_exists').map(([, args]) => args.filePath);
      if (item.reads) assert.deepEqual(asked, item.reads);
      const writes = outcome.calls.filter(([cmd]) => cmd === 'write_file').map(([, args]) => [args.filePath, args.content]);
      if (item.writes) assert.deepEqual(writes, item.writes);
      if (item.logs) assert.deepEqual(outcome.logs, item.logs);
      assert.ok(writes.every(([target]) => target === CANONICAL), 'a legacy file stays where it is');
    });
  }
});
