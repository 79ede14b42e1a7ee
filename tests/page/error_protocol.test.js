// The page's error classifier, its texts and both maskers, loaded without a browser.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadPageScripts, plain } = require('./page_scripts');

function errorScripts() {
  return loadPageScripts(['tasks/error_protocol.js', 'tasks/error_messages.js']);
}

const CLASSIFICATION_CASES = [
  ['图片下载失败：HTTP 404', 'RESOURCE_DOWNLOAD_FAILED', 'resource', true],
  ['GET https://cdn.nlark.com/yuque/0/a.png returned 500', 'RESOURCE_DOWNLOAD_FAILED', 'resource', true],
  ['imageFailures: 3', 'RESOURCE_DOWNLOAD_FAILED', 'resource', true],
  ['HTTP 404 Not Found', 'REMOTE_NOT_FOUND', 'not_found', false],
  ['文档已删除', 'REMOTE_NOT_FOUND', 'not_found', false],
  ["FileNotFoundError: [Errno 2] No such file or directory: '/tmp/out'", 'LOCAL_FILE_ERROR', 'local_file', false],
  ['spawn ENAMETOOLONG', 'COMMAND_TOO_LONG', 'input', false],
  ['未登录，请先在浏览器中登录', 'AUTH_REQUIRED', 'auth', true],
  ['HTTP 401 Unauthorized', 'AUTH_REQUIRED', 'auth', true],
  ['Chrome remote debugging port is not reachable', 'BROWSER_UNAVAILABLE', 'browser', true],
  ['ConnectionResetError: [Errno 104] Connection reset by peer', 'NETWORK_ERROR', 'network', true],
  ['Read timed out. (read timeout=30)', 'TIMEOUT', 'network', true],
  ['getaddrinfo ENOTFOUND open.feishu.cn', 'DNS_ERROR', 'network', true],
  ['SSLError: CERTIFICATE_VERIFY_FAILED', 'PROXY_OR_TLS_ERROR', 'network', true],
  ['missing scopes: docx:document:readonly', 'API_PERMISSION_REQUIRED', 'permission', false],
  ['HTTP 403 Forbidden', 'PERMISSION_DENIED', 'permission', false],
  ['quota exceeded for today', 'PLATFORM_LIMIT', 'limit', false],
  ['HTTP 429 Too Many Requests', 'RATE_LIMITED', 'rate_limit', true],
  ['invalid count: 200', 'INVALID_ARGUMENT', 'input', false],
  ['querySelector returned null', 'PAGE_STRUCTURE_CHANGED', 'platform', false],
  ['出了点意外', 'UNKNOWN_ERROR', 'unknown', true],
  // The first matching rule in table order wins.
  ['HTTP 403: rate limit exceeded', 'PERMISSION_DENIED', 'permission', false],
  ['connection reset, then the retry timed out', 'NETWORK_ERROR', 'network', true],
];

test('classification: each rule, the fallback and the table order', () => {
  const { MorvekErrorProtocol } = errorScripts();
  const outcomes = CLASSIFICATION_CASES.map(([text]) => {
    const info = MorvekErrorProtocol.normalizeError(text);
    return [text, info.code, info.category, info.retryable];
  });
  assert.deepEqual(outcomes, CLASSIFICATION_CASES);
});

test('classification: the texts of a matched rule and of the fallback', () => {
  const { MorvekErrorProtocol } = errorScripts();
  const timeout = plain(MorvekErrorProtocol.normalizeError(new Error('Read timed out')));
  assert.equal(timeout.categoryLabel, '网络超时');
  assert.equal(timeout.userMessage, '网络请求超时');
  assert.equal(timeout.recovery, '请检查网络或代理设置，等待后重试。');
  assert.equal(timeout.technicalMessage, 'Error: Read timed out');
  assert.equal(timeout.explicit, false);
  const unknown = plain(MorvekErrorProtocol.normalizeError(undefined));
  assert.deepEqual([unknown.code, unknown.categoryLabel, unknown.userMessage, unknown.technicalMessage, unknown.legacyMessage],
    ['UNKNOWN_ERROR', '任务执行失败', '任务执行失败', '未知错误', '未知错误']);
  assert.deepEqual(Object.keys(timeout), ['kind', 'schemaVersion', 'code', 'category', 'categoryLabel', 'userMessage',
    'recovery', 'retryable', 'correlationId', 'technicalMessage', 'legacyMessage', 'explicit']);
});

test('a host answer with a protocol object keeps its members, and its user text has no summary line', () => {
  const scripts = errorScripts();
  const hostInfo = {
    kind: 'morvek.error', schemaVersion: 1, code: 'TASK_OUTPUT_READ_FAILED', category: 'network',
    userMessage: '网络连接失败', message: '网络连接失败', recovery: '请检查网络、代理或 DNS 设置后重试。',
    retryable: false, correlationId: '0123456789abcdef0123456789abcdef', technicalMessage: 'read failed token=abc',
  };
  const answer = { success: false, error: '读取输出失败', errorInfo: hostInfo };
  const info = plain(scripts.MorvekErrorProtocol.normalizeError(answer));
  assert.deepEqual([info.code, info.category, info.userMessage, info.recovery, info.retryable, info.correlationId, info.explicit],
    ['TASK_OUTPUT_READ_FAILED', 'network', '网络连接失败', '请检查网络、代理或 DNS 设置后重试。', false,
      '0123456789abcdef0123456789abcdef', true]);
  assert.equal(info.technicalMessage, 'read failed token=***');
  assert.equal(info.legacyMessage, '读取输出失败');
  assert.equal(scripts.formatUserError(answer), '网络问题：网络连接失败。请检查网络、代理或 DNS 设置后重试。');
  assert.equal(scripts.MorvekErrorProtocol.formatError(answer), '读取输出失败');
  assert.equal(scripts.MorvekErrorProtocol.userMessage(answer), '网络连接失败。请检查网络、代理或 DNS 设置后重试。');
});

test('context members win; codes are upper case, joined by "_" and at most 64 characters', () => {
  const { MorvekErrorProtocol, normalizeErrorInfo } = errorScripts();
  const info = plain(MorvekErrorProtocol.normalizeError('HTTP 404', {
    code: ' quota hit ', category: 'limit', retryable: true, provider: 'demo-export', operation: '导出', status: '',
    details: { url: 'https://x.test/?token=abc', apiKey: 'k-1' },
  }));
  assert.deepEqual([info.code, info.category, info.categoryLabel, info.retryable, info.provider, info.operation],
    ['QUOTA_HIT', 'limit', '远端内容不存在', true, 'demo-export', '导出']);
  assert.equal('status' in info, false, 'an empty status is left out');
  assert.deepEqual(info.details, { url: 'https://x.test/?token=***', apiKey: '***' });
  const long = MorvekErrorProtocol.normalizeError('x', { code: 'a'.repeat(80) });
  assert.equal(long.code, 'A'.repeat(64));
  assert.equal(normalizeErrorInfo('HTTP 404').code, 'REMOTE_NOT_FOUND', 'the page wrapper is the module');
});

test('a correlation id is made anew for every normalisation without one', () => {
  const { MorvekErrorProtocol } = errorScripts();
  const ids = [1, 2, 3].map(() => MorvekErrorProtocol.normalizeError('出了点意外').correlationId);
  assert.ok(ids.every((id) => /^[0-9a-f]{16}$/.test(id)), ids.join());
  assert.equal(new Set(ids).size, 3);
  const noCrypto = loadPageScripts(['tasks/error_protocol.js'], { crypto: undefined });
  assert.match(noCrypto.MorvekErrorProtocol.normalizeError('x').correlationId, /^ui-[0-9a-z]+-[0-9a-z]{6}$/);
});

const CATEGORY_LABEL_CASES = [
  ['auth', undefined, '未登录或登录失效'],
  [' network ', undefined, '网络问题'],
  ['unknown', undefined, '任务执行失败'],
  ['网络超时', undefined, '网络超时'],
  ['protocol', undefined, 'protocol'],
  ['', undefined, '操作失败'],
  [null, '插件操作失败', '插件操作失败'],
];

test('category labels: the table, the rules, the value itself and the fallback', () => {
  const { MorvekErrorProtocol } = errorScripts();
  assert.deepEqual(CATEGORY_LABEL_CASES.map(([value, fallback]) => MorvekErrorProtocol.categoryLabel(value, fallback)),
    CATEGORY_LABEL_CASES.map((entry) => entry[2]));
});

const TRACEBACK = [
  '[前部 2048 个字节已省略，以下为输出尾部]',
  'Traceback (most recent call last):',
  '  File "export.py", line 12, in <module>',
  '    main()',
  'KeyError: \'items\'',
  '',
  'During handling of the above exception, another exception occurred:',
  '',
  'Traceback (most recent call last):',
  '  File "export.py", line 14, in <module>',
  '    raise RuntimeError("导出失败")',
  'RuntimeError: 导出失败',
  '  extra   detail   line',
].join('\r\n');

const SUMMARY_CASES = [
  [TRACEBACK, 'RuntimeError: 导出失败 extra detail line'],
  [`ValueError: ${'x'.repeat(300)}`, `ValueError: ${'x'.repeat(208)}...`],
  ['第一行\n第二行\n\n第三行\n第四行', '第二行 第三行 第四行'],
  ['y'.repeat(300), `...${'y'.repeat(220)}`],
  ['', ''],
];

test('the summary of a script output starts at its last exception line', () => {
  const { extractErrorSummary } = errorScripts();
  assert.deepEqual(SUMMARY_CASES.map(([text]) => extractErrorSummary(text)), SUMMARY_CASES.map((entry) => entry[1]));
});

test('formatUserError: title, user text, recovery and the masked summary of a classified text', () => {
  const { formatUserError } = errorScripts();
  assert.equal(formatUserError(TRACEBACK), '任务执行失败：任务执行失败。请查看详细日志，确认输入后重试或提交错误报告。\n' +
    '原始摘要：RuntimeError: 导出失败 extra detail line');
  assert.equal(formatUserError('RuntimeError: 连接超时 password=hunter2'),
    '网络问题：网络请求超时。请检查网络或代理设置，等待后重试。\n原始摘要：RuntimeError: 连接超时 password=***');
  assert.equal(formatUserError({ error: 'HTTP 403 Forbidden' }),
    '权限问题：当前账号或应用没有访问权限。请确认账号能访问目标内容，并开通平台要求的权限。\n' +
    '原始摘要：{ "error": "HTTP 403 Forbidden" }');
  assert.equal(formatUserError(new TypeError('x is undefined')),
    '任务执行失败：任务执行失败。请查看详细日志，确认输入后重试或提交错误报告。\n原始摘要：TypeError: x is undefined');
  // The summary keeps the last 220 characters, which here begin inside the key word.
  const cut = formatUserError(`request password: SECRET-1 ${'b'.repeat(208)}`);
  assert.match(cut, /原始摘要：\.\.\.[a-z]*: \*\*\* b+$/);
});

const MASK_TEXT_CASES = [
  ['--app-secret s3cr3t --api-key k-42 --url https://x.test', '--app-secret *** --api-key *** --url https://x.test'],
  ['{"apiKey": "k-123", "password": "p@ss", "name": "张三"}', '{"apiKey": "***", "password": "***", "name": "张三"}'],
  ['login failed: password=hunter2&token: abc123,next', 'login failed: password=*** ***,next'],
  ["passwd='pa ss' cookie=sid=1; Secret : x", "passwd='*** ss' cookie=***; Secret : ***"],
  ['APP_SECRET=A1 access-key=B2 accessKey:C3', 'APP_SECRET=*** access-key=*** accessKey:***'],
  ['飞书 App Secret：abcd 印象笔记密码: p1 ima API Key：k2 密码 : p3', '飞书 App Secret：*** 印象笔记密码: *** ima API Key：*** 密码 : ***'],
  ['Authorization: Bearer eyJhbGci.OiJ-IUz/I1=', 'Authorization: Bearer ***'],
  ['Cookie: sid=a&1; lang=zh;theme=b tail', 'Cookie: ***; lang=***;theme=*** tail'],
  ["{'Cookie': 'sid=a; lang=zh', 'Authorization': 'Basic dXNlcjpwdw=='}", "{'Cookie': '***; lang=***', 'Authorization': 'Basic ***'}"],
  ['"Authorization": "token ghp_1a", "next": 1', '"Authorization": "token ***", "next": 1'],
  ['Authorization: Digest username="u", response="9f" ok', 'Authorization: Digest *** ok'],
  ['Authorization: ghp_1a rejected', 'Authorization: *** rejected'],
  ['curl -H "X: Bearer abc.def"', 'curl -H "X: Bearer ***"'],
  ['the passwords list is empty', 'the passwords list is empty'],
];

test('maskSensitiveText: key words with their separators, labels and bearer tokens', () => {
  const { maskSensitiveText } = errorScripts();
  assert.deepEqual(MASK_TEXT_CASES.map(([text]) => maskSensitiveText(text)), MASK_TEXT_CASES.map((entry) => entry[1]));
  assert.equal(maskSensitiveText({ password: 'x', user: 'u' }), '{\n  "password": "***",\n  "user": "u"\n}');
});

test('maskSensitiveValue: sensitive members, nested strings, lists and other values', () => {
  const { maskSensitiveValue } = errorScripts();
  const value = {
    appSecret: 'a', count: 2, enabled: true, none: null,
    nested: { apiKey: 'b', note: 'token=c', Authorization: { scheme: 'Bearer' } },
    list: ['password: d', 3, { access_key: 'e', url: 'https://x.test/?cookie=f' }],
  };
  assert.deepEqual(plain(maskSensitiveValue(value)), {
    appSecret: '***', count: 2, enabled: true, none: null,
    nested: { apiKey: '***', note: 'token=***', Authorization: '***' },
    list: ['password: ***', 3, { access_key: '***', url: 'https://x.test/?cookie=***' }],
  });
  assert.deepEqual(plain(['a', 'b'].map(maskSensitiveValue)), ['a', 'b'], 'safe as a map callback');
  const cyclic = { name: 'n' };
  cyclic.self = cyclic;
  assert.deepEqual(plain(maskSensitiveValue(cyclic)), { name: 'n', self: '[Circular]' });
});

const MODULE_MASK_CASES = [
  ['token = "abc" and Bearer xyz.1', 'token = "***" and Bearer ***'],
  ["signature:'s1' api_key=k,api-key=j", "signature:'***' api_key=***,api-key=***"],
  ['cookie value without separator', 'cookie value without separator'],
  ['secret=(x) ok', 'secret=***) ok'],
  ['Cookie: sid=a&1; lang=zh;theme=b tail', 'Cookie: ***; lang=***;theme=*** tail'],
  ['Authorization: Basic dXNlcjpwdw==, next', 'Authorization: Basic ***, next'],
  ['Cookie: sid=a; lang=b：Cookie: sid=c; lang=d', 'Cookie: ***; lang=***：Cookie: ***; lang=***'],
  ['Authorization: token a1：Authorization: Basic b2', 'Authorization: token ***：Authorization: Basic ***'],
  ['"Authorization": "Basic YWI=", "other": "x"', '"Authorization": "Basic ***", "other": "x"'],
  ['Authorization: ghp_1a rejected', 'Authorization: *** rejected'],
];

test('the module masker: key words with ":" or "=", bearer tokens; details by member name', () => {
  const { MorvekErrorProtocol } = errorScripts();
  assert.deepEqual(MODULE_MASK_CASES.map(([text]) => MorvekErrorProtocol.maskText(text)), MODULE_MASK_CASES.map((entry) => entry[1]));
  assert.deepEqual(plain(MorvekErrorProtocol.maskDetails({ session_token: 't', items: ['password=p', 7], deep: { apiKey: 'k' } })),
    { session_token: '***', items: ['password=***', 7], deep: { apiKey: '***' } });
});
