// The reader's folder tree: built once per listing, then kept. Opening a document moves the
// selection marker between two buttons; closing a folder is remembered from the tree's own
// toggle events; the pane's width comes from a size observer, never from a read of the
// layout, so that nothing here makes the browser lay out thousands of rows at once.
(function (scope) {
  'use strict';

  const parts = scope.MorvekMarkdownReaderParts;
  const { constants, state, runtime, escapeHtml, text, readingAttribute, compareNames,
    normalizedPath, finalName } = parts;

  // Entries become a tree by their relative path: a folder and a document of one name are
  // different nodes, and the order of the host's answer does not matter.
  function buildTree(entries) {
    const root = { folders: new Map(), files: [] };
    for (const entry of entries) {
      const relative = text(entry && entry.relativePath).replace(/^\/+|\/+$/g, '');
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
        node.files.push({ name: last, path: text(entry.path) });
      }
    }
    return root;
  }

  // The browser styles and lays out every row of a tree drawn whole: 5,000 rows cost most of a
  // second before the first frame. So each level's rows go in runs of a few dozen, and a run
  // outside the pane is skipped by the browser (`content-visibility: auto`) with the height of
  // its rows as a stand-in, which keeps the scroll bar true. The runs are only boxes: the rows,
  // their buttons and their order are those of the whole tree.
  const TREE_RUN_ROWS = 48;
  const TREE_ROW_PITCH_PX = 31;

  // Puts the markup of a level into `out`; answers how many rows it shows.
  function treeLevelMarkup(node, closed, out) {
    const folders = Array.from(node.folders.values()).sort((a, b) => compareNames(a.name, b.name));
    const files = node.files.slice().sort((a, b) => compareNames(a.name, b.name));
    const reading = readingAttribute();
    const items = [];
    for (const folder of folders) {
      const open = !closed.has(folder.relative);
      const inner = [];
      const rows = treeLevelMarkup(folder, closed, inner);
      items.push({
        rows: 1 + (open ? rows : 0),
        markup: `<li class="md-tree-folder"><details${open ? ' open' : ''}` +
          ` data-md-tree-folder="${escapeHtml(folder.relative)}"><summary${reading}>` +
          '<span class="md-tree-icon" aria-hidden="true">▾</span>' +
          `<span class="md-tree-name">${escapeHtml(folder.name)}</span></summary><ul class="md-tree-level">` +
          `${inner.join('')}</ul></details></li>`,
      });
    }
    for (const file of files) {
      const path = escapeHtml(file.path);
      items.push({
        rows: 1,
        markup: `<li class="md-tree-file"><button type="button" class="md-tree-document" data-md-open-file="${path}"` +
          ` title="${path}"${reading}><span class="md-tree-icon" aria-hidden="true">▤</span>` +
          `<span class="md-tree-name">${escapeHtml(file.name)}</span></button></li>`,
      });
    }
    let shown = 0;
    for (const item of items) shown += item.rows;
    if (items.length <= TREE_RUN_ROWS) {
      for (const item of items) out.push(item.markup);
      return shown;
    }
    for (let first = 0; first < items.length; first += TREE_RUN_ROWS) {
      const run = items.slice(first, first + TREE_RUN_ROWS);
      let rows = 0;
      for (const item of run) rows += item.rows;
      out.push(`<li class="md-tree-run" role="none" style="contain-intrinsic-block-size: auto ${rows * TREE_ROW_PITCH_PX}px">` +
        `<ul class="md-tree-run-rows" role="none">${run.map((item) => item.markup).join('')}</ul></li>`);
    }
    return shown;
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

  function treeBodyMarkup() {
    const reader = state.reader;
    const tree = buildTree(reader.tree || []);
    let body;
    if (tree.folders.size || tree.files.length) {
      const out = ['<ul class="md-tree-level md-tree-root">'];
      treeLevelMarkup(tree, runtime.treeSnapshot.closed, out);
      out.push('</ul>');
      body = out.join('');
    } else {
      body = '<p class="md-tree-empty">文件夹内没有 Markdown 文件。</p>';
    }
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
      scroller.innerHTML = treeBodyMarkup();
      const files = new Map();
      for (const button of scroller.querySelectorAll('[data-md-open-file]')) {
        const key = normalizedPath(button.getAttribute('data-md-open-file'));
        if (key && !files.has(key)) files.set(key, button);
      }
      view.files = files;
      view.active = null;
      view.treeSource = reader.tree;
      view.treeDirectory = reader.directory;
      view.treeTruncated = reader.treeTruncated;
      if (scrollTop) scroller.scrollTop = scrollTop;
      if (scrollLeft) scroller.scrollLeft = scrollLeft;
    }
    markActive(view);
  }

  function markActive(view) {
    const wanted = (view.files && view.files.get(normalizedPath(state.reader.path))) || null;
    if (view.active === wanted) return;
    if (view.active) {
      view.active.classList.remove('is-active');
      view.active.removeAttribute('aria-current');
    }
    if (wanted) {
      wanted.classList.add('is-active');
      wanted.setAttribute('aria-current', 'page');
    }
    view.active = wanted;
  }

  // A folder the user closes stays closed through later listings of the same folder.
  function handleTreeToggle(event) {
    const details = parts.eventElement(event);
    if (!details || details.tagName !== 'DETAILS' || !details.hasAttribute('data-md-tree-folder')) return;
    const relative = details.getAttribute('data-md-tree-folder');
    if (details.open) runtime.treeSnapshot.closed.delete(relative);
    else runtime.treeSnapshot.closed.add(relative);
    runtime.treeSnapshot.fresh = false;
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
    handleTreeToggle,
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
