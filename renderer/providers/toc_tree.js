// The table-of-contents node model: a scan's result data becomes a flat list of nodes
// {nodeId, exportId, title, parentNodeId, selectable}, then a tree of them.
(function (scope) {
  'use strict';

  function present(value) {
    return value !== undefined && value !== null && String(value) !== '';
  }

  function valueAtPath(data, path) {
    const segments = String(path === undefined || path === null ? '' : path).split('.').filter(Boolean);
    let value = data;
    for (const segment of segments) {
      if (value === null || value === undefined) return undefined;
      if (Array.isArray(value)) {
        if (!/^\d+$/.test(segment)) return undefined;
        value = value[Number(segment)];
      } else if (typeof value === 'object') {
        value = Object.prototype.hasOwnProperty.call(value, segment) ? value[segment] : undefined;
      } else {
        return undefined;
      }
    }
    return segments.length === 0 ? undefined : value;
  }

  function firstPresent(item, keys) {
    for (const key of keys) {
      if (!present(key)) continue;
      const value = valueAtPath(item, key);
      if (present(value)) return String(value);
    }
    return '';
  }

  function prefixed(prefix, id) {
    if (!id) return '';
    return id.includes(':') ? id : `${prefix}:${id}`;
  }

  function standardItems(data, toc) {
    const configured = valueAtPath(data, toc.itemsPath || 'nodes');
    if (Array.isArray(configured)) return configured;
    for (const path of ['nodes', 'ordered', 'toc', 'items']) {
      const list = valueAtPath(data, path);
      if (Array.isArray(list)) return list;
    }
    return [];
  }

  function normalizeStandardTocNodes(data, provider) {
    const item = provider || {};
    const toc = item.toc && typeof item.toc === 'object' ? item.toc : {};
    const providerId = String(item.id || '');
    const prefix = toc.nodePrefix || providerId;
    const selectableKey = toc.selectableKey || 'selectable';
    const types = Array.isArray(toc.selectableTypes) ? toc.selectableTypes.map(String) : null;
    return standardItems(data, toc).filter((entry) => entry && typeof entry === 'object').map((entry, index) => {
      const rawId = firstPresent(entry, [toc.idKey || 'nodeId', 'nodeId', 'id', 'uuid', 'guid', 'key', 'wiki_token']) ||
        `${providerId}-node-${index}`;
      const rawParent = firstPresent(entry, [toc.parentIdKey || 'parentNodeId', 'parentNodeId', 'parent_id', 'parentId',
        '_parentId', 'parent_uuid', 'parent_wiki_token', 'parentGuid', 'parentKey']);
      const exportId = firstPresent(entry, [toc.exportIdKey || 'exportId', 'exportId', 'id', 'uuid', 'guid', 'key', 'wiki_token']);
      const title = firstPresent(entry, [toc.titleKey || 'title', 'title', 'name']) || '未命名';
      const type = firstPresent(entry, [toc.typeKey || 'type', 'type', 'nodeType']);
      const flag = valueAtPath(entry, selectableKey);
      let selectable = Boolean(flag);
      if (types) selectable = types.includes(type);
      if (toc.selectableWhenExportId !== false && exportId && (flag === undefined || flag === null) && !types) selectable = true;
      return {
        nodeId: prefixed(prefix, rawId),
        exportId,
        title,
        parentNodeId: prefixed(prefix, rawParent),
        selectable,
        raw: entry,
      };
    });
  }

  function listAt(data, key) {
    const list = data && typeof data === 'object' ? data[key] : undefined;
    return Array.isArray(list) ? list.filter((entry) => entry && typeof entry === 'object') : [];
  }

  // A column's groups and their topics; the fallback titles are the caller's.
  function normalizeColumnGroups(data, titles = {}) {
    const groupTitle = titles.group || ((n) => `Group ${n}`);
    const topicTitle = titles.topic || ((n) => `Untitled article ${n}`);
    const nodes = [];
    listAt(data, 'groups').forEach((group, position) => {
      const groupIndex = present(group.groupIndex) ? String(group.groupIndex) : String(position);
      const groupNodeId = `zsxq-column-group:${groupIndex}`;
      nodes.push({ nodeId: groupNodeId, exportId: '', title: present(group.groupTitle) ? String(group.groupTitle) : groupTitle(position + 1),
        parentNodeId: '', selectable: false });
      listAt(group, 'topics').forEach((topic, topicPosition) => {
        const topicIndex = present(topic.topicIndex) ? String(topic.topicIndex) : String(topicPosition);
        const key = present(topic.key) ? String(topic.key) : `toc:${groupIndex}:${topicIndex}`;
        nodes.push({ nodeId: `zsxq-column:${key}`, exportId: key,
          title: present(topic.title) ? String(topic.title) : topicTitle(topicPosition + 1),
          parentNodeId: groupNodeId, selectable: true });
      });
    });
    return nodes;
  }

  // Stacks, notebooks and notes; the fallback titles are the caller's.
  function normalizeNotebooks(data, titles = {}) {
    const notebookTitle = titles.notebook || ((n) => `Notebook ${n}`);
    const noteTitle = titles.note || ((n) => `Untitled note ${n}`);
    const nodes = [];
    const stacks = new Set();
    listAt(data, 'notebooks').forEach((notebook, index) => {
      let parent = '';
      if (present(notebook.stack)) {
        parent = `yinxiang-stack:${notebook.stack}`;
        if (!stacks.has(parent)) {
          stacks.add(parent);
          nodes.push({ nodeId: parent, exportId: '', title: String(notebook.stack), parentNodeId: '', selectable: false });
        }
      }
      const notebookId = `yinxiang-notebook:${present(notebook.guid) ? notebook.guid : `notebook-${index}`}`;
      nodes.push({ nodeId: notebookId, exportId: '', title: present(notebook.name) ? String(notebook.name) : notebookTitle(index + 1),
        parentNodeId: parent, selectable: false });
      listAt(notebook, 'notes').forEach((note, noteIndex) => {
        if (!present(note.guid)) return;
        nodes.push({ nodeId: `yinxiang-note:${note.guid}`, exportId: String(note.guid),
          title: present(note.title) ? String(note.title) : noteTitle(noteIndex + 1), parentNodeId: notebookId, selectable: true });
      });
    });
    return nodes;
  }

  const NAMED_ADAPTERS = Object.freeze({
    'yinxiang-notebooks': (data) => normalizeNotebooks(data),
    'zsxq-column-groups': (data) => normalizeColumnGroups(data),
  });

  function normalizeNamedOrStandard(data, provider) {
    const adapter = provider && provider.toc && provider.toc.adapter;
    if (adapter && Object.prototype.hasOwnProperty.call(NAMED_ADAPTERS, adapter)) return NAMED_ADAPTERS[adapter](data);
    return normalizeStandardTocNodes(data, provider);
  }

  // Roots are nodes without a known parent. A node caught in a cycle of parents would never be
  // reached from a root, so it is shown as a root instead of disappearing.
  function buildTree(nodes) {
    const list = Array.isArray(nodes) ? nodes : [];
    const byId = new Map();
    for (const node of list) if (!byId.has(node.nodeId)) byId.set(node.nodeId, { node, children: [] });
    const roots = [];
    for (const node of list) {
      const entry = byId.get(node.nodeId);
      if (entry.node !== node) continue;
      const parent = node.parentNodeId && node.parentNodeId !== node.nodeId ? byId.get(node.parentNodeId) : null;
      if (parent) parent.children.push(entry);
      else roots.push(entry);
    }
    // Iterative: a chain of thousands of levels would exhaust the call stack.
    const reached = new Set();
    const visit = (start) => {
      const pending = [start];
      while (pending.length > 0) {
        const entry = pending.pop();
        if (reached.has(entry)) continue;
        reached.add(entry);
        for (const child of entry.children) pending.push(child);
      }
    };
    roots.forEach(visit);
    for (const entry of byId.values()) {
      if (reached.has(entry)) continue;
      const parent = byId.get(entry.node.parentNodeId);
      if (parent) parent.children = parent.children.filter((child) => child !== entry);
      roots.push(entry);
      visit(entry);
    }
    return roots;
  }

  function exportIdsUnder(entry) {
    const ids = [];
    const pending = [entry];
    while (pending.length > 0) {
      const current = pending.pop();
      if (current.node.selectable && current.node.exportId) ids.push(current.node.exportId);
      for (let child = current.children.length - 1; child >= 0; child -= 1) pending.push(current.children[child]);
    }
    return ids;
  }

  scope.MorvekTocTree = Object.freeze({
    valueAtPath,
    normalizeStandardTocNodes,
    normalizeNamedOrStandard,
    normalizeColumnGroups,
    normalizeNotebooks,
    buildTree,
    exportIdsUnder,
  });
})(typeof window !== 'undefined' ? window : globalThis);
