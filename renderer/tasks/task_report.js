// Provider scripts report their outcome in many shapes. This module turns any of them (the data
// of a host answer or a stored task record) into one report: counters, document failures,
// resource failures split by kind without duplicates, the error object and the task status.
// Every count, summary, status text and failure list of the page comes from here.
(function (scope) {
  'use strict';

  const REFERENCE_KEYS = Object.freeze(['url', 'src', 'ref', 'source', 'target', 'file', 'resource', 'resourcePath',
    'localPath', 'reference', 'image', 'attachment', 'name']);
  const DOCUMENT_KEYS = Object.freeze(['document', 'documentTitle', 'relativePath', 'path', 'title', 'docId', 'nodeId',
    'itemKey']);
  const PAGE_KEYS = Object.freeze(['documentUrl', 'pageUrl', 'sourceUrl', 'documentHref']);
  const PAGE_KIND_KEYS = Object.freeze(PAGE_KEYS.map((key) => `${key}Kind`));
  const PAGE_LABEL_KEYS = Object.freeze(PAGE_KEYS.map((key) => `${key}Label`));
  const LOCATION_KEYS = Object.freeze(['documentId', 'knowledgeBaseId']);
  const CONTEXT_KEYS = Object.freeze([...DOCUMENT_KEYS, ...PAGE_KEYS, ...PAGE_KIND_KEYS, ...PAGE_LABEL_KEYS,
    ...LOCATION_KEYS]);
  const ERROR_KEYS = Object.freeze(['error', 'reason', 'message', 'status', 'code', 'warning']);
  const CONTAINER_KEYS = Object.freeze(['failures', 'warnings', 'items', 'resources', 'entries']);
  const MARKER_KEYS = Object.freeze(['kind', 'type', 'resourceType', 'assetType', 'category']);
  const RESOURCE_KINDS = Object.freeze(['image', 'attachment', 'resource']);
  const TOP_LEVEL_RESOURCE_LISTS = Object.freeze([
    ['resourceFailures', 'resource'], ['imageFailures', 'image'], ['attachmentFailures', 'attachment']]);
  const NESTED_RESOURCE_LISTS = Object.freeze({
    resourceWarnings: 'resource', imageWarnings: 'image', attachmentWarnings: 'attachment',
    localImageReferenceFailures: 'image',
  });
  const FAILURE_SUBJECT_KEYS = Object.freeze(['document', 'relativePath', 'path', 'title', 'id', 'docId', 'nodeId',
    'itemKey']);
  const RESOURCE_SUBJECT_KEYS = Object.freeze(['url', 'target', 'file', 'resource', 'relativePath', 'path', 'document']);
  const ITEM_SUBJECT_KEYS = Object.freeze(['relativePath', 'document', 'title', 'path', 'id', 'docId', 'nodeId', 'url',
    'target', 'file', 'resource']);
  const REASON_KEYS = Object.freeze(['error', 'reason', 'message', 'status', 'code']);
  const LOCAL_IMAGE_ALIAS_PREFIX = '本地图片引用未修复';
  const MAX_WALK_DEPTH = 64;

  const STATUS_TEXTS = Object.freeze({
    running: '进行中',
    stopping: '正在停止',
    interrupted: '已中断',
    completed: '已完成',
    partial: '部分完成',
    paused: '因风控暂停',
    failed: '失败',
    stopped: '已停止',
  });

  const MASKED_ARGUMENT_FLAGS = Object.freeze(['--password', '--password-stdin', '--app-secret', '--api-key',
    '--client-secret', '--token', '--cookie']);

  // ---- Texts and numbers ----------------------------------------------------------------

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function sortedValue(value, depth = 0) {
    if (depth > MAX_WALK_DEPTH || value === null || typeof value !== 'object') return value;
    if (Array.isArray(value)) return value.map((member) => sortedValue(member, depth + 1));
    const sorted = {};
    for (const key of Object.keys(value).sort()) sorted[key] = sortedValue(value[key], depth + 1);
    return sorted;
  }

  function stableJson(value) {
    try {
      const json = JSON.stringify(sortedValue(value));
      return json === undefined ? '' : json;
    } catch (_) {
      return String(value);
    }
  }

  function identityText(value) {
    if (value === undefined || value === null) return '';
    if (typeof value === 'object') return stableJson(value);
    return String(value).trim();
  }

  function compactText(value, limit) {
    if (value === undefined || value === null) return '';
    const text = typeof value === 'string' ? value : stableJson(value);
    const compact = text.replace(/\s+/g, ' ').trim();
    return limit > 0 ? compact.slice(0, limit) : compact;
  }

  function firstValue(item, keys) {
    if (!isObject(item)) return '';
    for (const key of keys) {
      const text = identityText(item[key]);
      if (text) return text;
    }
    return '';
  }

  function firstKey(item, keys) {
    if (!isObject(item)) return '';
    return keys.find((key) => identityText(item[key]) !== '') || '';
  }

  function countOf(value) {
    if (typeof value === 'number') return value;
    if (typeof value === 'string' && value.trim() !== '') return Number(value);
    return Number.NaN;
  }

  function isCount(value) {
    const count = countOf(value);
    return Number.isFinite(count) && count >= 0;
  }

  function largest(source, keys) {
    let best = 0;
    for (const key of keys) {
      const count = countOf(source[key]);
      if (Number.isFinite(count) && count >= 0 && count > best) best = count;
    }
    return best;
  }

  function firstPositive(source, keys) {
    for (const key of keys) {
      const count = countOf(source[key]);
      if (Number.isFinite(count) && count > 0) return count;
    }
    return 0;
  }

  function countOr0(value) {
    return isCount(value) ? countOf(value) : 0;
  }

  // ---- Resource kinds and identities -----------------------------------------------------

  function resourceKindOfText(value, fallback = '') {
    const text = identityText(value).toLowerCase();
    if (/image|图片|img/.test(text)) return 'image';
    if (/attachment|附件|file/.test(text)) return 'attachment';
    if (/resource|asset|资源/.test(text)) return 'resource';
    if (RESOURCE_KINDS.includes(fallback) || fallback === '') return fallback;
    return 'resource';
  }

  function markerKind(object) {
    if (!isObject(object)) return '';
    for (const key of MARKER_KEYS) {
      if (identityText(object[key]) === '') continue;
      const kind = resourceKindOfText(object[key]);
      if (RESOURCE_KINDS.includes(kind)) return kind;
    }
    return '';
  }

  function itemKind(item, inherited) {
    return markerKind(item) || markerKind(isObject(item) ? item.resource : null) || inherited;
  }

  function nestedResource(item) {
    return isObject(item) && isObject(item.resource) ? item.resource : null;
  }

  function errorIdentity(item) {
    const direct = firstValue(item, ERROR_KEYS);
    if (direct) return direct;
    return isObject(item) ? firstValue(item.errorInfo, ['code', 'technicalMessage', 'message', 'userMessage']) : '';
  }

  function identities(item) {
    return {
      document: firstValue(item, DOCUMENT_KEYS) || firstValue(nestedResource(item), DOCUMENT_KEYS),
      reference: firstValue(item, REFERENCE_KEYS) || firstValue(nestedResource(item), REFERENCE_KEYS),
      error: errorIdentity(item),
    };
  }

  function localImageAlias(item) {
    const reference = identityText(item.reference);
    if (reference) return reference;
    for (const key of ['reason', 'error', 'message']) {
      const text = identityText(item[key]);
      if (!text) continue;
      if (!text.startsWith(LOCAL_IMAGE_ALIAS_PREFIX)) return '';
      const rest = text.slice(LOCAL_IMAGE_ALIAS_PREFIX.length).replace(/^\s*[:：]/, '');
      const cut = rest.search(/[（(]/);
      return (cut >= 0 ? rest.slice(0, cut) : rest).trim();
    }
    return '';
  }

  function kindOfItem(item) {
    return RESOURCE_KINDS.includes(item.type) ? item.type : 'resource';
  }

  // An item's identities and image alias, worked out once an item while one list is gathered:
  // each new item is compared with every item kept, and reading the kept ones' identities anew
  // at every comparison made a report of a few hundred failures cost seconds. An item that takes
  // in another's members is read again.
  function identityMemo() {
    const known = new WeakMap();
    const of = (item) => {
      let found = known.get(item);
      if (!found) {
        found = { ...identities(item), alias: localImageAlias(item) };
        known.set(item, found);
      }
      return found;
    };
    of.forget = (item) => known.delete(item);
    return of;
  }

  function resourcesMatch(a, b, identityOf) {
    const kindA = kindOfItem(a);
    const kindB = kindOfItem(b);
    if (kindA !== kindB && kindA !== 'resource' && kindB !== 'resource') return false;
    const idA = identityOf(a);
    const idB = identityOf(b);
    if (idA.document === idB.document && idA.reference === idB.reference && idA.error === idB.error) {
      if (idA.document || idA.reference || idA.error) return true;
      if (stableJson(a) === stableJson(b)) return true;
    }
    return Boolean(idA.alias) && idA.alias === idB.alias &&
      (idA.document === idB.document || !idA.document || !idB.document);
  }

  function isEmptyMember(value) {
    if (value === undefined || value === null || value === '') return true;
    if (Array.isArray(value)) return value.length === 0;
    return isObject(value) && Object.keys(value).length === 0;
  }

  function mergeResource(target, other) {
    const kindTarget = kindOfItem(target);
    const kindOther = kindOfItem(other);
    for (const [key, value] of Object.entries(other)) {
      if (key === 'type') continue;
      const present = Object.prototype.hasOwnProperty.call(target, key);
      if (!present) target[key] = value;
      else if (isEmptyMember(target[key]) && !isEmptyMember(value)) target[key] = value;
    }
    const merged = kindTarget === 'resource' && kindOther !== 'resource' ? kindOther : kindTarget;
    target.type = merged;
    if (merged !== 'resource' && Object.prototype.hasOwnProperty.call(target, 'kind')) {
      const kind = identityText(target.kind).toLowerCase();
      if (kind === '' || kind === 'resource') target.kind = merged;
    }
  }

  function addResource(list, candidate, identityOf) {
    const matches = [];
    list.forEach((item, index) => {
      if (resourcesMatch(item, candidate, identityOf)) matches.push(index);
    });
    if (matches.length === 0) {
      list.push(candidate);
      return;
    }
    const candidateKind = kindOfItem(candidate);
    const kindAt = (index) => kindOfItem(list[index]);
    const generic = matches.filter((index) => kindAt(index) === 'resource');
    const sameKind = matches.filter((index) => kindAt(index) === candidateKind);
    let kept;
    if (candidateKind === 'resource') {
      kept = matches.find((index) => kindAt(index) !== 'resource');
      if (kept === undefined) kept = generic[0];
    } else {
      kept = sameKind.length ? sameKind[0] : (generic.length ? generic[0] : matches[0]);
    }
    const keptItem = list[kept];
    mergeResource(keptItem, candidate);
    const keptKind = kindOfItem(keptItem);
    const folded = matches.filter((index) => index !== kept && (kindAt(index) === keptKind ||
      (candidateKind !== 'resource' && kindAt(index) === 'resource') ||
      (sameKind.length === 0 && kindAt(index) === 'resource')));
    for (const index of folded) mergeResource(keptItem, list[index]);
    identityOf.forget(keptItem);
    for (const index of folded.sort((a, b) => b - a)) list.splice(index, 1);
  }

  // ---- Resource failures ------------------------------------------------------------------

  function contextOf(object, inherited) {
    const context = { ...inherited };
    for (const key of CONTEXT_KEYS) {
      if (identityText(object[key]) !== '') context[key] = object[key];
    }
    return context;
  }

  function hasContainer(object) {
    return CONTAINER_KEYS.some((key) => Array.isArray(object[key]) || isObject(object[key]));
  }

  function resourceCollector(limit) {
    const list = [];
    const identityOf = identityMemo();
    const full = () => list.length >= limit;
    // How long the list ever grew; merging can shorten it again.
    let longest = 0;
    const add = (candidate) => {
      addResource(list, candidate, identityOf);
      longest = Math.max(longest, list.length);
    };

    function visitMember(member, kind, context, depth) {
      if (full() || depth > MAX_WALK_DEPTH) return;
      if (Array.isArray(member)) {
        for (const entry of member) {
          if (full()) return;
          visitMember(entry, kind, context, depth + 1);
        }
        return;
      }
      if ((typeof member === 'string' && member.trim() !== '') || (typeof member === 'number' && Number.isFinite(member))) {
        add({ ...context, warning: member, message: String(member), type: kind || 'resource' });
        return;
      }
      if (!isObject(member)) return;
      const ownKind = itemKind(member, kind);
      const ownContext = contextOf(member, context);
      if (hasContainer(member)) {
        for (const key of CONTAINER_KEYS) {
          if (Array.isArray(member[key]) || isObject(member[key])) visitMember(member[key], ownKind, ownContext, depth + 1);
        }
        return;
      }
      const referenced = REFERENCE_KEYS.some((key) => identityText(member[key]) !== '');
      const failed = ERROR_KEYS.some((key) => identityText(member[key]) !== '') || isObject(member.errorInfo);
      if (!referenced && !failed) return;
      add({ ...ownContext, ...(nestedResource(member) || {}), ...member, type: ownKind || 'resource' });
    }

    function walk(node, context, depth) {
      if (full() || depth > MAX_WALK_DEPTH) return;
      if (Array.isArray(node)) {
        for (const entry of node) walk(entry, context, depth + 1);
        return;
      }
      if (!isObject(node)) return;
      const ownContext = contextOf(node, context);
      for (const [key, value] of Object.entries(node)) {
        if (Object.prototype.hasOwnProperty.call(NESTED_RESOURCE_LISTS, key)) {
          visitMember(value, NESTED_RESOURCE_LISTS[key], ownContext, depth + 1);
        } else if (value !== null && typeof value === 'object') {
          walk(value, ownContext, depth + 1);
        }
      }
    }

    return { list, visitMember, walk, full, identityOf, longest: () => longest };
  }

  function failureEntryKind(entry, resources, identityOf) {
    const marked = markerKind(entry);
    if (marked) return marked;
    const own = identities(entry);
    const known = resources.find((item) => {
      const other = identityOf(item);
      const same = other.document === own.document && other.reference === own.reference && other.error === own.error &&
        Boolean(own.document || own.reference || own.error);
      return same || (own.reference !== '' && other.reference === own.reference && other.error === own.error);
    });
    if (known) return kindOfItem(known);
    const referenced = REFERENCE_KEYS.some((key) => identityText(entry[key]) !== '');
    const documented = DOCUMENT_KEYS.some((key) => identityText(entry[key]) !== '');
    const marker = MARKER_KEYS.some((key) => identityText(entry[key]) !== '');
    if (!referenced || (documented && !marker)) return '';
    const info = isObject(entry.errorInfo) ? entry.errorInfo : {};
    const text = [entry.category, entry.assetType, entry.resourceType, ...ERROR_KEYS.map((key) => entry[key]),
      info.code, info.category, info.message, info.technicalMessage].map(identityText).join(' ').toLowerCase();
    if (/image|img|图片/.test(text)) return 'image';
    if (/attachment|附件|resource|asset|资源|上传附件/.test(text)) return /attachment|附件/.test(text) ? 'attachment' : 'resource';
    return '';
  }

  function failuresList(data) {
    return isObject(data) && Array.isArray(data.failures) ? data.failures : [];
  }

  function collectResourceFailures(data, limit = 500) {
    return gatherResourceFailures(data, limit).list;
  }

  function gatherResourceFailures(data, limit = 500) {
    if (!isObject(data)) return { list: [], longest: 0 };
    const collector = resourceCollector(limit > 0 ? limit : 500);
    for (const [key, kind] of TOP_LEVEL_RESOURCE_LISTS) {
      if (data[key] !== undefined && data[key] !== null) collector.visitMember(data[key], kind, {}, 0);
    }
    collector.walk(data, {}, 0);
    for (const entry of failuresList(data)) {
      if (collector.full()) break;
      if (!isObject(entry)) continue;
      const kind = failureEntryKind(entry, collector.list, collector.identityOf);
      if (kind) collector.visitMember(entry, kind, {}, 0);
    }
    return { list: collector.list, longest: collector.longest() };
  }

  function collectImageFailures(data, limit = 500) {
    return collectResourceFailures(data, limit).filter((item) => item.type === 'image');
  }

  function collectAttachmentFailures(data, limit = 500) {
    return collectResourceFailures(data, limit).filter((item) => item.type === 'attachment');
  }

  function documentFailuresAgainst(data, resources, limit) {
    const identityOf = identityMemo();
    const seen = new Set();
    const documents = [];
    for (const entry of failuresList(data)) {
      if (documents.length >= limit) break;
      if (!isObject(entry) || failureEntryKind(entry, resources, identityOf)) continue;
      const key = `${firstValue(entry, FAILURE_SUBJECT_KEYS)}\u0000${errorIdentity(entry)}`;
      if (seen.has(key)) continue;
      seen.add(key);
      documents.push(entry);
    }
    return documents;
  }

  function collectDocumentFailures(data, limit = 500) {
    if (!isObject(data)) return [];
    return documentFailuresAgainst(data, collectResourceFailures(data, 500), limit > 0 ? limit : 500);
  }

  // ---- Counts -----------------------------------------------------------------------------

  function occurrences(data, name) {
    const found = [];
    const walk = (node, depth) => {
      if (depth > MAX_WALK_DEPTH || node === null || typeof node !== 'object') return;
      if (Array.isArray(node)) {
        for (const entry of node) walk(entry, depth + 1);
        return;
      }
      for (const [key, value] of Object.entries(node)) {
        if (key === name) found.push(value);
        else walk(value, depth + 1);
      }
    };
    walk(data, 0);
    return found;
  }

  function countValue(value, depth = 0) {
    if (depth > MAX_WALK_DEPTH || value === undefined || value === null || value === false) return 0;
    if (Array.isArray(value)) {
      return value.reduce((sum, member) => {
        if (isObject(member) || Array.isArray(member)) return sum + countValue(member, depth + 1);
        if ((typeof member === 'string' && member.trim() !== '') || typeof member === 'number') return sum + 1;
        return sum;
      }, 0);
    }
    if (isObject(value)) {
      let best = 0;
      for (const key of CONTAINER_KEYS) {
        if (value[key] !== undefined) best = Math.max(best, countValue(value[key], depth + 1));
      }
      for (const key of ['count', 'total', 'size']) {
        if (isCount(value[key])) best = Math.max(best, countOf(value[key]));
      }
      if (best > 0) return best;
      const id = identities(value);
      return id.document || id.reference || id.error ? 1 : 0;
    }
    if (typeof value === 'number') return value >= 0 ? value : 0;
    return identityText(value) !== '' ? 1 : 0;
  }

  function warningCount(data, name) {
    return occurrences(data, name).reduce((sum, value) => sum + countValue(value), 0);
  }

  function resourceCounts(data, resources) {
    const source = isObject(data) ? data : {};
    const listed = Array.isArray(resources) ? resources : collectResourceFailures(source);
    const images = listed.filter((item) => item.type === 'image').length;
    const attachments = listed.filter((item) => item.type === 'attachment').length;
    const imageFailed = Math.max(images, largest(source, ['imageFailureCount', 'imageFailed']),
      warningCount(source, 'imageWarnings'), warningCount(source, 'localImageReferenceFailures'));
    const attachmentFailed = Math.max(attachments, largest(source, ['attachmentFailureCount', 'attachmentFailed']),
      warningCount(source, 'attachmentWarnings'));
    const resourceFailed = Math.max(listed.length, largest(source, ['resourceFailureCount', 'resourceFailed']),
      warningCount(source, 'resourceWarnings'), imageFailed + attachmentFailed);
    return { imageFailed, attachmentFailed, resourceFailed };
  }

  function looksLikeResourceProblem(text) {
    return /image|img|图片|attachment|附件|resource|下载|上传/i.test(text);
  }

  function buildStats(source, documentFailures, counts, errorText) {
    const exported = largest(source, ['exportedDocs', 'exported', 'exportCount']);
    const imported = largest(source, ['importedDocs', 'imported', 'importCount']);
    const created = largest(source, ['createdDocs', 'created', 'createdCount']);
    const updated = largest(source, ['updatedDocs', 'updated', 'updatedCount']);
    let success = largest(source, ['successCount', 'success', 'successfulDocs', 'successfulFiles']);
    if (success === 0) success = exported || imported || created + updated;
    const error = identityText(errorText);
    const failedByError = error && !looksLikeResourceProblem(error) ? 1 : 0;
    return {
      total: largest(source, ['totalDocs', 'total', 'selectedDocs', 'docCount', 'fileCount', 'totalFiles']),
      success,
      exported,
      imported,
      created,
      updated,
      skipped: largest(source, ['skippedDocs', 'skipped', 'skippedCount']),
      failed: Math.max(largest(source, ['failureCount', 'failedDocs', 'failed', 'errorCount']),
        documentFailures.length, failedByError),
      imageSuccess: firstPositive(source, ['imageSuccess', 'imageUploads', 'imageUploadsCount']),
      attachmentSuccess: firstPositive(source, ['attachmentSuccess', 'attachmentUploads']),
      imageFailed: counts.imageFailed,
      attachmentFailed: counts.attachmentFailed,
      resourceFailed: counts.resourceFailed,
    };
  }

  // ---- Errors -----------------------------------------------------------------------------

  function protocol() {
    return scope.MorvekErrorProtocol || null;
  }

  function normalizeErrorInfo(value, context = {}) {
    const errors = protocol();
    if (errors && typeof errors.normalizeError === 'function') return errors.normalizeError(value, context);
    return null;
  }

  function isPresent(value) {
    if (value === undefined || value === null) return false;
    if (typeof value === 'string') return value.trim() !== '';
    return !(isObject(value) && Object.keys(value).length === 0);
  }

  // An error object without its kind still names the code and texts the script chose.
  function normalizedErrorOf(value, context) {
    if (isObject(value) && value.kind !== 'morvek.error') return normalizeErrorInfo({ errorInfo: value }, context);
    return normalizeErrorInfo(value, context);
  }

  function errorContext(provider, operation) {
    const context = {};
    if (provider) context.provider = provider;
    if (operation) context.operation = operation;
    return context;
  }

  // ---- The report ---------------------------------------------------------------------------

  function flattenSource(data) {
    if (!isObject(data)) return {};
    return { ...(isObject(data.stats) ? data.stats : {}), ...data };
  }

  // The flattened source without its nested counters, which the flattening already lifted:
  // walking both would count every warning list found inside them twice.
  function scanSource(source) {
    if (!isObject(source.stats)) return source;
    const scan = { ...source };
    delete scan.stats;
    return scan;
  }

  function normalizeTaskReport(data, options = {}) {
    const opts = isObject(options) ? options : {};
    const source = flattenSource(data);
    const scan = scanSource(source);
    const gathered = gatherResourceFailures(scan);
    const resourceFailures = gathered.list;
    const documentFailures = documentFailuresAgainst(scan, resourceFailures, 500);
    const counts = resourceCounts(scan, resourceFailures);
    const errorText = identityText(opts.errorText) || (typeof source.error === 'string' ? source.error : '');
    const stats = buildStats(source, documentFailures, counts, errorText);
    const provider = identityText(source.provider) || identityText(source.platform) || identityText(opts.provider);
    const mode = identityText(source.mode) || identityText(opts.mode);
    const errorSource = [source.errorInfo, opts.errorInfo, source.error, opts.errorText].find(isPresent);
    const errorInfo = errorSource === undefined ? null : normalizedErrorOf(errorSource, errorContext(provider, mode));
    return {
      schemaVersion: 1,
      provider,
      mode,
      output: identityText(source.output) || identityText(source.outputDir),
      reportFile: identityText(source.reportFile),
      outcome: identityText(source.outcome),
      stopped: source.stopped === true,
      rateLimitedPaused: source.rateLimitedPaused === true,
      errorInfo,
      stats,
      documentFailures,
      resourceFailures,
      imageFailures: resourceFailures.filter((item) => item.type === 'image'),
      attachmentFailures: resourceFailures.filter((item) => item.type === 'attachment'),
      failures: collectFailureItems(scan, 100, { resources: resourceFailures, longest: gathered.longest, documents: documentFailures }),
      raw: source,
    };
  }

  // `known`: the lists a report already gathered from the same data, in full (500 at most). Its
  // documents cut to the cap are those gathered up to the cap; its resources are those gathered
  // up to the cap only when the list never grew to the cap.
  function collectFailureItems(data, limit = 100, known = null) {
    const cap = limit > 0 ? limit : 100;
    const source = isObject(data) ? data : {};
    const resources = known && known.longest < cap ? known.resources : collectResourceFailures(source, cap);
    const documents = known ? known.documents.slice(0, cap) : documentFailuresAgainst(source, collectResourceFailures(source), cap);
    return documents.map((item) => ({ source: 'failures', item }))
      .concat(resources.map((item) => ({ source: 'resourceFailures', item })))
      .slice(0, cap)
      .map((entry, index) => ({ source: entry.source, ...entry.item, failureIndex: index + 1 }));
  }

  function describeFailureItem(item, parent) {
    if (!isObject(item)) return compactText(item, 700);
    const kind = resourceKindOfText(item.kind, '') || resourceKindOfText(item.type, '');
    const subjectKeys = RESOURCE_KINDS.includes(kind) ? RESOURCE_SUBJECT_KEYS : ITEM_SUBJECT_KEYS;
    const subjectKey = firstKey(item, subjectKeys);
    const subject = subjectKey ? compactText(item[subjectKey], 700) : '';
    const reasonKey = firstKey(item, REASON_KEYS);
    const reason = reasonKey ? compactText(item[reasonKey], 700) : '';
    const parentText = compactText(parent, 700);
    const prefix = [parentText, subject && subject !== parentText ? subject : ''].filter(Boolean).join(' / ');
    if (prefix && reason) return `${prefix}：${reason}`;
    return prefix || reason || compactText(item, 700);
  }

  function summarizeStats(stats, errorText) {
    const s = isObject(stats) ? stats : {};
    const parts = [
      ['总数', 'total'], ['导出', 'exported'], ['导入', 'imported'], ['创建', 'created'], ['更新', 'updated'],
      ['跳过', 'skipped'], ['图片', 'imageSuccess'], ['附件', 'attachmentSuccess'], ['图片失败', 'imageFailed'],
      ['附件失败', 'attachmentFailed'], ['资源失败', 'resourceFailed'], ['失败', 'failed'],
    ].filter(([, key]) => countOr0(s[key]) !== 0).map(([label, key]) => `${label} ${countOr0(s[key])}`);
    if (parts.length) return parts.join('，');
    return compactText(errorText, 120) || '暂无统计信息';
  }

  function resourceLabel(type) {
    if (type === 'image') return '图片失败';
    if (type === 'attachment') return '附件失败';
    return '资源失败';
  }

  function collectFailureDiagnostics(data, limit = 80) {
    const cap = limit > 0 ? limit : 80;
    const report = normalizeTaskReport(data);
    const lines = [];
    let cut = false;
    const push = (line) => {
      if (lines.length >= cap) {
        cut = true;
        return;
      }
      lines.push(line);
    };
    report.documentFailures.forEach((item, index) => {
      push(`文档失败 #${index + 1}：${compactText(describeFailureItem(item), 700)}`);
    });
    report.resourceFailures.forEach((item, index) => {
      const parent = firstValue(item, ['document', 'relativePath', 'path', 'title']);
      push(`${resourceLabel(item.type)} #${index + 1}：${compactText(describeFailureItem(item, parent), 700)}`);
    });
    const { stats } = report;
    if (stats.failed > 0 && lines.length === 0 && !cut) {
      push(`失败统计：failureCount=${stats.failed}，脚本没有返回逐项失败原因，请查看 Python 原始日志。`);
    }
    if (stats.imageFailed > 0 && report.imageFailures.length === 0) {
      push(`图片失败统计：imageFailureCount=${stats.imageFailed}，脚本没有返回逐项图片失败原因。`);
    }
    if (stats.attachmentFailed > 0 && report.attachmentFailures.length === 0) {
      push(`附件失败统计：attachmentFailureCount=${stats.attachmentFailed}，脚本没有返回逐项附件失败原因。`);
    }
    if (report.errorInfo) {
      const info = report.errorInfo;
      push(`错误协议：${info.code}：${info.userMessage}${info.recovery ? `；${info.recovery}` : ''}`);
    }
    if (cut) {
      lines.push(`还有更多失败项未展示，请打开报告文件查看完整内容：${(report.reportFile || report.output).trim()}`);
    }
    return lines;
  }

  // ---- Records ------------------------------------------------------------------------------

  function statusText(status) {
    const text = identityText(status);
    if (!text) return '未知';
    return Object.prototype.hasOwnProperty.call(STATUS_TEXTS, text) ? STATUS_TEXTS[text] : text;
  }

  function formatDuration(milliseconds) {
    const value = Number(milliseconds);
    const seconds = Number.isFinite(value) && value > 0 ? Math.round(value / 1000) : 0;
    if (seconds < 60) return `${seconds} 秒`;
    return `${Math.floor(seconds / 60)} 分 ${seconds % 60} 秒`;
  }

  function maskArgs(list) {
    if (!Array.isArray(list)) return [];
    const masked = list.slice();
    for (let index = 0; index < masked.length - 1; index += 1) {
      if (MASKED_ARGUMENT_FLAGS.includes(String(masked[index]))) {
        masked[index + 1] = '***';
        index += 1;
      }
    }
    return masked;
  }

  function recordOf(value) {
    return isObject(value) ? value : {};
  }

  function recordReportOptions(record) {
    return {
      errorText: record.error,
      errorInfo: record.errorInfo,
      provider: record.providerId,
      mode: record.action,
    };
  }

  // The stored report when it carries its counters, else one made from the raw data kept.
  function reportOfRecord(value) {
    const record = recordOf(value);
    const stored = recordOf(record.report);
    if (isObject(stored.stats)) return stored;
    const raw = isObject(stored.raw) ? stored.raw : record.resultData;
    return normalizeTaskReport(raw, recordReportOptions(record));
  }

  function failureCountsOf(report) {
    const stats = recordOf(report.stats);
    const documents = Math.max(countOr0(stats.failed), Array.isArray(report.documentFailures) ? report.documentFailures.length : 0);
    const resources = Math.max(countOr0(stats.resourceFailed), countOr0(stats.imageFailed) + countOr0(stats.attachmentFailed),
      Array.isArray(report.resourceFailures) ? report.resourceFailures.length : 0);
    return { documents, resources, total: documents + resources };
  }

  function taskDocumentFailureCount(record) {
    return failureCountsOf(reportOfRecord(record)).documents;
  }

  function taskResourceFailureCount(record) {
    return failureCountsOf(reportOfRecord(record)).resources;
  }

  function taskFailureCount(record) {
    return failureCountsOf(reportOfRecord(record)).total;
  }

  function taskErrorInfo(value) {
    const record = recordOf(value);
    if (isObject(record.errorInfo)) return record.errorInfo;
    if (!isPresent(record.error)) return null;
    return normalizeErrorInfo(record.error, errorContext(identityText(record.providerId), identityText(record.action)));
  }

  function taskArtifactPaths(value) {
    const record = recordOf(value);
    const report = recordOf(record.report);
    const data = recordOf(record.resultData);
    return {
      output: identityText(report.output) || identityText(data.output) || identityText(data.outputDir),
      reportFile: identityText(report.reportFile) || identityText(data.reportFile),
    };
  }

  function taskFailurePreview(value, limit = 3) {
    const record = recordOf(value);
    const report = recordOf(record.report);
    const source = isObject(report.raw) ? report.raw : (isObject(record.resultData) ? record.resultData : report);
    const lines = collectFailureDiagnostics(source).slice(0, limit > 0 ? limit : 3);
    if (lines.length) return lines;
    const error = compactText(record.error, 260);
    return error ? [error] : [];
  }

  function resourcePageLink(item) {
    const empty = { url: '', kind: '', label: '' };
    if (!isObject(item)) return empty;
    for (const holder of [item, nestedResource(item)]) {
      if (!holder) continue;
      const key = firstKey(holder, PAGE_KEYS);
      if (!key) continue;
      const kindText = identityText(holder[`${key}Kind`]) || firstValue(holder, PAGE_KIND_KEYS);
      return {
        url: identityText(holder[key]),
        kind: kindText.toLowerCase() === 'platform_entry' ? 'platform_entry' : 'direct_page',
        label: identityText(holder[`${key}Label`]) || firstValue(holder, PAGE_LABEL_KEYS),
      };
    }
    return empty;
  }

  function resourcePageUrl(item) {
    return resourcePageLink(item).url;
  }

  function completedCount(stats) {
    return Math.max(countOr0(stats.success), countOr0(stats.exported), countOr0(stats.imported),
      countOr0(stats.created) + countOr0(stats.updated), Math.max(0, countOr0(stats.total) - countOr0(stats.failed)));
  }

  function deriveTaskStatus(value, options = {}) {
    const record = recordOf(value);
    const opts = recordOf(options);
    const explicit = identityText(opts.status || record.status).toLowerCase();
    const result = isObject(opts.result) ? opts.result : null;
    const resultData = result && isObject(result.data) ? result.data : {};
    const stored = recordOf(record.report);
    const reportOptions = {
      ...recordReportOptions(record),
      errorText: identityText(opts.errorText) || record.error,
      errorInfo: opts.errorInfo || record.errorInfo,
    };
    // The report's counts walk the whole record, and a running one holds thousands of log
    // entries; whether it says stopped or paused is read from its flattened source alone (as
    // the report would give it), so the status of a running task, asked for at every frame of
    // its progress, walks nothing.
    let report = isObject(stored.stats) ? stored : null;
    let reportSource = record;
    if (isObject(record.resultData)) reportSource = record.resultData;
    else if (isObject(record.report)) reportSource = record.report;
    const flattened = report ? null : flattenSource(reportSource);
    const saysStopped = report ? report.stopped === true : flattened.stopped === true;
    const saysPaused = report
      ? report.rateLimitedPaused === true || recordOf(report.raw).rateLimitedPaused === true
      : flattened.rateLimitedPaused === true;

    if (explicit === 'stopped' || (result && Number(result.code) === 130) || resultData.stopped === true || saysStopped) {
      return 'stopped';
    }
    if (explicit === 'paused' || resultData.rateLimitedPaused === true || saysPaused) return 'paused';
    if (explicit === 'running' || explicit === 'stopping' || explicit === 'interrupted') return explicit;
    if (!report) report = normalizeTaskReport(reportSource, reportOptions);
    const failures = failureCountsOf(report).total;
    const completed = completedCount(recordOf(report.stats));
    if (opts.thrownError || explicit === 'failed' || (result && result.success === false)) {
      return failures > 0 && completed > 0 ? 'partial' : 'failed';
    }
    if (failures > 0 || explicit === 'partial') return 'partial';
    if (explicit === 'completed' || (result && result.success === true)) return 'completed';
    return explicit || 'failed';
  }

  function taskStatusText(record) {
    return statusText(deriveTaskStatus(record));
  }

  // ---- The Markdown task report -------------------------------------------------------------

  function localTime(value) {
    if (!value) return '-';
    const time = scope.MorvekTime;
    return time && typeof time.formatLocalDateTime === 'function' ? time.formatLocalDateTime(value) : String(value);
  }

  function prettyJson(value) {
    try {
      const json = JSON.stringify(value, null, 2);
      return json === undefined ? String(value) : json;
    } catch (_) {
      return String(value);
    }
  }

  function errorInfoLines(info) {
    const value = (member) => identityText(info[member]) || '-';
    const lines = [`错误代码：${value('code')}`, `错误分类：${identityText(info.categoryLabel) || value('category')}`,
      `用户提示：${value('userMessage')}`, `恢复建议：${value('recovery')}`, `可重试：${info.retryable ? '是' : '否'}`];
    if (identityText(info.correlationId)) lines.push(`关联 ID：${identityText(info.correlationId)}`);
    return lines;
  }

  function structuredEvents(logs) {
    return logs.filter((entry) => isObject(entry) && (identityText(entry.event) || (entry.data !== undefined && entry.data !== null)))
      .map((entry) => ({
        time: entry.time, source: entry.source, type: entry.type, event: entry.event, message: entry.message, data: entry.data,
      }));
  }

  function detailLogLine(entry) {
    const event = identityText(entry.event) ? ` [${identityText(entry.event)}]` : '';
    return `[${localTime(entry.time)}] [${identityText(entry.source)}] [${identityText(entry.type)}]${event} ${identityText(entry.message)}`;
  }

  function createMarkdownTaskReport(value, options = {}) {
    const record = recordOf(value);
    const opts = recordOf(options);
    const provider = recordOf(opts.provider);
    const mask = typeof opts.maskSensitiveText === 'function' ? opts.maskSensitiveText : (text) => text;
    const report = reportOfRecord(record);
    const paths = taskArtifactPaths(record);
    const logs = Array.isArray(record.logs) ? record.logs.filter(isObject) : [];
    const failures = Array.isArray(report.failures) ? report.failures : [];
    const resources = Array.isArray(report.resourceFailures) ? report.resourceFailures : [];
    const info = isObject(report.errorInfo) ? report.errorInfo : (isObject(record.errorInfo) ? record.errorInfo : null);
    const events = structuredEvents(logs);
    const hasData = record.resultData !== undefined && record.resultData !== null;
    const lines = [
      '# 墨维克任务报告',
      `任务 ID：${identityText(record.id)}`,
      `平台：${identityText(record.providerTitle) || identityText(provider.title) || identityText(record.providerId) || '-'}`,
      `任务：${identityText(record.title) || '-'}`,
      `状态：${taskStatusText(record)}`,
      `开始时间：${localTime(record.startedAt)}`,
      `结束时间：${localTime(record.finishedAt)}`,
      record.elapsedMs ? `耗时：${formatDuration(record.elapsedMs)}` : '',
      `脚本：${identityText(record.script) || '-'}`,
      `参数：${JSON.stringify(maskArgs(Array.isArray(record.args) ? record.args : []))}`,
      '## 统计',
      summarizeStats(report.stats, record.error),
      paths.reportFile ? `报告文件：${paths.reportFile}` : '',
      paths.output ? `输出目录：${paths.output}` : '',
      '## 错误',
      identityText(record.error) || '无',
      ...(info ? errorInfoLines(info) : []),
      '## 失败项',
      failures.length ? prettyJson(failures) : '无',
      '## 资源失败（单独统计）',
      resources.length ? prettyJson(resources) : '无',
      '## 结构化事件',
      events.length ? prettyJson(events) : '无',
      '## 结果数据',
      hasData ? prettyJson(record.resultData) : '无',
      '## 本任务详细日志',
      ...(logs.length ? logs.map(detailLogLine) : ['无']),
    ];
    const text = lines.join('\n').split('\n').filter((line) => line.trim() !== '').join('\n');
    return mask(text);
  }

  scope.MorvekTaskReport = Object.freeze({
    normalizeTaskReport,
    summarizeStats,
    collectFailureDiagnostics,
    collectFailureItems,
    describeFailureItem,
    statusText,
    taskStatusText,
    formatDuration,
    maskArgs,
    taskArtifactPaths,
    taskFailurePreview,
    collectResourceFailures,
    collectImageFailures,
    collectAttachmentFailures,
    resourcePageLink,
    resourcePageUrl,
    warningCount,
    resourceCounts: (data) => resourceCounts(scanSource(flattenSource(data))),
    collectDocumentFailures,
    normalizeErrorInfo,
    taskErrorInfo,
    taskFailureCount,
    taskDocumentFailureCount,
    taskResourceFailureCount,
    deriveTaskStatus,
    createMarkdownTaskReport,
  });
})(typeof window !== 'undefined' ? window : globalThis);
