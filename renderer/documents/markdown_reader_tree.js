// The reader's folder tree: built once per listing, then kept, and drawn only where the pane
// shows it. Opening a document moves the selection marker between two rows; a closed folder is
// remembered by its path; the pane's width comes from a size observer, never from a read of
// the layout, so that nothing here makes the browser lay out thousands of rows at once.
(function (scope) {
  'use strict';

  const parts = scope.MorvekMarkdownReaderParts;
  const { constants, state, runtime, escapeHtml, readingAttribute, compareNames,
    normalizedPath, finalName } = parts;

  // Entries become a tree by their relative path: a folder and a document of one name are
  // different nodes, and the order of the host's answer does not matter.
  function buildTree(entries) {
    const root = { folders: new Map(), files: [] };
    for (const entry of entries) {
      const relative = asText(entry && entry.relativePath).replace(/^\/+|\/+$/g, '');
      if (!relative) continue;
      const names = relative.split('/').filter((name) => name !== '');
      if (names.length === 0) continue;
      let node = root;
      let prefix = '';
      for (const name of names.slice(0, -1)) {
        prefix = prefix ? `${prefix}/${name}` : name;
        if (!node.folders.has(name)) node.folders.set(name, { name, relative: prefix, folders: new Map(), files: [] });
        node = node.folders.get(name);
      }
      const last = names[names.length - 1];
      const relativePath = prefix ? `${prefix}/${last}` : last;
      if ((entry.kind || 'file') === 'directory') {
        if (!node.folders.has(last)) node.folders.set(last, { name: last, relative: relativePath, folders: new Map(), files: [] });
      } else {
        node.files.push({ name: last, path: asText(entry.path) });
      }
    }
    return root;
  }

  // The tree as the rows it is drawn in, depth first: each level's folders, then its
  // documents, by name. A folder's descendants are the rows up to its `end`.
  function treeRows(tree) {
    const rows = [];
    const visit = (node, depth) => {
      const folders = Array.from(node.folders.values()).sort((a, b) => compareNames(a.name, b.name));
      const files = node.files.slice().sort((a, b) => compareNames(a.name, b.name));
      for (const folder of folders) {
        const index = rows.length;
        rows.push({ folder: true, name: folder.name, relative: folder.relative, depth, end: 0 });
        visit(folder, depth + 1);
        rows[index].end = rows.length;
      }
      for (const file of files) rows.push({ folder: false, name: file.name, path: file.path, depth, end: rows.length + 1 });
    };
    visit(tree, 0);
    return rows;
  }

  // The rows shown: those under no closed folder.
  function shownRows(rows, closed) {
    const shown = [];
    for (let index = 0; index < rows.length;) {
      const row = rows[index];
      shown.push(index);
      index = row.folder && closed.has(row.relative) ? row.end : index + 1;
    }
    return shown;
  }

  // The browser styles and lays out every row of a tree drawn whole: 5,000 rows cost most of a
  // second before the first frame, in the window more. So the tree draws only the rows in and
  // near the pane's view. Every row has the same height, so the rows to draw follow from the
  // scroll offset alone, and the box they sit in is as tall as all shown rows, which keeps the
  // scroll bar and the scroll position true. The rows drawn are in the tree's order, so the tab
  // order walks the tree; a row focused by the keyboard is scrolled to, which draws the rows
  // beyond it, so every row can be reached.
  const TREE_ROW_PITCH_PX = 31;
  const TREE_OVERSCAN_ROWS = 20;
  // Until the pane has been measured, in the frame after it is drawn.
  const TREE_VIEW_ROWS = 40;

  function treeRowMarkup(row, at, active) {
    const reading = readingAttribute();
    const place = ` style="--md-tree-at: ${at}; --md-tree-depth: ${Math.min(row.depth, 12)}"`;
    if (row.folder) {
      const open = !runtime.treeSnapshot.closed.has(row.relative);
      return `<button type="button" class="md-tree-row md-tree-folder" data-md-tree-folder="${escapeHtml(row.relative)}"` +
        ` aria-expanded="${open ? 'true' : 'false'}"${place}${reading}><span class="md-tree-icon" aria-hidden="true">▾</span>` +
        `<span class="md-tree-name">${escapeHtml(row.name)}</span></button>`;
    }
    const path = escapeHtml(row.path);
    const marked = active ? ' is-active" aria-current="page' : '';
    return `<button type="button" class="md-tree-row md-tree-document${marked}" data-md-open-file="${path}"` +
      ` title="${path}"${place}${reading}><span class="md-tree-icon" aria-hidden="true">▤</span>` +
      `<span class="md-tree-name">${escapeHtml(row.name)}</span></button>`;
  }

  function treeWindow(tree, scrollTop) {
    const top = Math.floor(scrollTop / TREE_ROW_PITCH_PX);
    return {
      first: Math.max(0, top - TREE_OVERSCAN_ROWS),
      last: Math.min(tree.shown.length, top + tree.viewRows + TREE_OVERSCAN_ROWS),
    };
  }

  function focusedTreeRow(tree) {
    const active = document.activeElement;
    if (!active || !tree.canvas.contains(active)) return -1;
    for (const [row, entry] of tree.drawn) if (entry.button === active) return row;
    return -1;
  }

  // Draws the shown rows at the positions `range` names, and the focused row wherever it is:
  // removing it would throw the keyboard focus out of the tree. Rows that stay are left in
  // place (moving a focused element blurs it); new rows go in by their place in the tree.
  function drawTreeWindow(tree, range) {
    const pinned = focusedTreeRow(tree);
    const wanted = [];
    for (let at = range.first; at < range.last; at += 1) wanted.push(tree.shown[at]);
    const pinnedAt = pinned >= 0 ? tree.positions.get(pinned) : undefined;
    if (pinnedAt !== undefined && (pinnedAt < range.first || pinnedAt >= range.last)) {
      wanted.splice(pinnedAt < range.first ? 0 : wanted.length, 0, pinned);
    }
    const keep = new Set(wanted);
    for (const [row, entry] of tree.drawn) {
      if (keep.has(row)) continue;
      entry.button.remove();
      tree.drawn.delete(row);
    }
    tree.first = range.first;
    tree.last = range.last;
    const missing = wanted.filter((row) => !tree.drawn.has(row));
    const template = document.createElement('template');
    template.innerHTML = missing.map((row) => treeRowMarkup(tree.rows[row], tree.positions.get(row), row === tree.activeRow)).join('');
    const made = new Map();
    Array.from(template.content.children).forEach((button, at) => {
      made.set(missing[at], button);
      tree.drawn.set(missing[at], { button, at: tree.positions.get(missing[at]) });
    });
    let next = tree.canvas.firstElementChild;
    for (const row of wanted) {
      const entry = tree.drawn.get(row);
      if (made.has(row)) {
        tree.canvas.insertBefore(entry.button, next);
        continue;
      }
      const at = tree.positions.get(row);
      if (entry.at !== at) {
        entry.button.style.setProperty('--md-tree-at', String(at));
        entry.at = at;
      }
      next = entry.button.nextElementSibling;
    }
  }

  // The rows shown after a folder opens or closes, and the box as tall as they are.
  function placeShownRows(tree) {
    tree.shown = shownRows(tree.rows, runtime.treeSnapshot.closed);
    tree.positions = new Map(tree.shown.map((row, at) => [row, at]));
    tree.canvas.style.height = `${tree.shown.length * TREE_ROW_PITCH_PX}px`;
  }

  // Scrolling moves the window in the next frame, once however many scroll events came
  // before it; the pane is measured there, where the browser lays it out anyway.
  function scheduleTreeWindow(tree) {
    if (tree.frame) return;
    tree.frame = requestAnimationFrame(() => {
      tree.frame = 0;
      if (!tree.canvas.isConnected) return;
      tree.viewRows = Math.max(1, Math.ceil(tree.scroller.clientHeight / TREE_ROW_PITCH_PX));
      const range = treeWindow(tree, tree.scroller.scrollTop);
      if (range.first !== tree.first || range.last !== tree.last) drawTreeWindow(tree, range);
    });
  }

  function treeHeadMarkup() {
    const reader = state.reader;
    if (!reader.directory) {
      return '<div class="md-tree-head"><div class="md-tree-heading"><strong class="md-tree-folder-name">未打开文件夹</strong></div>' +
        '<div class="md-tree-head-actions"><button type="button" class="btn-text" data-md-action="choose-folder">打开文件夹</button></div></div>';
    }
    return '<div class="md-tree-head"><div class="md-tree-heading"><span class="md-tree-label">文件夹</span>' +
      `<strong class="md-tree-folder-name" title="${escapeHtml(reader.directory)}">${escapeHtml(finalName(reader.directory))}</strong></div>` +
      '<div class="md-tree-head-actions">' +
      '<button type="button" class="btn-text" data-md-action="choose-folder">更换</button>' +
      '<button type="button" class="btn-text md-tree-back" data-md-action="landing" aria-label="返回 Markdown 阅读器导航页"' +
      ` title="返回 Markdown 阅读器导航页"${readingAttribute()}>返回</button></div></div>`;
  }

  // The tree's box (empty: its rows are drawn by the window) and what follows it.
  function treeBodyMarkup(rows) {
    const reader = state.reader;
    const body = rows.length ? '<div class="md-tree-rows"></div>'
      : '<p class="md-tree-empty">文件夹内没有 Markdown 文件。</p>';
    const truncated = reader.treeTruncated
      ? `<p class="md-tree-truncated">文件较多，仅显示前 ${constants.TREE_TRUNCATION_LIMIT} 个目录项。</p>` : '';
    return body + truncated;
  }

  function treePaneMarkup() {
    return '<nav class="md-tree-pane" aria-label="文件夹目录" data-md-tree-pane></nav>';
  }

  function treeResizerMarkup() {
    return '<div class="md-tree-resizer" role="separator" aria-orientation="vertical" tabindex="0"' +
      ` aria-label="拖动调整目录和正文宽度" aria-valuemin="${constants.MIN_TREE_WIDTH}" aria-valuemax="${constants.MAX_TREE_WIDTH}"` +
      ` aria-valuenow="${state.treeCollapsed ? 0 : state.treeWidth}" data-md-tree-resizer${readingAttribute()}></div>`;
  }

  // Draws the tree of the current listing into the view's pane, unless the pane shows it
  // already; then marks the open document.
  function syncTree(view) {
    const reader = state.reader;
    const pane = view.layout.querySelector('[data-md-tree-pane]');
    if (!pane) return;
    const headKey = reader.directory;
    if (view.treeHead !== headKey || !pane.firstChild) {
      const head = pane.querySelector('.md-tree-head');
      const holder = document.createElement('div');
      holder.innerHTML = treeHeadMarkup();
      if (head) head.replaceWith(holder.firstChild);
      else pane.prepend(holder.firstChild);
      view.treeHead = headKey;
    }
    if (view.treeSource !== reader.tree || view.treeDirectory !== reader.directory ||
      view.treeTruncated !== reader.treeTruncated) {
      let scroller = pane.querySelector('[data-md-tree-scroll]');
      // The same folder listed again (an export that writes it) keeps its place; another
      // folder starts at the top.
      const keepPlace = scroller && view.treeDirectory === reader.directory && !runtime.treeSnapshot.fresh;
      const scrollTop = keepPlace ? scroller.scrollTop : 0;
      const scrollLeft = keepPlace ? scroller.scrollLeft : 0;
      if (!scroller) {
        scroller = document.createElement('div');
        scroller.className = 'md-tree-scroll';
        scroller.setAttribute('data-md-tree-scroll', '');
        pane.appendChild(scroller);
      }
      const rows = treeRows(buildTree(reader.tree || []));
      scroller.innerHTML = treeBodyMarkup(rows);
      const fileRows = new Map();
      rows.forEach((row, index) => {
        const key = row.folder ? '' : normalizedPath(row.path);
        if (key && !fileRows.has(key)) fileRows.set(key, index);
      });
      const canvas = scroller.querySelector('.md-tree-rows');
      view.tree = canvas ? { rows, fileRows, canvas, scroller, drawn: new Map(), shown: [], positions: new Map(),
        first: 0, last: 0, viewRows: TREE_VIEW_ROWS, frame: 0, activeRow: -1 } : null;
      view.treeSource = reader.tree;
      view.treeDirectory = reader.directory;
      view.treeTruncated = reader.treeTruncated;
      if (view.tree) {
        view.tree.activeRow = activeRowOf(view.tree);
        placeShownRows(view.tree);
        drawTreeWindow(view.tree, treeWindow(view.tree, scrollTop));
        scheduleTreeWindow(view.tree);
      }
      if (scrollTop) scroller.scrollTop = scrollTop;
      if (scrollLeft) scroller.scrollLeft = scrollLeft;
    }
    markActive(view);
  }

  function activeRowOf(tree) {
    const row = tree.fileRows.get(normalizedPath(state.reader.path));
    return row === undefined ? -1 : row;
  }

  function markButton(tree, row, active) {
    const entry = row >= 0 ? tree.drawn.get(row) : null;
    if (!entry) return;
    entry.button.classList.toggle('is-active', active);
    if (active) entry.button.setAttribute('aria-current', 'page');
    else entry.button.removeAttribute('aria-current');
  }

  function markActive(view) {
    const tree = view.tree;
    if (!tree) return;
    const wanted = activeRowOf(tree);
    if (tree.activeRow === wanted) return;
    markButton(tree, tree.activeRow, false);
    markButton(tree, wanted, true);
    tree.activeRow = wanted;
  }

  // Opening or closing a folder; a folder the user closes stays closed through later listings
  // of the same folder.
  function toggleTreeFolder(button) {
    const view = viewOf(button);
    const tree = view && view.tree;
    if (!tree || !tree.canvas.contains(button)) return;
    const relative = button.getAttribute('data-md-tree-folder');
    const closed = runtime.treeSnapshot.closed;
    const open = closed.has(relative);
    if (open) closed.delete(relative);
    else closed.add(relative);
    runtime.treeSnapshot.fresh = false;
    button.setAttribute('aria-expanded', open ? 'true' : 'false');
    placeShownRows(tree);
    drawTreeWindow(tree, treeWindow(tree, tree.scroller.scrollTop));
  }

  function handleTreeScroll(event) {
    const scroller = parts.eventElement(event);
    if (!scroller || !scroller.hasAttribute || !scroller.hasAttribute('data-md-tree-scroll')) return;
    const view = viewOf(scroller);
    if (view && view.tree && view.tree.scroller === scroller) scheduleTreeWindow(view.tree);
  }

  function resetTreeSnapshot() {
    runtime.treeSnapshot = { scrollTop: 0, scrollLeft: 0, closed: new Set(), fresh: true };
  }

  // ---- Width of the tree pane ---------------------------------------------------------------

  function upperTreeWidth(layoutWidth) {
    const width = layoutWidth > 0 ? layoutWidth : (scope.innerWidth * 0.65 || 720);
    return Math.max(constants.MIN_TREE_WIDTH, Math.min(constants.MAX_TREE_WIDTH, Math.floor(0.45 * width)));
  }

  function applyTreeLayout(view) {
    const layout = view && view.layout;
    if (!layout) return;
    state.treeWidth = parts.clampTreeWidth(state.treeWidth, view.layoutWidth);
    layout.style.setProperty('--markdown-reader-tree-width', state.treeCollapsed ? '0px' : `${state.treeWidth}px`);
    layout.style.setProperty('--markdown-reader-resizer-width', state.treeCollapsed ? '0px' : '8px');
    layout.classList.toggle('is-tree-collapsed', state.treeCollapsed);
    const resizer = layout.querySelector('[data-md-tree-resizer]');
    if (resizer) {
      resizer.setAttribute('aria-valuenow', String(state.treeCollapsed ? 0 : state.treeWidth));
      resizer.setAttribute('aria-valuemax', String(upperTreeWidth(view.layoutWidth)));
      resizer.hidden = false;
    }
    const toggle = layout.querySelector('[data-md-action="toggle-tree"]');
    if (toggle) {
      // Written only when it changes: a new text node lays the pane out again (30 ms a click
      // in the window).
      const label = state.treeCollapsed ? '展开目录' : '收起目录';
      if (toggle.textContent !== label) toggle.textContent = label;
      toggle.setAttribute('aria-expanded', state.treeCollapsed ? 'false' : 'true');
    }
  }

  // The layout's width arrives after the browser laid it out anyway; until then the window's
  // width stands in for it.
  function observeLayoutWidth(view) {
    if (typeof scope.ResizeObserver !== 'function') return;
    view.resizeObserver = new scope.ResizeObserver((entries) => {
      const entry = entries[entries.length - 1];
      const width = entry && entry.contentRect ? entry.contentRect.width : 0;
      if (!(width > 0) || width === view.layoutWidth) return;
      view.layoutWidth = width;
      applyTreeLayout(view);
    });
    view.resizeObserver.observe(view.layout);
  }

  function viewOf(element) {
    const container = element && element.closest('[data-md-reader-host], #markdown-dock-body');
    return container ? runtime.views.get(container) || null : null;
  }

  function toggleTree(button) {
    state.treeCollapsed = !state.treeCollapsed;
    if (!state.treeCollapsed) state.treeWidth = parts.clampTreeWidth(state.treeWidth);
    parts.saveDockSettings();
    applyTreeLayout(viewOf(button));
  }

  function handleTreePointerDown(event) {
    const target = parts.eventElement(event);
    const resizer = target && target.closest('[data-md-tree-resizer]');
    if (!resizer || state.treeCollapsed) return;
    runtime.treeDrag = { pointerId: event.pointerId, startX: event.clientX, startWidth: state.treeWidth, resizer };
    if (typeof resizer.setPointerCapture === 'function') {
      try { resizer.setPointerCapture(event.pointerId); } catch (_) { /* capture is a convenience */ }
    }
    resizer.classList.add('is-dragging');
    event.preventDefault();
  }

  function handleTreePointerMove(event) {
    const drag = runtime.treeDrag;
    if (!drag || drag.pointerId !== event.pointerId) return;
    const view = viewOf(drag.resizer);
    const next = drag.startWidth + (event.clientX - drag.startX);
    if (next <= constants.TREE_COLLAPSE_SNAP_WIDTH) {
      state.treeCollapsed = true;
    } else {
      state.treeCollapsed = false;
      state.treeWidth = parts.clampTreeWidth(next, view ? view.layoutWidth : 0);
    }
    applyTreeLayout(view);
    event.preventDefault();
  }

  function handleTreePointerUp(event) {
    const drag = runtime.treeDrag;
    if (!drag || drag.pointerId !== event.pointerId) return;
    runtime.treeDrag = null;
    drag.resizer.classList.remove('is-dragging');
    parts.saveDockSettings();
    parts.draw();
  }

  function handleTreeKeydown(event) {
    const target = parts.eventElement(event);
    const resizer = target && target.closest('[data-md-tree-resizer]');
    if (!resizer || (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight')) return;
    const view = viewOf(resizer);
    const step = event.shiftKey ? constants.TREE_KEY_STEP_LARGE : constants.TREE_KEY_STEP;
    const layoutWidth = view ? view.layoutWidth : 0;
    if (event.key === 'ArrowLeft') {
      if (!state.treeCollapsed) {
        const next = state.treeWidth - step;
        if (next <= constants.TREE_COLLAPSE_SNAP_WIDTH) state.treeCollapsed = true;
        else state.treeWidth = parts.clampTreeWidth(next, layoutWidth);
      }
    } else if (state.treeCollapsed) {
      state.treeCollapsed = false;
      state.treeWidth = parts.clampTreeWidth(constants.DEFAULT_TREE_WIDTH, layoutWidth);
    } else {
      state.treeWidth = parts.clampTreeWidth(state.treeWidth + step, layoutWidth);
    }
    event.preventDefault();
    parts.saveDockSettings();
    applyTreeLayout(view);
  }

  Object.assign(parts, {
    treePaneMarkup,
    treeResizerMarkup,
    syncTree,
    markActive,
    toggleTreeFolder,
    handleTreeScroll,
    resetTreeSnapshot,
    applyTreeLayout,
    observeLayoutWidth,
    toggleTree,
    handleTreePointerDown,
    handleTreePointerMove,
    handleTreePointerUp,
    handleTreeKeydown,
  });
})(typeof window !== 'undefined' ? window : globalThis);
