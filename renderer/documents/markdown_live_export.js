// The live export view: while an export writes its output folder, the reader lists the folder
// again every 1200 ms and reads the shown document again whenever its size or time changes,
// under a banner that tells whether the export still runs and leads back to where it started.
(function (scope) {
  'use strict';

  const parts = scope.MorvekMarkdownReaderParts;
  const { constants, state, runtime, escapeHtml, callHost, readingAttribute, samePath, finalName } = parts;

  function liveBannerMarkup() {
    const live = state.liveExport;
    const running = live.mode === 'running';
    const line = live.statusText || live.title || '导出目录';
    return `<div class="md-live-banner${running ? ' is-running' : ''}" role="status" aria-live="polite">` +
      `<span class="md-live-dot${running ? ' is-running' : ''}" aria-hidden="true"></span>` +
      `<strong class="md-live-state">${running ? '正在导出' : '导出已完成'}</strong>` +
      `<span class="md-live-text">${escapeHtml(line)}</span>` +
      (live.originTool ? `<button type="button" class="btn-text md-live-return" data-md-action="return-origin"${readingAttribute()}>返回导出任务</button>` : '') +
      '</div>';
  }

  function liveButton() {
    return document.getElementById('btn-open-live-markdown');
  }

  function updateLiveButton() {
    const button = liveButton();
    if (!button) return;
    const shown = state.liveExport.mode === 'running' && Boolean(state.liveExport.outputPath);
    button.hidden = !shown;
    button.disabled = !shown;
  }

  function prepareLiveExport(options = {}) {
    const opts = options && typeof options === 'object' ? options : {};
    stopFollowing();
    state.liveExport = {
      mode: 'running',
      outputPath: asText(opts.outputPath).trim(),
      title: asText(opts.title) || '导出任务',
      originTool: asText(opts.originTool),
      statusText: '正在准备输出目录…',
    };
    updateLiveButton();
    parts.draw();
  }

  function updateLiveStatus(done, total, detail) {
    if (state.liveExport.mode !== 'running') return;
    const count = Number(done);
    const whole = Number(total);
    const line = asText(detail).trim();
    if (line) state.liveExport.statusText = line;
    else if (whole > 0) state.liveExport.statusText = `已处理 ${Number.isFinite(count) ? count : 0}/${whole}`;
    else state.liveExport.statusText = '正在生成 Markdown…';
    updateLiveButton();
    if (parts.readerIsLive()) drawLiveBanner();
  }

  function stopLiveExport() {
    stopFollowing();
    if (state.liveExport.mode === 'running') {
      state.liveExport.mode = 'completed';
      state.liveExport.statusText = '导出任务已结束';
    }
    updateLiveButton();
    if (parts.readerIsLive()) drawLiveBanner();
  }

  // The banner changes often during an export; it is redrawn alone so that the document
  // being read keeps its scroll position and rendering.
  function drawLiveBanner() {
    const target = parts.readerTarget();
    const banner = target && target.querySelector('.md-live-banner');
    if (!banner) {
      parts.draw();
      return;
    }
    const holder = document.createElement('div');
    holder.innerHTML = liveBannerMarkup();
    banner.replaceWith(holder.firstChild);
    parts.reapplyRunningLock();
  }

  function openLiveExportReader() {
    if (!state.liveExport.outputPath) return null;
    parts.removeEditor();
    state.loadToken += 1;
    state.reader = parts.freshReader({ status: 'loading', screen: 'document', directory: state.liveExport.outputPath, live: true });
    return { ...state.liveExport };
  }

  function stopFollowing() {
    const follow = runtime.follow;
    if (follow.timer) clearInterval(follow.timer);
    runtime.follow = { timer: null, busy: false, folder: '', signature: '', documentPath: '', documentSize: -1, documentTime: -1 };
  }

  function startFollowing(folder) {
    stopFollowing();
    runtime.follow.folder = folder;
    const follow = runtime.follow;
    follow.timer = setInterval(() => { refreshFollowed(follow); }, constants.LIVE_INTERVAL_MS);
    refreshFollowed(follow);
  }

  function rememberFollowedDocument(path, entry) {
    const follow = runtime.follow;
    follow.documentPath = path;
    const listed = (state.reader.tree || []).find((item) => item && item.kind === 'file' && samePath(item.path, path));
    follow.documentSize = Number((listed || {}).size);
    follow.documentTime = Number((listed || {}).modifiedAt);
    if (entry && entry.bytes !== undefined && !listed) follow.documentSize = Number(entry.bytes);
  }

  function listingSignature(entries) {
    return entries.map((entry) => [entry.kind, entry.path, entry.size, entry.modifiedAt].join('|')).join('\n');
  }

  async function refreshFollowed(follow) {
    if (runtime.follow !== follow || !parts.readerIsLive() || follow.busy) return;
    follow.busy = true;
    try {
      const folder = state.reader.directory || follow.folder;
      let answer;
      try {
        answer = await callHost('listMarkdownTree', folder);
      } catch (_) {
        return;
      }
      if (runtime.follow !== follow || !parts.readerIsLive() || !answer || !answer.success) return;
      const entries = Array.isArray(answer.entries) ? answer.entries : [];
      const documents = entries.filter((entry) => entry && entry.kind === 'file' && entry.path);
      const shown = state.reader.path;
      const target = shown ? documents.find((entry) => samePath(entry.path, shown)) : documents[0];
      const signature = listingSignature(entries);
      let changed = signature !== follow.signature;
      // An unchanged listing keeps the tree that is drawn.
      if (changed) {
        state.reader.tree = entries;
        state.reader.treeTruncated = answer.truncated === true;
      }
      if (target && (!samePath(target.path, follow.documentPath) || Number(target.size) !== follow.documentSize ||
        Number(target.modifiedAt) !== follow.documentTime || !state.reader.content) && !state.reader.editing) {
        let read;
        try {
          read = await callHost('readMarkdownFile', target.path);
        } catch (_) {
          read = null;
        }
        if (runtime.follow !== follow || !parts.readerIsLive()) return;
        if (read && read.success) {
          const readPath = asText(read.path) || target.path;
          Object.assign(state.reader, {
            path: readPath,
            title: asText(read.title) || finalName(readPath),
            content: asText(read.content),
            status: 'ready',
            screen: 'document',
          });
          parts.setBaseline(state.reader.content);
          follow.documentPath = readPath;
          follow.documentSize = Number(target.size);
          follow.documentTime = Number(target.modifiedAt);
          changed = true;
        }
      }
      if (documents.length === 0) {
        state.reader.status = 'ready';
        state.reader.screen = 'document';
      }
      follow.signature = signature;
      if (changed) parts.draw();
    } finally {
      follow.busy = false;
    }
  }

  Object.assign(parts, {
    liveBannerMarkup,
    updateLiveButton,
    prepareLiveExport,
    updateLiveStatus,
    stopLiveExport,
    openLiveExportReader,
    stopFollowing,
    startFollowing,
    rememberFollowedDocument,
  });
})(typeof window !== 'undefined' ? window : globalThis);
