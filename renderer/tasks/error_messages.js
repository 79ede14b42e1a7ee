// The page's error texts and its second masker: the one-line text of an error in the user log,
// the stored error object of a task, and the masking of everything that is copied, reported or
// kept in the task history.
'use strict';

const ERROR_SUMMARY_LIMIT = 220;
const ERROR_SUMMARY_OMISSION_LINE = /^\[前部 \d+ 个字节已省略，以下为输出尾部\][^\S\n]*\r?\n?/;
const ERROR_SUMMARY_EXCEPTION_LINE = /^[A-Za-z0-9_.]*(?:Error|Exception|Failure)\s*:\s*\S/;

const MASK_SENSITIVE_ASSIGNMENT =
  /(app[_-]?secret|api[_-]?key|password|passwd|token|cookie|authorization|secret|access[_-]?key)(["'\s:=]+)([^"'\s,}]+)/gi;
// What the protocol's masker leaves of the two header shapes, which the key rule keeps: a
// cookie header's pairs, each value masked, and an authorization scheme before its masked
// credentials.
const MASKED_COOKIE_PAIRS = /^\*\*\*(?:;[\x21\x23-\x26\x28-\x2b\x2d-\x3a\x3c\x3e-\x5b\x5d-\x7e]+=\*\*\*)*;?$/;
const MASKED_AUTH_SCHEME = /^[A-Za-z]{1,20}$/;
const MASKED_AUTH_CREDENTIALS = /^[ \t]+\*\*\*/;
const MASK_SENSITIVE_LABEL = /(飞书 App Secret|印象笔记密码|ima API Key|API Key|密码)(\s*[:：]\s*)\S+/gi;
const MASK_BEARER_TOKEN = /(Bearer\s+)[A-Za-z0-9._+/=-]+/gi;
const MASK_SENSITIVE_MEMBER_NAME = /cookie|token|secret|password|authorization|signature|access[_-]?key|api[_-]?key/i;
const MASK_FLAG_KEY_WORDS = 'cookie|token|secret|passwd|password|authorization|signature|access[_-]?key|api[_-]?key';
// A command-line flag whose name holds a key word ("--password", "--auth-token"); the member
// after it in an argument list is its value.
const MASK_SENSITIVE_FLAG = new RegExp(`^--[A-Za-z0-9_.-]*(?:${MASK_FLAG_KEY_WORDS})[A-Za-z0-9_.-]*$`, 'i');
// The same pair inside a list written out as text: JSON, compact or pretty-printed, or a
// script's own list form with apostrophes. The value is a quoted text or a bare number or word.
const MASK_LISTED_FLAG_VALUE = new RegExp(
  `((["'])--[A-Za-z0-9_.-]*(?:${MASK_FLAG_KEY_WORDS})[A-Za-z0-9_.-]*\\2\\s*,\\s*)` +
  '((?:"(?:[^"\\\\\\n]|\\\\.)*"|\'(?:[^\'\\\\\\n]|\\\\.)*\'|[^\\s,\\]\\)}]+))', 'gi');

// An error instance has no enumerable members: its JSON text would be "{}".
function errorMessageText(value) {
  if (typeof value === 'string') return value;
  if (value instanceof Error || Object.prototype.toString.call(value) === '[object Error]') {
    return `${value.name || 'Error'}: ${value.message}`;
  }
  try {
    const json = JSON.stringify(value, null, 2);
    return json === undefined ? '' : json;
  } catch (_) {
    return String(value);
  }
}

function normalizeErrorInfo(error, context = {}) {
  return pageErrorInfo(error, context);
}

function pageErrorInfo(error, context = {}) {
  // Without the error protocol module an error still reaches the user, as an unknown error
  // with the shell's text of it.
  const protocol = globalThis.MorvekErrorProtocol;
  if (protocol && typeof protocol.normalizeError === 'function') return protocol.normalizeError(error, context);
  return {
    kind: 'morvek.error',
    schemaVersion: 1,
    code: 'UNKNOWN_ERROR',
    category: 'unknown',
    userMessage: formatError(error),
    recovery: '',
    retryable: true,
    correlationId: '',
  };
}

function errorSummaryLine(lines) {
  return lines.join(' ').replace(/\s+/g, ' ').trim();
}

function extractErrorSummary(rawText) {
  const text = String(rawText === undefined || rawText === null ? '' : rawText).replace(ERROR_SUMMARY_OMISSION_LINE, '');
  const lines = text.split('\n').map((line) => line.replace(/\r$/, '').trim()).filter((line) => line !== '');
  for (let index = lines.length - 1; index >= 0; index -= 1) {
    if (!ERROR_SUMMARY_EXCEPTION_LINE.test(lines[index])) continue;
    const summary = errorSummaryLine(lines.slice(index));
    return summary.length > ERROR_SUMMARY_LIMIT ? `${summary.slice(0, ERROR_SUMMARY_LIMIT)}...` : summary;
  }
  const tail = errorSummaryLine(lines.slice(-3));
  return tail.length > ERROR_SUMMARY_LIMIT ? `...${tail.slice(-ERROR_SUMMARY_LIMIT)}` : tail;
}

// The summary quotes the raw text, which can hold a secret the script printed. The text is
// masked before the summary is cut from it: a summary that keeps the end of a long text can
// begin inside a secret, after its key word, where no masker finds it.
function formatUserError(message) {
  const info = pageErrorInfo(message);
  const summary = extractErrorSummary(maskSensitiveText(errorMessageText(message)));
  const suffix = summary && !info.explicit ? `\n原始摘要：${summary}` : '';
  const protocol = globalThis.MorvekErrorProtocol;
  const fromCategory = protocol && typeof protocol.categoryLabel === 'function'
    ? protocol.categoryLabel(info.category, info.categoryLabel || '操作失败') : '';
  const title = fromCategory || info.categoryLabel || info.userMessage || '操作失败';
  return `${title}：${info.userMessage || ''}。${info.recovery || ''}${suffix}`.trim();
}

function maskSensitiveAssignment(match, key, separator, value, offset, text) {
  const word = key.toLowerCase();
  if (word === 'cookie' && MASKED_COOKIE_PAIRS.test(value)) return match;
  if (word === 'authorization' && MASKED_AUTH_SCHEME.test(value) &&
    MASKED_AUTH_CREDENTIALS.test(text.slice(offset + match.length))) return match;
  return `${key}${separator}***`;
}

// A bearer token is masked first: "Authorization: Bearer <token>" would otherwise lose only
// the word "Bearer" to the key rule and keep the token itself in the clear. The protocol's
// masker runs before the key rule as well: its values end at "&" and ";", so a second pair
// joined to the first ("password=a&token: b") cannot hide behind it, and it knows the cookie
// and authorization headers, whose every secret it masks.
function maskSensitiveText(value) {
  const protocol = globalThis.MorvekErrorProtocol;
  const text = errorMessageText(value).replace(MASK_LISTED_FLAG_VALUE,
    (_, flag, quote, listed) => `${flag}${listed.startsWith("'") ? "'***'" : '"***"'}`);
  return (protocol && typeof protocol.maskText === 'function' ? protocol.maskText(text) : text)
    .replace(MASK_BEARER_TOKEN, '$1***')
    .replace(MASK_SENSITIVE_ASSIGNMENT, maskSensitiveAssignment)
    .replace(MASK_SENSITIVE_LABEL, '$1$2***');
}

function maskSensitiveValue(value) {
  return maskSensitiveMembers(value, new WeakSet());
}

function maskSensitiveMembers(value, seen) {
  if (typeof value === 'string') return maskSensitiveText(value);
  if (value === null || typeof value !== 'object') return value;
  if (seen.has(value)) return '[Circular]';
  seen.add(value);
  let masked;
  if (Array.isArray(value)) {
    masked = value.map((member, index) => (index > 0 && typeof value[index - 1] === 'string' &&
      MASK_SENSITIVE_FLAG.test(value[index - 1]) ? '***' : maskSensitiveMembers(member, seen)));
  } else {
    masked = {};
    for (const [key, member] of Object.entries(value)) {
      masked[key] = MASK_SENSITIVE_MEMBER_NAME.test(key) ? '***' : maskSensitiveMembers(member, seen);
    }
  }
  seen.delete(value);
  return masked;
}
