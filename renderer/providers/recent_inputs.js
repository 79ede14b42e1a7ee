// Up to three recent values of the form inputs that opt in, kept in local storage on this
// machine only and offered under the input. Values that look like credentials, and addresses
// that carry them, are refused before they are stored.
(function (scope) {
  'use strict';

  const STORAGE_KEY = 'morvek-recent-inputs-v1';
  const VERSION = 1;
  const MAX_VALUES = 3;
  const MAX_BUCKETS = 160;
  const TTL_MS = 180 * 24 * 60 * 60 * 1000;
  const MAX_SCOPE_LENGTH = 240;
  const MAX_FIELD_KEY_LENGTH = 180;
  const MAX_VALUE_LENGTH = 2048;
  const MAX_TEXT_VALUE_LENGTH = 256;
  const KINDS = ['url', 'path', 'text'];
  const HISTORY_INPUT_TYPES = ['text', 'url', 'search'];
  const COMPACT_LIMIT = 72;
  const COMPACT_EDGE = 34;

  function drafts() {
    return scope.MorvekFormDrafts || null;
  }

  function attribute(element, name) {
    return element && typeof element.getAttribute === 'function' ? asText(element.getAttribute(name)) : '';
  }

  function bucketKey(scopeText, key) {
    return `${asText(scopeText).slice(0, MAX_SCOPE_LENGTH)}::${asText(key).slice(0, MAX_FIELD_KEY_LENGTH)}`;
  }

  function fieldKey(element) {
    return (attribute(element, 'data-history-key') || attribute(element, 'name') || (element && element.id) || '')
      .slice(0, MAX_FIELD_KEY_LENGTH);
  }

  function historyKind(element) {
    const kind = attribute(element, 'data-history-kind');
    return KINDS.includes(kind) ? kind : '';
  }

  function isSensitiveField(element) {
    if (!element) return true;
    if (attribute(element, 'data-history') === 'false' || attribute(element, 'data-history-sensitive') === 'true' ||
      attribute(element, 'data-draft-sensitive') === 'true' || attribute(element, 'data-draft') === 'false') return true;
    const module = drafts();
    if (!module) return true;
    if (module.isSensitiveField(element)) return true;
    const metadata = [attribute(element, 'data-history-key'), attribute(element, 'placeholder')].join(' ');
    return module.sensitiveNamePattern().test(metadata);
  }

  function isHistoryField(element) {
    if (!element || element.tagName !== 'INPUT') return false;
    const type = asText(element.getAttribute('type') || 'text').toLowerCase();
    if (!HISTORY_INPUT_TYPES.includes(type)) return false;
    if (!historyKind(element) || !fieldKey(element)) return false;
    if (element.disabled || element.readOnly) return false;
    return !isSensitiveField(element);
  }

  function isSensitive(value) {
    const module = drafts();
    return module ? module.isSensitiveValue(value) : true;
  }

  function urlIsSafe(value) {
    let url;
    try {
      url = new URL(asText(value).trim());
    } catch (_) {
      return false;
    }
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
    return !isSensitive(url.href);
  }

  function valueLimit(kind) {
    return kind === 'text' ? MAX_TEXT_VALUE_LENGTH : MAX_VALUE_LENGTH;
  }

  function valueIsSafe(value, kind) {
    const trimmed = asText(value).trim();
    if (!trimmed || trimmed.length > valueLimit(kind)) return false;
    if (isSensitive(trimmed)) return false;
    return kind !== 'url' || urlIsSafe(trimmed);
  }

  function storage() {
    try {
      return scope.localStorage || null;
    } catch (_) {
      return null;
    }
  }

  function pruneBuckets(buckets, now) {
    const kept = [];
    for (const [key, bucket] of Object.entries(buckets || {})) {
      if (!bucket || typeof bucket !== 'object' || !Array.isArray(bucket.entries)) continue;
      const entries = bucket.entries.filter((entry) => entry && typeof entry.value === 'string' &&
        now - (Number(entry.savedAt) || 0) <= TTL_MS).slice(0, MAX_VALUES);
      if (entries.length === 0) continue;
      kept.push([key, { ...bucket, entries }]);
    }
    kept.sort(([, a], [, b]) => (Number(b.updatedAt) || 0) - (Number(a.updatedAt) || 0));
    return Object.fromEntries(kept.slice(0, MAX_BUCKETS));
  }

  function loadStore(now = Date.now()) {
    const empty = { version: VERSION, buckets: {} };
    const store = storage();
    if (!store) return empty;
    let parsed;
    try {
      parsed = JSON.parse(store.getItem(STORAGE_KEY) || 'null');
    } catch (_) {
      return empty;
    }
    if (!parsed || parsed.version !== VERSION || !parsed.buckets || typeof parsed.buckets !== 'object' ||
      Array.isArray(parsed.buckets)) return empty;
    return { version: VERSION, buckets: pruneBuckets(parsed.buckets, now) };
  }

  function writeStore(buckets, now) {
    const store = storage();
    if (!store) return false;
    try {
      store.setItem(STORAGE_KEY, JSON.stringify({ version: VERSION, buckets: pruneBuckets(buckets, now) }));
      return true;
    } catch (_) {
      return false;
    }
  }

  function listValues(scopeText, key) {
    const bucket = loadStore().buckets[bucketKey(scopeText, key)];
    return bucket ? bucket.entries.map((entry) => entry.value) : [];
  }

  function recordValue(scopeText, key, kind, value, options = {}) {
    const opts = options || {};
    const trimmed = asText(value).trim();
    const safeKind = KINDS.includes(kind) ? kind : 'text';
    const defaultValue = asText(opts.defaultValue).trim();
    if (!key || !valueIsSafe(trimmed, safeKind) || (defaultValue && trimmed === defaultValue)) {
      return { saved: false, reason: 'unsafe-or-empty', values: listValues(scopeText, key) };
    }
    const now = Number(opts.now) || Date.now();
    const { buckets } = loadStore(now);
    const name = bucketKey(scopeText, key);
    const previous = buckets[name] ? buckets[name].entries : [];
    const entries = [{ value: trimmed, savedAt: now }, ...previous.filter((entry) => entry.value !== trimmed)]
      .slice(0, MAX_VALUES);
    buckets[name] = {
      scope: asText(scopeText).slice(0, MAX_SCOPE_LENGTH), fieldKey: asText(key).slice(0, MAX_FIELD_KEY_LENGTH),
      kind: safeKind, updatedAt: now, entries,
    };
    if (!writeStore(buckets, now)) return { saved: false, reason: 'storage-failed', values: previous.map((e) => e.value) };
    return { saved: true, reason: '', values: entries.map((entry) => entry.value) };
  }

  function historyFields(root) {
    if (!root || typeof root.querySelectorAll !== 'function') return [];
    return Array.from(root.querySelectorAll('input')).filter(isHistoryField);
  }

  function recordRoot(root, scopeText) {
    let saved = 0;
    let failed = 0;
    for (const element of historyFields(root)) {
      const outcome = recordValue(scopeText, fieldKey(element), historyKind(element), element.value, {
        defaultValue: attribute(element, 'data-history-default-value'),
      });
      if (outcome.saved) saved += 1;
      else if (outcome.reason === 'storage-failed') failed += 1;
    }
    return { saved, failed };
  }

  function updateBucket(scopeText, key, change) {
    const now = Date.now();
    const { buckets } = loadStore(now);
    const name = bucketKey(scopeText, key);
    if (!buckets[name]) return true;
    const entries = change(buckets[name].entries);
    if (entries.length === 0) delete buckets[name];
    else buckets[name] = { ...buckets[name], entries };
    return writeStore(buckets, now);
  }

  function removeValue(scopeText, key, value) {
    return updateBucket(scopeText, key, (entries) => entries.filter((entry) => entry.value !== value));
  }

  function clearField(scopeText, key) {
    return updateBucket(scopeText, key, () => []);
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

  function shorten(value) {
    if (value.length <= COMPACT_LIMIT) return value;
    return `${value.slice(0, COMPACT_EDGE)}…${value.slice(-COMPACT_EDGE)}`;
  }

  function compactValue(value, kind) {
    const raw = asText(value);
    if (kind === 'url') {
      try {
        const url = new URL(raw);
        return shorten(`${url.host}${url.pathname}${url.search}${url.hash}`);
      } catch (_) {
        return shorten(raw);
      }
    }
    return shorten(raw);
  }

  function element(tag, className, content) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (content !== undefined) node.textContent = content;
    return node;
  }

  // The panel goes below the input's row, so that a browse button beside the input stays put.
  function panelAnchor(input) {
    const row = input.closest('.input-with-button');
    return row || input;
  }

  function enhanceRoot(root, scopeText, options = {}) {
    const opts = options || {};
    const controllers = [];
    for (const input of historyFields(root)) {
      if (input.dataset.recentInputsEnhanced === 'true') continue;
      input.dataset.recentInputsEnhanced = 'true';
      const key = fieldKey(input);
      const kind = historyKind(input);
      input.setAttribute('autocomplete', 'off');
      if (kind === 'url') input.setAttribute('spellcheck', 'false');

      const panel = element('div', 'recent-inputs');
      panel.hidden = true;
      const head = element('div', 'recent-inputs-head');
      head.appendChild(element('span', 'recent-inputs-title', '最近使用（仅保存在本机）'));
      const clear = element('button', 'btn-text recent-inputs-clear', '清除此字段');
      clear.type = 'button';
      head.appendChild(clear);
      const list = element('div', 'recent-inputs-list');
      panel.append(head, list);
      panelAnchor(input).insertAdjacentElement('afterend', panel);

      const report = (ok) => {
        if (!ok && typeof opts.onFailure === 'function') opts.onFailure();
      };
      const render = () => {
        const values = listValues(scopeText, key);
        list.replaceChildren();
        for (const value of values) {
          const row = element('div', 'recent-inputs-row');
          const use = element('button', 'recent-inputs-value', compactValue(value, kind));
          use.type = 'button';
          use.title = value;
          use.addEventListener('click', () => {
            input.value = value;
            input.dispatchEvent(new Event('input', { bubbles: true }));
            input.dispatchEvent(new Event('change', { bubbles: true }));
          });
          const remove = element('button', 'btn-text recent-inputs-remove', '移除');
          remove.type = 'button';
          remove.setAttribute('aria-label', `移除最近使用：${compactValue(value, kind)}`);
          remove.addEventListener('click', () => {
            report(removeValue(scopeText, key, value));
            render();
          });
          row.append(use, remove);
          list.appendChild(row);
        }
        panel.hidden = values.length === 0;
      };
      clear.addEventListener('click', () => {
        report(clearField(scopeText, key));
        render();
      });
      input.addEventListener('change', () => {
        const outcome = recordValue(scopeText, key, kind, input.value, {
          defaultValue: attribute(input, 'data-history-default-value'),
        });
        if (outcome.reason === 'storage-failed') report(false);
        // The press that blurs the field commits it: the panel shows after that press's click.
        afterPointerRelease(input.ownerDocument, render);
      });
      watchPointerPresses(input.ownerDocument);
      render();
      controllers.push({ input, panel, render, key, kind });
    }
    return controllers;
  }

  scope.MorvekRecentInputs = Object.freeze({
    STORAGE_KEY,
    VERSION,
    MAX_VALUES,
    TTL_MS,
    bucketKey,
    fieldKey,
    historyKind,
    isHistoryField,
    isSensitiveField,
    urlIsSafe,
    valueIsSafe,
    loadStore,
    listValues,
    recordValue,
    recordRoot,
    removeValue,
    clearField,
    clearAll,
    compactValue,
    enhanceRoot,
  });
})(typeof window !== 'undefined' ? window : globalThis);
