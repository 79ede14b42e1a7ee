// Unsubmitted drafts of provider forms, kept in the web view's local storage on this machine
// only. Anything that looks like a credential, by the field's names or by its value, is never
// written: a draft is a convenience and must not become a second, unprotected secret store.
(function (scope) {
  'use strict';

  const STORAGE_KEY = 'morvek-form-drafts-v1';
  const VERSION = 1;
  const MAX_DRAFTS = 40;
  const MAX_FIELDS = 80;
  const MAX_VALUE_LENGTH = 4096;
  const MAX_FIELD_KEY_LENGTH = 180;
  const MAX_KEY_PART_LENGTH = 120;
  const SKIPPED_INPUT_TYPES = ['button', 'submit', 'reset', 'hidden', 'file', 'password', 'radio'];

  // Words run together, or joined by "-", "_", "." or blanks: `accessToken`, `client_secret`
  // and `API Key` all match, since there are no word boundaries in the test.
  const JOIN = '[-_.\\s]*';
  const NAME_WORDS = [
    `(?:app|client)${JOIN}id`, `api${JOIN}key`, `access${JOIN}key`, `private${JOIN}key`,
    `import${JOIN}mount${JOIN}key`, `knowledge${JOIN}base${JOIN}id`, `folder${JOIN}id`, `space${JOIN}id`,
    'token', 'cookie', 'password', 'passwd', 'pwd', 'secret', 'signature', 'authorization', 'credential',
    'session', 'bearer', 'csrf', 'username', `user${JOIN}name`, 'email', 'phone', 'account', 'webhook', 'dsn',
  ];

  function sensitiveNamePattern(options = {}) {
    const words = options && options.withoutPwd ? NAME_WORDS.filter((word) => word !== 'pwd') : NAME_WORDS;
    return new RegExp(`(?:${words.join('|')})`, 'i');
  }

  const SENSITIVE_NAME = sensitiveNamePattern();
  const HEADER_VALUE = /(?:^|\s)(?:authorization|set-cookie|cookie)\s*:/i;
  const BEARER_VALUE = /(?:^|\s)bearer\s+[A-Za-z0-9\-._~+/]+=*/i;
  const PRIVATE_KEY_VALUE = /-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----/;
  const URL_KEY_WORDS = [
    'access[-_.]?token', 'auth', 'authorization', 'code', 'cookie', 'credential', 'jwt', 'key', 'password',
    'passwd', 'pwd', 'secret', 'session', 'sig', 'signature', 'ticket', 'token',
  ];
  const URL_KEY_PART = new RegExp(`^(?:${URL_KEY_WORDS.join('|')})$`, 'i');
  // A key in decoded query or fragment text: the sensitive word as one of its parts, then "=".
  const KEY_ASSIGNMENT = new RegExp(
    `(?:^|[^a-z0-9])(?:(?:[a-z0-9]+[-_.])*(?:${URL_KEY_WORDS.join('|')})(?:[-_.][a-z0-9]+)*|x-amz[a-z0-9\\-_.]*)\\s*=`, 'i');
  const EMBEDDED_URL = /https?:\/\/[^\s"'<>]+/gi;

  function decodeOnce(value) {
    try {
      return decodeURIComponent(value.replace(/\+/g, ' '));
    } catch (_) {
      return value;
    }
  }

  // Query text is decoded up to twice: a secret hidden in a URL-encoded redirect target is
  // still a secret.
  function decodings(value) {
    const once = decodeOnce(value);
    const twice = decodeOnce(once);
    return [value, once, twice];
  }

  function isSensitiveQueryKey(key) {
    for (const decoded of decodings(asText(key))) {
      const lower = decoded.trim().toLowerCase();
      if (!lower) continue;
      if (lower.startsWith('x-amz')) return true;
      if (URL_KEY_PART.test(lower)) return true;
      if (lower.split(/[-_.]/).some((part) => URL_KEY_PART.test(part))) return true;
      if (/access[-_.]?token/.test(lower)) return true;
    }
    return false;
  }

  function isSensitivePlainText(value) {
    return HEADER_VALUE.test(value) || BEARER_VALUE.test(value) || PRIVATE_KEY_VALUE.test(value);
  }

  function parsedWebAddress(value) {
    let url;
    try {
      url = new URL(asText(value).trim());
    } catch (_) {
      return null;
    }
    return url.protocol === 'http:' || url.protocol === 'https:' ? url : null;
  }

  function isSensitiveUrl(url) {
    if (url.username || url.password) return true;
    for (const key of url.searchParams.keys()) {
      if (isSensitiveQueryKey(key)) return true;
    }
    const tail = `${url.search.replace(/^\?/, '')}#${url.hash.replace(/^#/, '')}`;
    for (const decoded of decodings(tail)) {
      if (KEY_ASSIGNMENT.test(decoded) || isSensitivePlainText(decoded)) return true;
    }
    return false;
  }

  function isSensitiveValue(value) {
    const raw = asText(value);
    if (!raw.trim()) return false;
    if (isSensitivePlainText(raw)) return true;
    const whole = parsedWebAddress(raw);
    if (whole && isSensitiveUrl(whole)) return true;
    for (const match of raw.match(EMBEDDED_URL) || []) {
      const url = parsedWebAddress(match);
      if (url && isSensitiveUrl(url)) return true;
    }
    return false;
  }

  function inputType(element) {
    return asText(element.getAttribute('type') || element.type).toLowerCase();
  }

  function attribute(element, name) {
    return element && typeof element.getAttribute === 'function' ? asText(element.getAttribute(name)) : '';
  }

  function fieldMetadata(element, extra = []) {
    return [
      element.id, attribute(element, 'name'), attribute(element, 'autocomplete'), attribute(element, 'aria-label'),
      attribute(element, 'data-draft-key'), ...extra,
    ].map(asText).filter(Boolean).join(' ');
  }

  function isSensitiveField(element) {
    if (!element) return true;
    if (element.tagName === 'INPUT' && inputType(element) === 'password') return true;
    if (attribute(element, 'data-draft-sensitive') === 'true' || attribute(element, 'data-draft') === 'false') return true;
    return SENSITIVE_NAME.test(fieldMetadata(element));
  }

  function fieldKeyOf(element) {
    return (attribute(element, 'data-draft-key') || attribute(element, 'name') || element.id || '')
      .slice(0, MAX_FIELD_KEY_LENGTH);
  }

  function isDraftable(element, { forRestore = false } = {}) {
    if (!element || !['INPUT', 'TEXTAREA', 'SELECT'].includes(element.tagName)) return false;
    if (!forRestore && element.disabled) return false;
    if (element.tagName === 'INPUT' && SKIPPED_INPUT_TYPES.includes(inputType(element))) return false;
    if (isSensitiveField(element)) return false;
    return Boolean(fieldKeyOf(element));
  }

  function isCheckbox(element) {
    return element.tagName === 'INPUT' && inputType(element) === 'checkbox';
  }

  function fieldsOf(root) {
    if (!root || typeof root.querySelectorAll !== 'function') return [];
    return Array.from(root.querySelectorAll('input, textarea, select'));
  }

  function collectFieldValues(root) {
    const values = {};
    let count = 0;
    for (const element of fieldsOf(root)) {
      if (count >= MAX_FIELDS) break;
      if (!isDraftable(element)) continue;
      const key = fieldKeyOf(element);
      if (Object.prototype.hasOwnProperty.call(values, key)) continue;
      if (isCheckbox(element)) {
        values[key] = { checked: Boolean(element.checked) };
      } else {
        const value = asText(element.value);
        if (isSensitiveValue(value)) continue;
        values[key] = { value: value.slice(0, MAX_VALUE_LENGTH) };
      }
      count += 1;
    }
    return values;
  }

  function fireChange(element) {
    element.dispatchEvent(new Event('input', { bubbles: true }));
    element.dispatchEvent(new Event('change', { bubbles: true }));
  }

  // Writes the saved values into the form; answers how many fields changed.
  function applyFieldValues(root, values) {
    if (!values || typeof values !== 'object') return 0;
    const seen = new Set();
    let changed = 0;
    for (const element of fieldsOf(root)) {
      if (!isDraftable(element, { forRestore: true })) continue;
      const key = fieldKeyOf(element);
      if (seen.has(key) || !Object.prototype.hasOwnProperty.call(values, key)) continue;
      seen.add(key);
      const saved = values[key];
      if (!saved || typeof saved !== 'object') continue;
      if (isCheckbox(element)) {
        if (typeof saved.checked !== 'boolean' || element.checked === saved.checked) continue;
        element.checked = saved.checked;
      } else {
        if (typeof saved.value !== 'string' || isSensitiveValue(saved.value)) continue;
        if (element.tagName === 'SELECT' &&
          !Array.from(element.options).some((option) => option.value === saved.value)) continue;
        if (element.value === saved.value) continue;
        element.value = saved.value;
      }
      fireChange(element);
      changed += 1;
    }
    return changed;
  }

  function draftKey(providerId, actionId) {
    const provider = asText(providerId).slice(0, MAX_KEY_PART_LENGTH);
    const action = (asText(actionId) || 'default').slice(0, MAX_KEY_PART_LENGTH);
    return `${provider}::${action}`;
  }

  function storage() {
    try {
      return scope.localStorage || null;
    } catch (_) {
      return null;
    }
  }

  function loadStore() {
    const empty = { version: VERSION, drafts: {} };
    const store = storage();
    if (!store) return empty;
    let parsed;
    try {
      parsed = JSON.parse(store.getItem(STORAGE_KEY) || 'null');
    } catch (_) {
      return empty;
    }
    if (!parsed || parsed.version !== VERSION || !parsed.drafts || typeof parsed.drafts !== 'object' ||
      Array.isArray(parsed.drafts)) return empty;
    return { version: VERSION, drafts: parsed.drafts };
  }

  function prune(drafts) {
    const entries = Object.entries(drafts)
      .filter(([, draft]) => draft && typeof draft === 'object')
      .sort(([, a], [, b]) => (Number(b.savedAt) || 0) - (Number(a.savedAt) || 0))
      .slice(0, MAX_DRAFTS);
    return Object.fromEntries(entries);
  }

  function writeStore(drafts) {
    const store = storage();
    if (!store) return false;
    try {
      store.setItem(STORAGE_KEY, JSON.stringify({ version: VERSION, drafts: prune(drafts) }));
      return true;
    } catch (_) {
      return false;
    }
  }

  function saveDraft(root, context = {}) {
    const providerId = asText(context.providerId);
    if (!providerId) return { saved: false, fieldCount: 0 };
    const actionId = asText(context.actionId) || 'default';
    const values = collectFieldValues(root);
    const fieldCount = Object.keys(values).length;
    if (fieldCount === 0) return { saved: false, fieldCount };
    const { drafts } = loadStore();
    drafts[draftKey(providerId, actionId)] = {
      providerId, actionId, savedAt: Number(context.now) || Date.now(), values,
    };
    return { saved: writeStore(drafts), fieldCount };
  }

  function restoreDraft(root, context = {}) {
    const actionId = asText(context.actionId) || 'default';
    const draft = loadStore().drafts[draftKey(context.providerId, actionId)];
    if (!draft || typeof draft !== 'object') return { restored: 0, actionId };
    return { restored: applyFieldValues(root, draft.values), actionId: asText(draft.actionId) || actionId };
  }

  function restoreLatestDraft(root, providerId) {
    const id = asText(providerId).slice(0, MAX_KEY_PART_LENGTH);
    let latest = null;
    for (const [key, draft] of Object.entries(loadStore().drafts)) {
      if (!draft || typeof draft !== 'object' || !key.startsWith(`${id}::`)) continue;
      if (!latest || (Number(draft.savedAt) || 0) > (Number(latest.savedAt) || 0)) latest = draft;
    }
    if (!latest) return { restored: 0, actionId: '' };
    return { restored: applyFieldValues(root, latest.values), actionId: asText(latest.actionId) || 'default' };
  }

  function clearAll() {
    const store = storage();
    if (!store) return false;
    try {
      store.removeItem(STORAGE_KEY);
      return true;
    } catch (_) {
      return false;
    }
  }

  scope.MorvekFormDrafts = Object.freeze({
    STORAGE_KEY,
    VERSION,
    draftKey,
    isSensitiveField,
    isSensitiveValue,
    sensitiveNamePattern,
    collectFieldValues,
    applyFieldValues,
    saveDraft,
    restoreDraft,
    restoreLatestDraft,
    clearAll,
  });
})(typeof window !== 'undefined' ? window : globalThis);
