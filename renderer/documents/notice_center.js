// The notice centre: announcements and tutorials read from the project repository through
// the host, with a built-in list when the index cannot be read. Bodies are numbered so that
// a slow answer for an item the user has left is never shown; images load three at a time.
'use strict';

const NOTICE_RAW_HOST = 'raw.githubusercontent.com';
const NOTICE_RAW_BASE = `https://${NOTICE_RAW_HOST}/vostrelin/morvek/main/`;
const NOTICE_INDEX_URL = `${NOTICE_RAW_BASE}docs/tutorial-announcements.json`;
const NOTICE_BLOB_BASE = 'https://github.com/vostrelin/morvek/blob/main/';
const NOTICE_REPOSITORY_PAGE = 'https://github.com/vostrelin/morvek';
const NOTICE_IMAGE_PATH_PREFIX = '/vostrelin/morvek/main/docs/';
const NOTICE_IMAGE_EXTENSION = /\.(png|jpe?g|gif|webp)$/i;
const NOTICE_IMAGE_LOADERS = 3;

const NOTICE_BUILTIN_MANIFEST = Object.freeze({
  version: 1,
  updatedAt: '2026-08-30',
  repository: NOTICE_REPOSITORY_PAGE,
  items: [
    {
      id: 'provider-co-creation-invite',
      type: 'announcement',
      pinned: true,
      title: '墨维克共创邀请：一起接入更多平台',
      summary: '墨维克正在开放 Provider v1 共创机制，欢迎从教程、脚本、失败排查或新平台接入开始参与。',
      date: '2026-07-08',
      badge: '置顶',
      tags: ['公告', '共创', 'Provider v1'],
      path: 'docs/announcements/provider-co-creation-invite.md',
      body: [
        '# 墨维克共创邀请：一起接入更多平台',
        '',
        '墨维克正在开放 Provider v1 共创机制。你可以从教程、脚本、失败排查或新平台接入开始参与。',
        '',
        '## 推荐参与方式',
        '',
        '- 给你常用的平台补教程。',
        '- 基于标准模板新增导入或导出 Provider。',
        '- 帮忙复现用户反馈并补充脱敏日志。',
        '- 优化现有平台的目录结构、图片和附件处理。',
        '',
        'Provider v1 会保持向后兼容，按当前规范开发的插件不会在小版本里被随意破坏。',
      ].join('\n'),
    },
    {
      id: 'project-learning-ai-prompt',
      type: 'announcement',
      pinned: false,
      title: 'AI 辅助学习：项目学习导师提示词',
      summary: '把导出的教学文档和源码放在一起，让 AI 像项目学习导师一样带你理解业务流程、核心代码和技术取舍。',
      date: '2026-07-28',
      badge: 'AI 学习',
      tags: ['公告', 'AI', '项目学习', '提示词'],
      path: 'prompts/项目学习导师提示词.md',
      body: [
        '# AI 辅助学习：项目学习导师提示词',
        '',
        '把墨维克导出的教学文档和源码项目放在一起，再把项目学习导师提示词发给 AI，可以让 AI 结合真实代码和课程资料讲解项目。',
        '',
        '## 使用方式',
        '',
        '1. 用墨维克导出你有权限访问的教学文档。',
        '2. 把 Markdown 文档放到源码项目旁边。',
        '3. 用 AI 编程工具打开整个项目目录。',
        '4. 复制 `prompts/项目学习导师提示词.md` 的内容给 AI。',
        '5. 按章节、功能或技术点继续提问。',
      ].join('\n'),
    },
  ],
});

// The notice centre's state for the page's lifetime; nothing of it is stored.
const noticeCenterState = {
  status: 'idle',
  manifest: null,
  error: '',
  selectedId: '',
  selectedBodyId: '',
  selectedBody: '',
  selectedBodyStatus: 'idle',
  selectedBodyError: '',
  bodyCache: new Map(),
  requestCounter: 0,
  loadPromise: null,
};

function noticeText(value) {
  return typeof value === 'string' ? value : '';
}

function noticeEncodedPath(path) {
  return noticeText(path).split('/').map((segment) => encodeURIComponent(segment)).join('/');
}

function noticeDocumentAddress(item) {
  const url = noticeText(item && item.url);
  if (url.startsWith(`https://${NOTICE_RAW_HOST}/`)) return url;
  const path = noticeText(item && item.path);
  return path ? NOTICE_RAW_BASE + noticeEncodedPath(path) : '';
}

function noticeWebAddress(item) {
  const htmlUrl = noticeText(item && item.htmlUrl);
  if (htmlUrl) return htmlUrl;
  const path = noticeText(item && item.path);
  return path ? NOTICE_BLOB_BASE + noticeEncodedPath(path) : NOTICE_REPOSITORY_PAGE;
}

function normalizeNoticeItem(raw, index, updatedAt) {
  const item = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
  return {
    id: noticeText(item.id) || `notice-${index}`,
    type: item.type === 'tutorial' ? 'tutorial' : 'announcement',
    pinned: item.pinned === true,
    title: noticeText(item.title) || '未命名内容',
    summary: noticeText(item.summary),
    date: noticeText(item.date) || noticeText(updatedAt),
    badge: noticeText(item.badge),
    tags: Array.isArray(item.tags) ? item.tags.filter((tag) => typeof tag === 'string') : [],
    path: noticeText(item.path),
    url: noticeText(item.url),
    htmlUrl: noticeText(item.htmlUrl),
    body: noticeText(item.body),
  };
}

const noticeTitleCollator = new Intl.Collator('zh-Hans-CN');

function compareNoticeItems(a, b) {
  if (a.pinned !== b.pinned) return a.pinned ? -1 : 1;
  const byDate = b.date.localeCompare(a.date);
  if (byDate !== 0) return byDate;
  return noticeTitleCollator.compare(a.title, b.title);
}

function normalizeNoticeManifest(value) {
  const manifest = value && typeof value === 'object' && !Array.isArray(value) ? { ...value } : {};
  const items = Array.isArray(manifest.items) ? manifest.items : [];
  manifest.items = items.map((item, index) => normalizeNoticeItem(item, index, manifest.updatedAt))
    .sort(compareNoticeItems);
  return manifest;
}

function noticeItems() {
  const manifest = noticeCenterState.manifest;
  return manifest && Array.isArray(manifest.items) ? manifest.items : [];
}

function defaultNoticeItem(items) {
  return items.find((item) => item.type === 'announcement') ||
    items.find((item) => item.type === 'tutorial') || items[0] || null;
}

function noticeCenterShown() {
  return currentTool === 'notice-center';
}

async function readRemoteText(address) {
  if (!address) throw new Error('文档没有配置 GitHub 路径');
  const answer = await globalThis.electronAPI.fetchRemoteText(address);
  if (!answer || !answer.success) throw new Error((answer && answer.error) || '读取 GitHub 文档失败');
  return noticeText(answer.content);
}

async function loadNoticeCenter(force = false) {
  const notices = noticeCenterState;
  if (notices.status === 'loading') return notices.loadPromise;
  if (notices.status === 'ready' && !force) return undefined;
  notices.status = 'loading';
  notices.error = '';
  if (force) notices.bodyCache.clear();
  if (noticeCenterShown()) renderNoticeCenterPage();
  notices.loadPromise = (async () => {
    try {
      const manifest = JSON.parse(await readRemoteText(NOTICE_INDEX_URL));
      notices.manifest = normalizeNoticeManifest(manifest);
      notices.status = 'ready';
    } catch (error) {
      notices.manifest = normalizeNoticeManifest(NOTICE_BUILTIN_MANIFEST);
      notices.status = 'fallback';
      notices.error = formatError(error);
    }
    const items = noticeItems();
    if (!items.some((item) => item.id === notices.selectedId)) {
      const chosen = defaultNoticeItem(items);
      notices.selectedId = chosen ? chosen.id : '';
    }
    const selected = items.find((item) => item.id === notices.selectedId);
    if (selected) await loadNoticeItemBody(selected, false);
    notices.loadPromise = null;
    if (noticeCenterShown()) renderNoticeCenterPage();
  })();
  return notices.loadPromise;
}

async function loadNoticeItemBody(item, render) {
  const notices = noticeCenterState;
  if (!item) return;
  if (notices.bodyCache.has(item.id)) {
    notices.selectedBodyId = item.id;
    notices.selectedBody = notices.bodyCache.get(item.id);
    notices.selectedBodyStatus = 'ready';
    notices.selectedBodyError = '';
    if (render && noticeCenterShown()) renderNoticeCenterPage();
    return;
  }
  notices.requestCounter += 1;
  const request = notices.requestCounter;
  notices.selectedBodyId = item.id;
  notices.selectedBody = '';
  notices.selectedBodyStatus = 'loading';
  notices.selectedBodyError = '';
  if (render && noticeCenterShown()) renderNoticeCenterPage();
  let body = '';
  let failure = null;
  try {
    body = item.body || await readRemoteText(noticeDocumentAddress(item));
  } catch (error) {
    failure = error;
  }
  if (request !== notices.requestCounter || notices.selectedId !== item.id) return;
  if (failure) {
    notices.selectedBodyStatus = 'error';
    notices.selectedBodyError = formatError(failure);
  } else {
    notices.bodyCache.set(item.id, body);
    notices.selectedBody = body;
    notices.selectedBodyStatus = 'ready';
  }
  if (render && noticeCenterShown()) renderNoticeCenterPage();
}

function safeNoticeImageUrl(value) {
  const trimmed = noticeText(value).trim();
  if (!trimmed) return '';
  let url;
  try {
    url = new URL(trimmed);
  } catch (_) {
    return '';
  }
  if (url.protocol !== 'https:' || url.hostname !== NOTICE_RAW_HOST) return '';
  if (!url.pathname.startsWith(NOTICE_IMAGE_PATH_PREFIX) || !NOTICE_IMAGE_EXTENSION.test(url.pathname)) return '';
  return url.href;
}

function resolveNoticeImageSource(source, item) {
  const base = noticeDocumentAddress(item);
  if (!base) return '';
  try {
    return new URL(noticeText(source).trim(), base).href;
  } catch (_) {
    return '';
  }
}

async function requestNoticeImage(address) {
  const safe = safeNoticeImageUrl(address);
  if (!safe) return { success: false, error: '公告图片地址不在允许的 GitHub 文档范围内' };
  try {
    const answer = await globalThis.electronAPI.fetchRemoteImage(safe);
    if (!answer || !answer.success || !answer.dataUrl) {
      return { success: false, error: (answer && answer.error) || '公告图片读取失败' };
    }
    return { success: true, dataUrl: answer.dataUrl };
  } catch (error) {
    return { success: false, error: formatError(error) };
  }
}

function noticeImagePlaceholder(image, address, error) {
  const alt = image.getAttribute('alt') || '';
  const box = document.createElement('div');
  box.className = 'notice-image-placeholder';
  box.setAttribute('role', 'status');
  box.title = error || '公告图片读取失败';
  const title = document.createElement('strong');
  title.textContent = alt ? `${alt}暂时无法加载` : '公告图片暂时无法加载';
  const line = document.createElement('p');
  line.textContent = '请检查网络连接，公告文字仍可继续阅读。';
  const actions = document.createElement('div');
  actions.className = 'notice-image-actions';
  const retry = document.createElement('button');
  retry.type = 'button';
  retry.className = 'btn-text notice-image-retry';
  retry.textContent = '↻';
  retry.title = '重新加载这张图片';
  retry.setAttribute('aria-label', '重新加载这张公告图片');
  retry.setAttribute('data-notice-action', 'retry-image');
  const open = document.createElement('button');
  open.type = 'button';
  open.className = 'btn-text';
  open.textContent = '在 GitHub 查看原图';
  open.setAttribute('data-notice-open', address);
  actions.append(retry, open);
  box.append(title, line, actions);
  retry.addEventListener('click', async () => {
    retry.disabled = true;
    retry.classList.add('is-loading');
    retry.setAttribute('aria-busy', 'true');
    const outcome = await requestNoticeImage(address);
    if (outcome.success && box.isConnected) {
      image.setAttribute('src', outcome.dataUrl);
      image.removeAttribute('data-notice-image');
      box.replaceWith(image);
      return;
    }
    box.title = outcome.error || '公告图片读取失败';
    retry.disabled = false;
    retry.classList.remove('is-loading');
    retry.removeAttribute('aria-busy');
  });
  open.addEventListener('click', () => {
    globalThis.electronAPI.openExternal(address).catch(() => {});
  });
  return box;
}

async function hydrateNoticeImages(container) {
  if (!container) return;
  await loadMarkdownImages(Array.from(container.querySelectorAll('img[data-notice-image]')), {
    sourceOf: (image) => image.getAttribute('data-notice-image') || '',
    read: requestNoticeImage,
    shown: (image, dataUrl) => {
      image.setAttribute('src', dataUrl);
      image.removeAttribute('data-notice-image');
    },
    failed: (image, failure, address) => {
      if (image.isConnected) image.replaceWith(noticeImagePlaceholder(image, address, failure.error));
    },
    limit: NOTICE_IMAGE_LOADERS,
  });
}

function noticeKindLabel(item) {
  if (item.pinned) return '置顶公告';
  if (item.type === 'tutorial') return '教程';
  return item.badge || '公告';
}

function noticeUpdatedText(value) {
  const updated = noticeText(value);
  if (!updated) return '-';
  const time = globalThis.MorvekTime;
  if (time && time.isTimestamp(updated)) return time.formatLocalDateTime(updated);
  return updated;
}

function noticeCardMarkup(item, selectedId) {
  const classes = ['notice-card'];
  if (item.id === selectedId) classes.push('is-selected');
  if (item.pinned) classes.push('is-pinned');
  return `<li><button type="button" class="${classes.join(' ')}" data-notice-id="${escapeHtml(item.id)}"` +
    `${item.id === selectedId ? ' aria-current="true"' : ''}>` +
    `<span class="notice-card-meta"><span class="notice-card-kind">${escapeHtml(noticeKindLabel(item))}</span>` +
    `<span class="notice-card-date">${escapeHtml(item.date)}</span></span>` +
    oneLineHtml(item.title, 'strong', 'notice-card-title') +
    (item.summary ? oneLineHtml(item.summary, 'span', 'notice-card-summary') : '') +
    '</button></li>';
}

function noticeListSection(title, items, empty, selectedId) {
  return `<section class="notice-list-section"><h3>${escapeHtml(title)}</h3>` +
    (items.length ? `<ul class="notice-cards">${items.map((item) => noticeCardMarkup(item, selectedId)).join('')}</ul>`
      : `<p class="notice-empty">${escapeHtml(empty)}</p>`) +
    '</section>';
}

function noticeMarkdownMarkup(textValue, item) {
  return markdownToHtml(textValue, {
    resolveImageSource: (source) => resolveNoticeImageSource(source, item),
    allowRemoteImage: (address) => Boolean(safeNoticeImageUrl(address)),
    remoteImageAttribute: 'data-notice-image',
    externalLinkAttribute: 'data-external-link',
  });
}

function noticeBodyMarkup(item) {
  const notices = noticeCenterState;
  const showsItem = notices.selectedBodyId === item.id;
  if (showsItem && notices.selectedBodyStatus === 'loading') {
    return '<div class="notice-body-state" role="status">正在读取内容...</div>';
  }
  if (showsItem && notices.selectedBodyStatus === 'error') {
    const web = noticeWebAddress(item);
    return '<div class="notice-body-state notice-body-error" role="status">' +
      '<strong>这篇内容还没有同步到线上</strong>' +
      `<p>作者发布后即可查看。你也可以<a href="${escapeHtml(web)}" data-external-link="true">在 GitHub 上查看原文</a>，或稍后再刷新。</p>` +
      `<details><summary>查看详细错误</summary><pre>${escapeHtml(notices.selectedBodyError)}</pre></details></div>`;
  }
  if (!showsItem || notices.selectedBodyStatus !== 'ready' || !notices.selectedBody) {
    return '<div class="notice-body-state" role="status"><strong>正在准备内容</strong>' +
      '<p>如果长时间没有显示，请点击刷新或在 GitHub 打开原文。</p></div>';
  }
  return `<div class="notice-body">${noticeMarkdownMarkup(notices.selectedBody, item)}</div>`;
}

function noticeDocumentMarkup(item) {
  if (!item) {
    return '<article class="notice-document"><header class="notice-doc-header"><div>' +
      '<span class="view-kicker">文档</span><h3>暂无内容</h3></div></header></article>';
  }
  const meta = item.date && item.summary ? `${item.date} · ${item.summary}` : (item.date || item.summary);
  const tags = item.tags.length
    ? `<ul class="notice-tags">${item.tags.map((tag) => `<li>${escapeHtml(tag)}</li>`).join('')}</ul>` : '';
  return '<article class="notice-document"><header class="notice-doc-header"><div class="notice-doc-copy">' +
    `<span class="view-kicker">${escapeHtml(noticeKindLabel(item) || '文档')}</span>` +
    `<h3>${escapeHtml(item.title || '暂无内容')}</h3>` +
    (meta ? oneLineHtml(meta, 'p', 'notice-doc-meta') : '') + tags + '</div>' +
    '<div class="notice-doc-actions">' +
    `<button type="button" class="btn-secondary" data-notice-open="${escapeHtml(noticeWebAddress(item))}">在 GitHub 打开</button>` +
    `</div></header>${noticeBodyMarkup(item)}</article>`;
}

function openNoticeAddress(address) {
  if (!address) return;
  globalThis.electronAPI.openExternal(address).then((answer) => {
    if (!answer || !answer.success) writeLog(`打开外部链接失败：${(answer && answer.error) || address}`, 'error');
  }, (error) => writeLog(`打开外部链接失败：${formatError(error)}`, 'error'));
}

function handleNoticeClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  const card = target.closest('[data-notice-id]');
  if (card) {
    const item = noticeItems().find((candidate) => candidate.id === card.getAttribute('data-notice-id'));
    if (!item) return;
    noticeCenterState.selectedId = item.id;
    loadNoticeItemBody(item, true);
    return;
  }
  const action = target.closest('[data-notice-action]');
  if (action) {
    const name = action.getAttribute('data-notice-action');
    if (name === 'refresh') loadNoticeCenter(true);
    else if (name === 'open-index') openNoticeAddress(`${NOTICE_BLOB_BASE}docs/tutorial-announcements.json`);
    return;
  }
  const open = target.closest('[data-notice-open]');
  if (open && open.closest('.notice-doc-actions')) openNoticeAddress(open.getAttribute('data-notice-open'));
}

function renderNoticeCenterPage() {
  const notices = noticeCenterState;
  setTaskHistoryVisible(false);
  setToolHeading('教程公告', '公告与教程从仓库同步，选择左侧条目阅读。');
  const area = document.getElementById('content-area');
  if (!area) return;
  const items = noticeItems();
  if (!notices.selectedId) {
    const chosen = defaultNoticeItem(items);
    if (chosen) notices.selectedId = chosen.id;
  }
  const shown = items.find((item) => item.id === notices.selectedId) || items[0] || null;
  const source = notices.status === 'loading' ? '正在同步' : notices.status === 'fallback' ? '暂用内置内容' : '来自 GitHub';
  const updated = noticeUpdatedText(notices.manifest && notices.manifest.updatedAt);
  const announcements = items.filter((item) => item.type !== 'tutorial');
  const tutorials = items.filter((item) => item.type === 'tutorial');
  area.innerHTML = '<section class="notice-center">' +
    '<div class="notice-hero"><p class="notice-source">' +
    `<span class="notice-source-state is-${escapeHtml(notices.status)}">${escapeHtml(source)}</span>` +
    `<span>更新于 ${escapeHtml(updated)}</span></p>` +
    '<div class="notice-hero-actions">' +
    `<button type="button" class="btn-secondary" data-notice-action="refresh"${notices.status === 'loading' ? ' aria-busy="true"' : ''}>刷新</button>` +
    '<button type="button" class="btn-text" data-notice-action="open-index">在 GitHub 打开索引</button></div></div>' +
    '<div class="notice-layout"><nav class="notice-list" aria-label="公告与教程">' +
    noticeListSection('公告', announcements, '暂无公告。', shown ? shown.id : '') +
    noticeListSection('教程', tutorials, '暂无教程。', shown ? shown.id : '') +
    `</nav>${noticeDocumentMarkup(shown)}</div></section>`;
  const view = area.querySelector('.notice-center');
  view.addEventListener('click', handleNoticeClick);
  mountMarkdownPreviews(view).then(() => {
    if (!view.isConnected) return undefined;
    bindRenderedMarkdownLinks(view);
    return hydrateNoticeImages(view);
  });
  bindRenderedMarkdownLinks(view);
  if (notices.status === 'idle') {
    loadNoticeCenter(false);
  } else if (notices.status !== 'loading' && shown &&
    (notices.selectedBodyId !== shown.id || (!notices.selectedBody && notices.selectedBodyStatus === 'idle'))) {
    loadNoticeItemBody(shown, true);
  }
}
