// The task history's pure part: normal texts, search texts, filters, ordering and paging of
// task records, and looking a record up by id. The records themselves and their file belong to
// the task-history store (task_record_store.js), their drawing to the task centre
// (task_center.js).
(function (scope) {
  'use strict';

  const DEFAULT_VISIBLE_LIMIT = 20;
  const ALL = '';

  function plainText(value) {
    if (typeof value === 'string') return value;
    if (typeof value === 'number' || typeof value === 'boolean') return String(value);
    return '';
  }

  // Full-width forms and letter case do not matter to a search: "ＡＢＣ" finds "abc".
  function normalizeText(value) {
    return plainText(value).normalize('NFKC').toLocaleLowerCase().replace(/\s+/g, ' ').trim();
  }

  function historySearchText(task) {
    const record = task && typeof task === 'object' ? task : {};
    return [record.title, record.providerTitle, record.providerId, record.action, record.error]
      .map(normalizeText).join(' ');
  }

  function parsedTime(value) {
    if (value === undefined || value === null || value === '') return null;
    const time = typeof value === 'number' ? value : Date.parse(String(value));
    return Number.isFinite(time) ? time : null;
  }

  function taskTimestamp(task) {
    const record = task && typeof task === 'object' ? task : {};
    for (const member of ['startedAt', 'finishedAt', 'createdAt']) {
      const time = parsedTime(record[member]);
      if (time !== null) return time;
    }
    return 0;
  }

  function normalizeFilters(filters) {
    const given = filters && typeof filters === 'object' ? filters : {};
    return {
      query: normalizeText(given.query),
      status: normalizeText(given.status),
      providerId: normalizeText(given.providerId),
    };
  }

  function statusOf(task, getStatus) {
    if (typeof getStatus === 'function') return getStatus(task);
    return task && task.status;
  }

  function matchesTask(task, filters, options = {}) {
    const wanted = normalizeFilters(filters);
    if (wanted.status !== ALL && normalizeText(statusOf(task, options.getStatus)) !== wanted.status) return false;
    if (wanted.providerId !== ALL && normalizeText(task && task.providerId) !== wanted.providerId) return false;
    if (!wanted.query) return true;
    const text = historySearchText(task);
    return wanted.query.split(' ').every((term) => text.includes(term));
  }

  // Newest first; records of equal times keep their stored order (the sort is stable).
  function filterAndSortTasks(tasks, filters, options = {}) {
    const list = Array.isArray(tasks) ? tasks : [];
    return list
      .filter((task) => task && typeof task === 'object' && matchesTask(task, filters, options))
      .map((task, index) => ({ task, index, time: taskTimestamp(task) }))
      .sort((a, b) => (b.time - a.time) || (a.index - b.index))
      .map((entry) => entry.task);
  }

  function selectVisibleTasks(tasks, filters, options = {}) {
    const limit = Math.max(1, Math.floor(Number(options.limit) || DEFAULT_VISIBLE_LIMIT));
    const matches = filterAndSortTasks(tasks, filters, options);
    return { tasks: matches.slice(0, limit), total: matches.length, hasMore: matches.length > limit };
  }

  // The page's records unless a list is given.
  function findTask(id, tasks) {
    if (id === undefined || id === null || id === '') return null;
    const list = Array.isArray(tasks) ? tasks : taskHistory;
    const wanted = String(id);
    return (Array.isArray(list) ? list : []).find((task) => task && String(task.id) === wanted) || null;
  }

  scope.MorvekTaskHistory = Object.freeze({
    DEFAULT_VISIBLE_LIMIT,
    normalizeText,
    historySearchText,
    taskTimestamp,
    normalizeFilters,
    matchesTask,
    filterAndSortTasks,
    selectVisibleTasks,
    findTask,
  });
})(typeof window !== 'undefined' ? window : globalThis);
