// Guides of providers: a whole page for guide providers, a folded section on forms, and the
// Markdown rendering the notice centre shares. Guide images are read through the host, never
// by the web view itself, and a failed one becomes a placeholder with a retry.
'use strict';

/* global MorvekVditor */

const GUIDE_IMAGE_ATTRIBUTE = 'data-guide-image';
const GUIDE_IMAGE_LOADERS = 3;
const GUIDE_SECTION_TITLE = '平台说明 / 操作教程';
const EMPTY_GUIDE_MARKDOWN = '# 暂无教程\n\n这个平台还没有提供教程文档。';
// The one place remote guide images may come from: numbered screenshots of the Feishu import
// guide at a fixed commit of the project repository, so a guide cannot point the host elsewhere.
const PINNED_GUIDE_IMAGE = new RegExp('^https://raw\\.githubusercontent\\.com/vostrelin/morvek/' +
  '5b7e0c2d9a41f3e86c1d0b4a7f92e3c58d6a1b07/plugins/feishu/providers/feishu-import/images/([1-9]|1[0-9]|20)\\.png$');
const CAPABILITY_TEXTS = Object.freeze([
  ['export', '支持导出'], ['import', '支持导入'], ['images', '支持图片'], ['tree', '支持目录结构'], ['batch', '支持批量'],
]);

function markdownAdapter() {
  return typeof MorvekVditor !== 'undefined' && MorvekVditor && typeof MorvekVditor.placeholder === 'function'
    ? MorvekVditor : null;
}

function isPinnedGuideImageUrl(reference) {
  return PINNED_GUIDE_IMAGE.test(String(reference || '').trim());
}

function safeGuideImagePath(reference) {
  const text = String(reference === undefined || reference === null ? '' : reference).trim();
  if (isPinnedGuideImageUrl(text)) return text;
  // The Markdown engine hands references over percent-encoded ("a%22b.png", "%2e%2e"), so the
  // checks read the decoded form; a reference that does not decode is refused.
  let decoded;
  try {
    decoded = decodeURIComponent(text);
  } catch (_) {
    return '';
  }
  if (!decoded || /^[/\\]/.test(decoded)) return '';
  if (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(decoded)) return '';
  // eslint-disable-next-line no-control-regex
  if (/[<>"'&\u0000-\u001f\u007f]/.test(decoded)) return '';
  if (decoded.replace(/\\/g, '/').split('/').includes('..')) return '';
  return text;
}

function markdownToHtml(markdown, options = {}) {
  const opts = options || {};
  const adapter = markdownAdapter();
  if (!adapter) return `<p>${escapeHtml(markdown)}</p>`;
  return adapter.placeholder(markdown, {
    resolveImageSource: opts.resolveImageSource,
    allowImageSource: typeof opts.allowRemoteImage === 'function'
      ? opts.allowRemoteImage : (source) => Boolean(safeGuideImagePath(source)),
    imageAttribute: opts.remoteImageAttribute || opts.localImageAttribute || GUIDE_IMAGE_ATTRIBUTE,
    imageClass: 'guide-image',
    externalLinkAttribute: opts.externalLinkAttribute || 'data-external-link',
  });
}

function mountMarkdownPreviews(container) {
  const adapter = markdownAdapter();
  if (!adapter || typeof adapter.mountQueued !== 'function') return Promise.resolve();
  return adapter.mountQueued(container);
}

function bindRenderedMarkdownLinks(container) {
  const root = container || contentArea();
  if (!root) return;
  root.querySelectorAll('[data-external-link]').forEach((link) => {
    if (link.dataset.morvekExternalLinkBound) return;
    link.dataset.morvekExternalLinkBound = 'true';
    link.addEventListener('click', (event) => {
      event.preventDefault();
      openExternalAddress(link.getAttribute('href'));
    });
  });
}

function listOfTexts(value) {
  if (value === undefined || value === null || value === '') return [];
  return (Array.isArray(value) ? value : [value]).map((item) => String(item)).filter((item) => item.trim());
}

function renderRequirements(provider) {
  const requirements = (provider && provider.requirements) || {};
  const items = [
    ...listOfTexts(requirements.python).map((item) => `Python: ${item}`),
    ...listOfTexts(requirements.system).map((item) => `系统: ${item}`),
    ...listOfTexts(requirements.notes),
  ];
  if (items.length === 0) return '';
  return `<section class="requirements-card">
      <h4>运行依赖</h4>
      <p>这个平台插件声明了额外依赖。正式执行前请确认本机环境已满足；墨维克不会自动安装社区插件依赖。</p>
      <ul>${items.map((item) => `<li>${escapeHtml(item)}</li>`).join('')}</ul>
    </section>`;
}

function guideSectionHtml(provider) {
  return `<details class="provider-guide-section">
      <summary>${GUIDE_SECTION_TITLE}</summary>
      <div class="guide-content">${markdownToHtml(provider.guideMarkdown)}</div>
    </details>`;
}

function guideImageFailureAnswer(answer, error) {
  if (error) return { error: formatError(error), fallbackUrl: null };
  return { error: (answer && answer.error) || '教程图片读取失败', fallbackUrl: (answer && answer.fallbackUrl) || null };
}

// The Markdown engine writes references percent-encoded ("images/%E5%9B%BE.png"); the host
// looks up the file by its own name, so the reference is decoded where it is handed over.
async function readGuideImage(providerId, reference) {
  const read = bridgeMethod('readProviderGuideImage');
  if (!read) return { ok: false, ...guideImageFailureAnswer(null, new Error('教程图片读取失败')) };
  try {
    const answer = await read(providerId, decodeURIComponent(reference));
    if (answer && answer.success && answer.dataUrl) return { ok: true, dataUrl: answer.dataUrl };
    return { ok: false, ...guideImageFailureAnswer(answer) };
  } catch (error) {
    return { ok: false, ...guideImageFailureAnswer(null, error) };
  }
}

function guideImagePlaceholder(image, provider, reference, failure) {
  const alt = (image.getAttribute('alt') || '').trim();
  const placeholder = document.createElement('div');
  placeholder.className = 'guide-image-placeholder';
  placeholder.setAttribute('role', 'group');
  placeholder.title = failure.error;
  const title = document.createElement('strong');
  title.textContent = alt ? `${alt}暂时无法加载` : '教程截图暂时无法加载';
  const line = document.createElement('p');
  line.textContent = '请检查网络连接，教程文字与后续步骤仍可继续阅读。';
  const actions = document.createElement('div');
  actions.className = 'guide-image-actions';
  const retry = document.createElement('button');
  retry.type = 'button';
  retry.className = 'btn-secondary';
  retry.title = '重新加载这张图片';
  retry.textContent = '重新加载这张教程图片';
  retry.addEventListener('click', async () => {
    retry.disabled = true;
    const outcome = await readGuideImage(provider.id, reference);
    if (!outcome.ok) {
      placeholder.title = outcome.error;
      retry.disabled = false;
      return;
    }
    const restored = document.createElement('img');
    restored.className = 'guide-image';
    restored.alt = alt;
    restored.src = outcome.dataUrl;
    placeholder.replaceWith(restored);
  });
  actions.appendChild(retry);
  const origin = failure.fallbackUrl || reference;
  if (isPinnedGuideImageUrl(origin)) {
    const view = document.createElement('button');
    view.type = 'button';
    view.className = 'btn-text';
    view.textContent = '在 GitHub 查看原图';
    view.addEventListener('click', () => openExternalAddress(origin));
    actions.appendChild(view);
  }
  placeholder.append(title, line, actions);
  return placeholder;
}

// Images of one reference are fetched once; at most three references are asked for at a time.
function hydrateGuideImages(root, provider) {
  const container = root || contentArea();
  if (!container || !provider) return Promise.resolve();
  const images = Array.from(container.querySelectorAll(`img[${GUIDE_IMAGE_ATTRIBUTE}]`))
    .filter((image) => image.dataset.guideImageLoading !== 'true');
  for (const image of images) image.dataset.guideImageLoading = 'true';
  return loadMarkdownImages(images, {
    sourceOf: (image) => image.getAttribute(GUIDE_IMAGE_ATTRIBUTE) || '',
    read: (reference) => readGuideImage(provider.id, reference),
    shown: (image, dataUrl) => {
      delete image.dataset.guideImageLoading;
      image.src = dataUrl;
      image.removeAttribute(GUIDE_IMAGE_ATTRIBUTE);
    },
    failed: (image, failure, reference) => {
      delete image.dataset.guideImageLoading;
      image.replaceWith(guideImagePlaceholder(image, provider, reference, failure));
    },
    limit: GUIDE_IMAGE_LOADERS,
    bySource: true,
  });
}

function bindCollapsibleGuideImages(root, provider) {
  const container = root || contentArea();
  if (!container) return;
  container.querySelectorAll('details.provider-guide-section').forEach((section) => {
    if (section.dataset.guideImagesBound === 'true') return;
    section.dataset.guideImagesBound = 'true';
    section.addEventListener('toggle', () => {
      if (section.open) hydrateGuideImages(section, provider);
    });
    if (section.open) hydrateGuideImages(section, provider);
  });
}

function finishGuideMarkup(container, provider, { allImages = false } = {}) {
  return mountMarkdownPreviews(container).then(() => {
    if (allImages) hydrateGuideImages(container, provider);
    else bindCollapsibleGuideImages(container, provider);
    bindRenderedMarkdownLinks(container);
  }, (error) => writeDetailedLog('provider', 'error', `教程渲染失败：${formatError(error)}`));
}

function resolveGuideProvider(value) {
  if (value && typeof value === 'object') return value;
  return refreshProviderTools()[String(value || '')] || null;
}

function renderGuideProvider(value) {
  const provider = resolveGuideProvider(value);
  const area = contentArea();
  if (!provider || !area) return;
  const capabilities = provider.capabilities || {};
  const texts = [...listOfTexts(provider.tags),
    ...CAPABILITY_TEXTS.filter(([name]) => capabilities[name] === true).map(([, label]) => label)];
  const links = [];
  if (provider.homepage) links.push(`<button type="button" class="btn-secondary" data-open-url="${escapeHtml(provider.homepage)}">打开平台官网</button>`);
  if (provider.docs) links.push(`<button type="button" class="btn-secondary" data-open-url="${escapeHtml(provider.docs)}">查看官方文档</button>`);
  area.innerHTML = `
    <section class="guide-page">
      <article class="provider-overview-card">
        <div class="provider-overview-head">
          ${renderTrustBadge(provider)}
          <h3>${outsideNameHtml(provider.title, provider.name, provider.id)}</h3>
        </div>
        <p class="provider-overview-description">${escapeHtml(provider.description || '')}</p>
        ${texts.length ? `<div class="platform-tags">${texts.map((text) => `<span class="platform-tag">${escapeHtml(text)}</span>`).join('')}</div>` : ''}
        ${links.length ? `<div class="provider-actions-mini">${links.join('')}</div>` : ''}
      </article>
      ${renderRequirements(provider)}
      <article class="guide-content">${markdownToHtml(provider.guideMarkdown || EMPTY_GUIDE_MARKDOWN)}</article>
    </section>`;
  bindWorkbenchActions(area);
  finishGuideMarkup(area, provider, { allImages: true });
}

function appendProviderGuideSection(first, second) {
  const container = first instanceof Element ? first : contentArea();
  const provider = resolveGuideProvider(first instanceof Element ? second : first);
  if (!container || !provider || !provider.guideMarkdown) return;
  // The Feishu import page is several sections of its own and the guide follows all of them;
  // a template form keeps the guide in its form section.
  const page = provider.id === 'feishu-import' ? container.querySelector('.feishu-import-panel') : null;
  const target = page || container.querySelector('.form-section') || container;
  const holder = document.createElement('div');
  holder.innerHTML = guideSectionHtml(provider);
  const section = holder.firstElementChild;
  target.appendChild(section);
  finishGuideMarkup(section.parentElement, provider);
}
