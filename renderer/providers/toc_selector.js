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
// Beside the nodes and the selection, a state keeps the rows worked out from its nodes (`layout`),
// how many documents are selected under each row (`counts`) and the list last drawn from them
// (`drawn`), so that a click recounts and redraws only what it changes.
const tocStates = new Map();

function tocTree() {
  return typeof MorvekTocTree !== 'undefined' ? MorvekTocTree : null;
}

function tocStateFor(providerId) {
  const id = String(providerId);
  if (!tocStates.has(id)) {
    tocStates.set(id, { loaded: false, nodes: [], selected: new Set(), layout: null, counts: null, drawn: null });
  }
  return tocStates.get(id);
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
    const exportId = asText([item.doc_id, item.uuid].find(tocPresent));
    return [{ nodeId: `yuque:${key}`, exportId, title: asText(item.title) || '未命名',
      parentNodeId: tocPresent(item.parent_uuid) ? `yuque:${item.parent_uuid}` : '',
      selectable: item.type === 'DOC' && Boolean(exportId) }];
  }),
  'feishu-export': (data) => tocList(data, 'ordered').flatMap((item) => {
    const token = [item.wiki_token, item.token].find(tocPresent);
    if (!tocPresent(token)) return [];
    const objType = tocPresent(item.obj_type) ? Number(item.obj_type) : 22;
    return [{ nodeId: `feishu:${token}`, exportId: asText(token), title: asText(item.title || item.name) || '未命名',
      parentNodeId: tocPresent(item.parent_wiki_token) ? `feishu:${item.parent_wiki_token}` : '',
      selectable: Boolean(item.url) && objType !== 0 }];
  }),
  aliyun: (data) => tocList(data, 'nodes').flatMap((item) => {
    if (!tocPresent(item.id)) return [];
    return [{ nodeId: `aliyun:${item.id}`, exportId: asText(item.id), title: asText(item.title || item.name) || '未命名',
      parentNodeId: tocPresent(item.parent_id) ? `aliyun:${item.parent_id}` : '', selectable: item.type === 'document' }];
  }),
});

function prefixedNodeAdapter(prefix) {
  return (data) => tocList(data, 'nodes').map((item, index) => {
    const exportId = asText(item.exportId);
    return { nodeId: asText(item.nodeId) || `${prefix}-node:${index}`, exportId,
      title: asText(item.title || item.name) || '未命名', parentNodeId: asText(item.parentNodeId),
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
  state.selected = tocSelection(tocLayoutFor(state).all);
  state.selected.setAll(true);
  renderTocSelector(provider);
  return state;
}

// The selection of a loaded tree, read like a set of its export ids: a flag an id and the order
// the ids were selected in (a stamp each). "全选", "全不选" and "反选" are then one pass over
// typed arrays, not a set of tens of thousands of texts built anew, and the arguments still
// list the ids in the order they were selected.
function tocSelection(ids) {
  const index = new Map(ids.map((id, at) => [id, at]));
  const flags = new Uint8Array(ids.length);
  const stamps = new Float64Array(ids.length);
  let next = 0;
  let size = 0;
  const selection = {
    get size() { return size; },
    has(id) {
      const at = index.get(id);
      return at !== undefined && flags[at] === 1;
    },
    add(id) {
      const at = index.get(id);
      if (at === undefined || flags[at] === 1) return selection;
      flags[at] = 1;
      stamps[at] = next;
      next += 1;
      size += 1;
      return selection;
    },
    delete(id) {
      const at = index.get(id);
      if (at === undefined || flags[at] === 0) return false;
      flags[at] = 0;
      size -= 1;
      return true;
    },
    // Every id, or none; the ids selected so are in the tree's order.
    setAll(chosen) {
      flags.fill(chosen ? 1 : 0);
      if (chosen) for (let at = 0; at < ids.length; at += 1) stamps[at] = next + at;
      next += ids.length;
      size = chosen ? ids.length : 0;
    },
    invert() {
      for (let at = 0; at < ids.length; at += 1) {
        flags[at] ^= 1;
        stamps[at] = next + at;
      }
      next += ids.length;
      size = ids.length - size;
    },
    * [Symbol.iterator]() {
      const chosen = [];
      for (let at = 0; at < ids.length; at += 1) if (flags[at] === 1) chosen.push(at);
      chosen.sort((a, b) => stamps[a] - stamps[b]);
      for (const at of chosen) yield ids[at];
    },
  };
  return selection;
}

function selectableExportIds(nodes) {
  const ids = new Set();
  for (const node of nodes) {
    if (node.selectable && node.exportId) ids.add(node.exportId);
  }
  return Array.from(ids);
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

// The tree as the rows it is drawn in (depth first), worked out once per list of nodes. A row's
// descendants are the rows up to its `end`, so the documents under a node are a slice and the
// counts of every row come from one pass from the last row up: a toggle over 20,000 nodes
// costs a few walks over an array, not a walk of the tree per row.
function tocLayout(nodes) {
  const rows = [];
  const pending = tocTree().buildTree(nodes).map((entry) => ({ entry, depth: 0, parent: -1 })).reverse();
  while (pending.length > 0) {
    const { entry, depth, parent } = pending.pop();
    const index = rows.length;
    const node = entry.node;
    rows.push({ node, depth, parent, end: index + 1, document: Boolean(node.selectable && node.exportId), total: 0 });
    for (let child = entry.children.length - 1; child >= 0; child -= 1) {
      pending.push({ entry: entry.children[child], depth: depth + 1, parent: index });
    }
  }
  for (let index = rows.length - 1; index >= 0; index -= 1) {
    const row = rows[index];
    if (row.document) row.total += 1;
    if (row.parent < 0) continue;
    const parent = rows[row.parent];
    parent.total += row.total;
    if (parent.end < row.end) parent.end = row.end;
  }
  const index = new Map(rows.map((row, at) => [row.node.nodeId, at]));
  return { nodes, rows, index, all: selectableExportIds(nodes), twins: tocTwinRows(rows) };
}

// The rows of every export id that more than one document row carries (a document listed in two
// folders): ticking one of them ticks the others too, wherever they are in the tree.
function tocTwinRows(rows) {
  const seen = new Map();
  rows.forEach((row, at) => {
    if (!row.document) return;
    const list = seen.get(row.node.exportId);
    if (list) list.push(at);
    else seen.set(row.node.exportId, [at]);
  });
  const twins = new Map();
  for (const [id, list] of seen) if (list.length > 1) twins.set(id, list);
  return twins;
}

function tocLayoutFor(state) {
  if (!state.layout || state.layout.nodes !== state.nodes) state.layout = tocLayout(state.nodes);
  return state.layout;
}

// The selected documents under the rows `first` to `end` (a whole subtree, or the whole tree),
// counted from the last row up into `chosen`; the rows above are left as they were.
function tocCountRange(layout, selected, chosen, first, end) {
  const { rows } = layout;
  chosen.fill(0, first, end);
  for (let index = end - 1; index >= first; index -= 1) {
    const row = rows[index];
    if (row.document && selected.has(row.node.exportId)) chosen[index] += 1;
    if (row.parent >= first) chosen[row.parent] += chosen[index];
  }
}

function tocAddUp(layout, chosen, index, delta) {
  for (let at = index; at >= 0 && delta !== 0; at = layout.rows[at].parent) chosen[at] += delta;
}

// Counted over the whole tree only for a new tree and its selection; a click or a bulk button
// keeps them.
function tocCountsFor(state) {
  const layout = tocLayoutFor(state);
  const counts = state.counts;
  if (counts && counts.layout === layout && counts.selected === state.selected) return counts.chosen;
  const chosen = new Uint32Array(layout.rows.length);
  tocCountRange(layout, state.selected, chosen, 0, layout.rows.length);
  state.counts = { layout, selected: state.selected, chosen };
  return chosen;
}

// After the selection of the ids under the row `index` flipped: that subtree counted again, the
// change carried to the rows above it, and a twin elsewhere in the tree carried with its own.
function recountTocSubtree(state, index, changed) {
  const layout = state.layout;
  const chosen = state.counts.chosen;
  const end = layout.rows[index].end;
  const before = chosen[index];
  tocCountRange(layout, state.selected, chosen, index, end);
  const parent = layout.rows[index].parent;
  if (parent >= 0) tocAddUp(layout, chosen, parent, chosen[index] - before);
  if (layout.twins.size === 0) return;
  for (const id of changed) {
    const twins = layout.twins.get(id);
    if (!twins) continue;
    const delta = state.selected.has(id) ? 1 : -1;
    for (const at of twins) if (at < index || at >= end) tocAddUp(layout, chosen, at, delta);
  }
}

// What a row shows: its box and, for a folder, the count of its selected and of all its documents.
function tocRowLook(row, chosen) {
  const mark = row.total > 0 && chosen === row.total ? 'checked' : (chosen > 0 ? 'partial' : 'empty');
  let count = '';
  if (!row.node.selectable) count = row.total > 0 ? `${chosen}/${row.total}` : '无可导出文档';
  return { mark, count };
}

const TOC_ARIA_CHECKED = Object.freeze({ checked: 'true', partial: 'mixed', empty: 'false' });

function tocNodeHtml(row, look) {
  const node = row.node;
  const folder = !node.selectable;
  const disabled = row.total === 0 ? ' disabled title="该目录不包含可导出的文档"' : '';
  return `<button type="button" class="toc-node${folder ? ' is-folder' : ''}" role="checkbox" aria-checked="${TOC_ARIA_CHECKED[look.mark]}"` +
    ` data-toc-node="${escapeHtml(node.nodeId)}" data-toc-depth="${row.depth}"${disabled}>` +
    `<span class="toc-check is-${look.mark}" aria-hidden="true"></span>` +
    `<span class="toc-title">${escapeHtml(node.title)}</span>` +
    `${look.count ? `<span class="toc-count">${escapeHtml(look.count)}</span>` : ''}</button>`;
}

// Past this depth the indent stops growing, so that a node thousands of levels down still
// shows its box and title inside the list.
const TOC_INDENT_MAX_DEPTH = 10;

function tocIndent(depth) {
  return `${Math.min(depth, TOC_INDENT_MAX_DEPTH) * TOC_INDENT_PX}px`;
}

// A tree drawn whole costs the browser seconds of style and layout at 20,000 rows, on every
// change and every time the view opens. So the list draws only the rows in and near its
// visible window. Every row has the same height (the sheet takes it from `--toc-row-pitch`),
// so the window is a slice of the rows found from the scroll offset alone, and the box the rows
// sit in is as tall as all of them, which keeps the scroll bar and the scroll position true.
const TOC_ROW_PITCH_PX = 38;
const TOC_OVERSCAN_ROWS = 20;
// Until the list has been measured, in the frame after it is drawn: its greatest height.
const TOC_VIEW_ROWS = 10;

function tocWindow(drawn, scrollTop) {
  const top = Math.floor(scrollTop / TOC_ROW_PITCH_PX);
  const first = Math.max(0, top - TOC_OVERSCAN_ROWS);
  const last = Math.min(drawn.layout.rows.length, top + drawn.viewRows + TOC_OVERSCAN_ROWS);
  return { first, last };
}

function tocFocusedRow(drawn) {
  const active = document.activeElement;
  for (const [index, entry] of drawn.rows) if (entry.button === active) return index;
  return -1;
}

// The rows of the window, and the focused row wherever it is: removing it would throw the
// keyboard focus out of the list. Rows that stay are left in place (moving a focused element
// blurs it), and new rows go in by their position in the tree, so the order of the document,
// the tab order and what a screen reader reads follow the tree.
function drawTocWindow(drawn, range, pinned = tocFocusedRow(drawn)) {
  const { canvas, layout, rows } = drawn;
  for (const [index, entry] of rows) {
    if (index === pinned || (index >= range.first && index < range.last)) continue;
    entry.button.remove();
    rows.delete(index);
  }
  const wanted = [];
  for (let index = range.first; index < range.last; index += 1) wanted.push(index);
  if (pinned >= 0 && (pinned < range.first || pinned >= range.last)) {
    wanted.splice(pinned < range.first ? 0 : wanted.length, 0, pinned);
  }
  const missing = wanted.filter((index) => !rows.has(index));
  drawn.first = range.first;
  drawn.last = range.last;
  if (missing.length === 0) return false;
  const looks = missing.map((index) => tocRowLook(layout.rows[index], drawn.chosen[index]));
  const template = document.createElement('template');
  template.innerHTML = missing.map((index, at) => tocNodeHtml(layout.rows[index], looks[at])).join('');
  const made = Array.from(template.content.children);
  missing.forEach((index, at) => {
    made[at].style.setProperty('--toc-row', String(index));
    made[at].style.setProperty('--toc-indent', tocIndent(layout.rows[index].depth));
    rows.set(index, { button: made[at], look: looks[at] });
  });
  let next = canvas.firstElementChild;
  let at = 0;
  for (const index of wanted) {
    const entry = rows.get(index);
    if (at < made.length && entry.button === made[at]) {
      canvas.insertBefore(entry.button, next);
      at += 1;
    } else {
      next = entry.button.nextElementSibling;
    }
  }
  return true;
}

function drawTocList(list, layout, chosen, scrollTop, pinned) {
  list.innerHTML = '<div class="toc-rows"></div>';
  const canvas = list.firstElementChild;
  canvas.style.setProperty('--toc-row-pitch', `${TOC_ROW_PITCH_PX}px`);
  canvas.style.setProperty('--toc-row-count', String(layout.rows.length));
  const drawn = { list, canvas, layout, chosen, rows: new Map(), first: 0, last: 0, viewRows: TOC_VIEW_ROWS, frame: 0 };
  drawTocWindow(drawn, tocWindow(drawn, scrollTop), pinned);
  return drawn;
}

// Only the drawn rows whose box or count changed are touched; the others are drawn from the
// counts of the moment they come into the window.
function updateTocList(drawn) {
  const { layout, rows, chosen } = drawn;
  for (const [index, entry] of rows) {
    const look = tocRowLook(layout.rows[index], chosen[index]);
    const before = entry.look;
    if (look.mark === before.mark && look.count === before.count) continue;
    const button = entry.button;
    if (look.mark !== before.mark) {
      button.setAttribute('aria-checked', TOC_ARIA_CHECKED[look.mark]);
      button.firstElementChild.className = `toc-check is-${look.mark}`;
    }
    if (look.count !== before.count) button.lastElementChild.textContent = look.count;
    entry.look = look;
  }
}

function lockTocRowsWhileRunning() {
  if (isRunning) applyRunningControlState();
}

// Scrolling moves the window in the next frame, once however many scroll events came before it;
// the list is measured there, where the browser lays it out anyway.
function scheduleTocWindow(state) {
  const drawn = state.drawn;
  if (!drawn || drawn.frame) return;
  drawn.frame = requestAnimationFrame(() => {
    drawn.frame = 0;
    if (state.drawn !== drawn || !drawn.list.isConnected) return;
    drawn.viewRows = Math.max(1, Math.ceil(drawn.list.clientHeight / TOC_ROW_PITCH_PX));
    const range = tocWindow(drawn, drawn.list.scrollTop);
    if (range.first === drawn.first && range.last === drawn.last) return;
    if (drawTocWindow(drawn, range)) lockTocRowsWhileRunning();
  });
}

function renderTocSelector(provider) {
  const section = document.querySelector(`.toc-section[data-toc-provider="${CSS.escape(provider.id)}"]`);
  if (!section) return;
  const state = tocStateFor(provider.id);
  const status = section.querySelector('.toc-status');
  const list = section.querySelector('.toc-list');
  if (!state.loaded) return;
  const layout = tocLayoutFor(state);
  const chosen = tocCountsFor(state);
  const drawnHere = state.drawn && state.drawn.list === list && list.isConnected;
  if (drawnHere && state.drawn.layout === layout) {
    state.drawn.chosen = chosen;
    updateTocList(state.drawn);
    status.textContent = tocStatusText(layout, state.selected);
    return;
  }
  // Read before anything is written, so that it costs no layout of its own. A list drawn for
  // the first time opens at its top; one drawn again for a new scan keeps its place.
  const scrollTop = drawnHere ? list.scrollTop : 0;
  const active = document.activeElement;
  const focused = drawnHere && active && list.contains(active) ? active.getAttribute('data-toc-node') : null;
  status.textContent = tocStatusText(layout, state.selected);
  if (layout.rows.length === 0) {
    list.innerHTML = '<p class="toc-empty">没有读取到可选择的目录。</p>';
    state.drawn = null;
    return;
  }
  const again = focused === null || !layout.index.has(focused) ? -1 : layout.index.get(focused);
  state.drawn = drawTocList(list, layout, chosen, scrollTop, again);
  if (again >= 0) state.drawn.rows.get(again).button.focus();
  scheduleTocWindow(state);
  lockTocRowsWhileRunning();
}

// The selection holds ids of the tree's documents only, so its size is the count of the selected.
function tocStatusText(layout, selected) {
  return `目录：共 ${layout.all.length} 篇，已选择 ${selected.size} 篇`;
}

function toggleTocNode(provider, nodeId) {
  const state = tocStateFor(provider.id);
  const layout = tocLayoutFor(state);
  const index = layout.index.get(nodeId);
  if (index === undefined) return;
  const row = layout.rows[index];
  if (row.total === 0) return;
  const ids = [];
  for (let under = index; under < row.end; under += 1) {
    if (layout.rows[under].document) ids.push(layout.rows[under].node.exportId);
  }
  tocCountsFor(state);
  const allChosen = ids.every((id) => state.selected.has(id));
  const changed = [];
  for (const id of ids) {
    if (state.selected.has(id) !== allChosen) continue;
    if (allChosen) state.selected.delete(id);
    else state.selected.add(id);
    changed.push(id);
  }
  recountTocSubtree(state, index, changed);
  renderTocSelector(provider);
}

function applyTocBulkAction(provider, action) {
  const state = tocStateFor(provider.id);
  if (!state.loaded) {
    notifyUser('请先点击“读取目录”。', 'warn');
    return;
  }
  const chosen = tocCountsFor(state);
  const { rows } = tocLayoutFor(state);
  if (action === 'all' || action === 'none') {
    state.selected.setAll(action === 'all');
    for (let index = 0; index < rows.length; index += 1) chosen[index] = action === 'all' ? rows[index].total : 0;
  } else {
    // Every document row flips, so under each row the selected and the unselected trade places.
    state.selected.invert();
    for (let index = 0; index < rows.length; index += 1) chosen[index] = rows[index].total - chosen[index];
  }
  renderTocSelector(provider);
}

function bindTocSelector(provider) {
  const section = document.querySelector(`.toc-section[data-toc-provider="${CSS.escape(provider.id)}"]`);
  if (!section || section.dataset.tocBound === 'true') return;
  section.dataset.tocBound = 'true';
  const list = section.querySelector('.toc-list');
  if (list) list.addEventListener('scroll', () => scheduleTocWindow(tocStateFor(provider.id)), { passive: true });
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
