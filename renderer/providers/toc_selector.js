// Table-of-contents selection on provider pages: read the source's table of contents with a
// scan run, show it as a tree of check boxes, and hand the ticked document ids to the export.
'use strict';

/* global MorvekTocTree */

const TOC_INDENT_PX = 40;
const TOC_EMPTY_SELECTION = '目录已读取，但没有选择任何文档。请至少勾选一篇，或重新读取目录。';
const TOC_TEXTS = Object.freeze({
  template: {
    status: '目录：未读取，未读取时默认导出全部。',
    empty: '先点击“读取目录”，再选择要导出的内容。',
    note: '读取目录后，只会导出已勾选的文档；点击文件夹可批量切换其下所有文档。',
  },
  manifest: {
    status: '目录：未读取，未读取时默认处理全部。',
    empty: '先点击“读取目录”，再选择要处理的内容。',
    note: '读取目录后，后续动作会自动带上已勾选的文档 ID。',
  },
});
const BUILTIN_NODE_PREFIXES = Object.freeze({ 'ima-export': 'ima', youdao: 'youdao', wiz: 'wiz', onenote: 'onenote' });

// Per provider, for the life of the page: a selection survives leaving the view and coming back.
const tocStates = new Map();

function tocTree() {
  return typeof MorvekTocTree !== 'undefined' ? MorvekTocTree : null;
}

function tocStateFor(providerId) {
  const id = String(providerId);
  if (!tocStates.has(id)) tocStates.set(id, { loaded: false, nodes: [], selected: new Set() });
  return tocStates.get(id);
}

function tocText(value) {
  return value === undefined || value === null ? '' : String(value);
}

function tocList(data, key) {
  const list = data && typeof data === 'object' ? data[key] : undefined;
  return Array.isArray(list) ? list.filter((item) => item && typeof item === 'object') : [];
}

function tocPresent(value) {
  return value !== undefined && value !== null && String(value) !== '';
}

const BUILTIN_TOC_ADAPTERS = Object.freeze({
  'zsxq-column': (data) => tocTree().normalizeColumnGroups(data, {
    group: (n) => `分组 ${n}`, topic: (n) => `未命名文章 ${n}`,
  }),
  yinxiang: (data) => tocTree().normalizeNotebooks(data, {
    notebook: (n) => `笔记本 ${n}`, note: (n) => `未命名笔记 ${n}`,
  }),
  yuque: (data) => tocList(data, 'toc').flatMap((item) => {
    const key = [item.uuid, item.id, item.doc_id].find(tocPresent);
    if (!tocPresent(key)) return [];
    const exportId = tocText([item.doc_id, item.uuid].find(tocPresent));
    return [{ nodeId: `yuque:${key}`, exportId, title: tocText(item.title) || '未命名',
      parentNodeId: tocPresent(item.parent_uuid) ? `yuque:${item.parent_uuid}` : '',
      selectable: item.type === 'DOC' && Boolean(exportId) }];
  }),
  'feishu-export': (data) => tocList(data, 'ordered').flatMap((item) => {
    const token = [item.wiki_token, item.token].find(tocPresent);
    if (!tocPresent(token)) return [];
    const objType = tocPresent(item.obj_type) ? Number(item.obj_type) : 22;
    return [{ nodeId: `feishu:${token}`, exportId: tocText(token), title: tocText(item.title || item.name) || '未命名',
      parentNodeId: tocPresent(item.parent_wiki_token) ? `feishu:${item.parent_wiki_token}` : '',
      selectable: Boolean(item.url) && objType !== 0 }];
  }),
  aliyun: (data) => tocList(data, 'nodes').flatMap((item) => {
    if (!tocPresent(item.id)) return [];
    return [{ nodeId: `aliyun:${item.id}`, exportId: tocText(item.id), title: tocText(item.title || item.name) || '未命名',
      parentNodeId: tocPresent(item.parent_id) ? `aliyun:${item.parent_id}` : '', selectable: item.type === 'document' }];
  }),
});

function prefixedNodeAdapter(prefix) {
  return (data) => tocList(data, 'nodes').map((item, index) => {
    const exportId = tocText(item.exportId);
    return { nodeId: tocText(item.nodeId) || `${prefix}-node:${index}`, exportId,
      title: tocText(item.title || item.name) || '未命名', parentNodeId: tocText(item.parentNodeId),
      selectable: Boolean(item.selectable) && Boolean(exportId) };
  });
}

function builtinTocAdapter(providerId) {
  if (Object.prototype.hasOwnProperty.call(BUILTIN_TOC_ADAPTERS, providerId)) return BUILTIN_TOC_ADAPTERS[providerId];
  if (Object.prototype.hasOwnProperty.call(BUILTIN_NODE_PREFIXES, providerId)) {
    return prefixedNodeAdapter(BUILTIN_NODE_PREFIXES[providerId]);
  }
  return null;
}

function normalizeTocNodes(provider, data) {
  const tree = tocTree();
  if (!tree) return [];
  const toc = (provider && provider.toc) || {};
  const standardFirst = Boolean(provider.sourceKind) || Boolean(toc.itemsPath) || Boolean(toc.standard);
  if (standardFirst) {
    const nodes = tree.normalizeNamedOrStandard(data, provider);
    if (nodes.length > 0) return nodes;
  }
  const builtin = builtinTocAdapter(provider.id);
  if (builtin) return builtin(data);
  return standardFirst ? [] : tree.normalizeNamedOrStandard(data, provider);
}

function loadTocState(provider, data) {
  const state = tocStateFor(provider.id);
  state.nodes = normalizeTocNodes(provider, data);
  state.loaded = true;
  state.selected = new Set(selectableExportIds(state.nodes));
  renderTocSelector(provider);
  return state;
}

function selectableExportIds(nodes) {
  const ids = [];
  for (const node of nodes) {
    if (node.selectable && node.exportId && !ids.includes(node.exportId)) ids.push(node.exportId);
  }
  return ids;
}

function selectedTocArgs(provider) {
  const state = tocStateFor(provider.id);
  if (!state.loaded) return [];
  if (state.selected.size === 0) throw new Error(TOC_EMPTY_SELECTION);
  const toc = provider.toc || {};
  const prefix = Array.isArray(toc.selectionPrefixArgs) ? toc.selectionPrefixArgs.map(String) : [];
  const flag = toc.selectionArg || '--doc-id';
  const pairs = [];
  for (const id of state.selected) {
    const trimmed = String(id).trim();
    if (trimmed) pairs.push(flag, trimmed);
  }
  return [...prefix, ...pairs];
}

function tocSectionHtml(provider, kind) {
  const texts = TOC_TEXTS[kind] || TOC_TEXTS.template;
  const note = kind === 'manifest' && provider.toc && provider.toc.note ? provider.toc.note : texts.note;
  const id = escapeHtml(provider.id);
  return `<section class="toc-section" data-toc-provider="${id}" data-toc-kind="${kind}">
      <div class="toc-header">
        <div class="toc-heading">
          <h4>目录选择</h4>
          <p class="toc-status" id="${id}-toc-status">${escapeHtml(texts.status)}</p>
        </div>
        <div class="toc-actions">
          <button type="button" class="btn-secondary" data-toc-action="all">全选</button>
          <button type="button" class="btn-secondary" data-toc-action="none">全不选</button>
          <button type="button" class="btn-secondary" data-toc-action="invert">反选</button>
        </div>
      </div>
      <div class="toc-list" id="${id}-toc-list"><p class="toc-empty">${escapeHtml(texts.empty)}</p></div>
      <p class="toc-note">${escapeHtml(note)}</p>
    </section>`;
}

function tocRows(entries, depth, rows) {
  for (const entry of entries) {
    rows.push({ entry, depth });
    tocRows(entry.children, depth + 1, rows);
  }
  return rows;
}

function tocNodeHtml({ entry, depth }, state) {
  const ids = tocTree().exportIdsUnder(entry);
  const chosen = ids.filter((id) => state.selected.has(id)).length;
  const mark = ids.length > 0 && chosen === ids.length ? 'checked' : (chosen > 0 ? 'partial' : 'empty');
  const ariaChecked = mark === 'checked' ? 'true' : (mark === 'partial' ? 'mixed' : 'false');
  const node = entry.node;
  const folder = !node.selectable;
  let count = '';
  if (folder) count = ids.length > 0 ? `${chosen}/${ids.length}` : '无可导出文档';
  const disabled = ids.length === 0 ? ' disabled title="该目录不包含可导出的文档"' : '';
  return `<button type="button" class="toc-node${folder ? ' is-folder' : ''}" role="checkbox" aria-checked="${ariaChecked}"` +
    ` data-toc-node="${escapeHtml(node.nodeId)}" data-toc-depth="${depth}"${disabled}>` +
    `<span class="toc-check is-${mark}" aria-hidden="true"></span>` +
    `<span class="toc-title">${escapeHtml(node.title)}</span>` +
    `${count ? `<span class="toc-count">${escapeHtml(count)}</span>` : ''}</button>`;
}

function renderTocSelector(provider) {
  const section = document.querySelector(`.toc-section[data-toc-provider="${CSS.escape(provider.id)}"]`);
  if (!section) return;
  const state = tocStateFor(provider.id);
  const status = section.querySelector('.toc-status');
  const list = section.querySelector('.toc-list');
  if (!state.loaded) return;
  const all = selectableExportIds(state.nodes);
  status.textContent = `目录：共 ${all.length} 篇，已选择 ${all.filter((id) => state.selected.has(id)).length} 篇`;
  const roots = tocTree().buildTree(state.nodes);
  if (roots.length === 0) {
    list.innerHTML = '<p class="toc-empty">没有读取到可选择的目录。</p>';
    return;
  }
  const focused = document.activeElement && document.activeElement.getAttribute
    ? document.activeElement.getAttribute('data-toc-node') : null;
  const rows = tocRows(roots, 0, []);
  list.innerHTML = rows.map((row) => tocNodeHtml(row, state)).join('');
  list.querySelectorAll('.toc-node').forEach((button) => {
    button.style.setProperty('--toc-indent', `${Number(button.dataset.tocDepth) * TOC_INDENT_PX}px`);
  });
  if (focused) {
    const again = Array.from(list.querySelectorAll('.toc-node')).find((button) => button.dataset.tocNode === focused);
    if (again) again.focus();
  }
  if (typeof applyRunningControlState === 'function' && typeof isRunning !== 'undefined' && isRunning) applyRunningControlState();
}

function toggleTocNode(provider, nodeId) {
  const state = tocStateFor(provider.id);
  const entry = tocRows(tocTree().buildTree(state.nodes), 0, []).map((row) => row.entry)
    .find((candidate) => candidate.node.nodeId === nodeId);
  if (!entry) return;
  const ids = tocTree().exportIdsUnder(entry);
  if (ids.length === 0) return;
  const allChosen = ids.every((id) => state.selected.has(id));
  for (const id of ids) {
    if (allChosen) state.selected.delete(id);
    else state.selected.add(id);
  }
  renderTocSelector(provider);
}

function applyTocBulkAction(provider, action) {
  const state = tocStateFor(provider.id);
  if (!state.loaded) {
    notifyUser('请先点击“读取目录”。', 'warn');
    return;
  }
  const all = selectableExportIds(state.nodes);
  if (action === 'all') state.selected = new Set(all);
  else if (action === 'none') state.selected = new Set();
  else state.selected = new Set(all.filter((id) => !state.selected.has(id)));
  renderTocSelector(provider);
}

function bindTocSelector(provider) {
  const section = document.querySelector(`.toc-section[data-toc-provider="${CSS.escape(provider.id)}"]`);
  if (!section || section.dataset.tocBound === 'true') return;
  section.dataset.tocBound = 'true';
  section.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const bulk = target.closest('[data-toc-action]');
    if (bulk) {
      applyTocBulkAction(provider, bulk.getAttribute('data-toc-action'));
      return;
    }
    const node = target.closest('[data-toc-node]');
    if (node && !node.disabled) toggleTocNode(provider, node.getAttribute('data-toc-node'));
  });
  renderTocSelector(provider);
}

function tocSelectionCount(provider) {
  const state = tocStateFor(provider.id);
  return state.loaded ? state.selected.size : 0;
}
