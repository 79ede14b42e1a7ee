// The platform centre: providers grouped by platform, one card a platform, one page a platform
// with one card a provider; and what every provider page gets around its form (the switcher
// between a platform's providers, the action buttons' hierarchy, the running task's values).
'use strict';

/* global MorvekTaskHistory */

const PLATFORM_ORDER = Object.freeze([
  'feishu', 'yuque', 'youdao', 'aliyun-thoughts', 'onenote', 'wiz', 'zsxq', 'yinxiang', 'ima', 'notion',
]);

const BUILTIN_PLATFORM_TEXTS = Object.freeze({
  feishu: { name: '飞书', description: '支持 Wiki 知识库导出、Markdown 导入、图片补全和权限检测。', tags: ['导出', '导入'] },
  yuque: { name: '语雀', description: '支持知识库导出和 Markdown 批量导入，适合本地备份和平台迁移。', tags: ['导出', '导入'] },
  youdao: { name: '有道云笔记', description: '支持有道云笔记目录读取、批量导出和图片保存。', tags: ['导出'] },
  'aliyun-thoughts': { name: '阿里云 Thoughts', description: '优先走接口导出正文，失败时回退浏览器渲染，保留目录和图片。', tags: ['导出'] },
  onenote: { name: 'OneNote', description: '读取 Windows 本地 OneNote，导出为 Markdown 并保留笔记本、分区和页面层级。', tags: ['导出'] },
  wiz: { name: '为知笔记', description: '支持网页版为知笔记导出，保留目录结构和图片资源。', tags: ['导出'] },
  zsxq: { name: '知识星球', description: '支持 Group 帖子按数量导出，也支持专栏目录按章节导出。', tags: ['导出'] },
  yinxiang: { name: '印象笔记', description: '支持印象笔记导出和 Markdown 导入。', tags: ['导出', '导入'] },
  ima: { name: 'ima 知识库', description: '支持 ima 知识库导出和本地文件导入。', tags: ['导出', '导入'] },
  notion: { name: 'Notion', description: 'Notion 官方已支持 Markdown 导出，墨维克提供迁移教程和注意事项。', tags: ['教程'] },
});

const PROVIDER_GROUP_RANK = Object.freeze({ export: 1, import: 2, guide: 3 });
const PLATFORM_COLLATOR = new Intl.Collator('zh-Hans-CN');
const CAPABILITY_TAGS = Object.freeze(['导出', '导入', '教程']);
const RUNNING_TASK_VALUES_RESTORED = '已恢复正在运行任务的目标参数。';

function platformKeyOf(provider) {
  return String((provider && (provider.platform || provider.id)) || '');
}

function providerSortTitle(provider) {
  return String(provider.title || provider.id || '');
}

function platformGroups() {
  const groups = new Map();
  for (const provider of allProviders()) {
    const key = platformKeyOf(provider);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(provider);
  }
  const list = Array.from(groups, ([key, providers]) => {
    const builtin = Object.prototype.hasOwnProperty.call(BUILTIN_PLATFORM_TEXTS, key) ? BUILTIN_PLATFORM_TEXTS[key] : null;
    const first = providers[0] || {};
    const sorted = providers.slice().sort((a, b) =>
      ((PROVIDER_GROUP_RANK[a.group] || 9) - (PROVIDER_GROUP_RANK[b.group] || 9)) ||
      PLATFORM_COLLATOR.compare(providerSortTitle(a), providerSortTitle(b)));
    return {
      key,
      name: outsideName(builtin && builtin.name, first.name, first.title, key),
      description: (builtin && builtin.description) || first.description || '',
      tags: builtin ? builtin.tags.slice() : [],
      providers: sorted,
    };
  });
  const rank = (key) => {
    const at = PLATFORM_ORDER.indexOf(key);
    return at < 0 ? PLATFORM_ORDER.length : at;
  };
  return list.sort((a, b) => (rank(a.key) - rank(b.key)) ||
    (rank(a.key) === PLATFORM_ORDER.length ? PLATFORM_COLLATOR.compare(a.name, b.name) : 0));
}

function findPlatformGroup(key) {
  return platformGroups().find((group) => group.key === String(key)) || null;
}

function providerPlatformSiblings(provider) {
  const group = findPlatformGroup(platformKeyOf(provider));
  return group ? group.providers : [provider];
}

function isGuideKind(provider) {
  return provider.type === 'guide' || provider.group === 'guide';
}

function isImportProvider(provider) {
  return Boolean(provider.isImport) || provider.group === 'import';
}

function capabilityOn(provider, name) {
  return Boolean(provider && provider.capabilities && provider.capabilities[name] === true);
}

function providerActionLabel(provider) {
  if (isGuideKind(provider)) return '查看教程';
  if (isImportProvider(provider)) return '导入 Markdown';
  if (capabilityOn(provider, 'export')) return '导出为 Markdown';
  return outsideName(provider.navLabel, provider.title, provider.id);
}

function providerActionTone(provider) {
  if (isImportProvider(provider)) return 'import';
  if (isGuideKind(provider)) return 'guide';
  return 'export';
}

function providerFeatureTags(provider) {
  const tags = [];
  if (capabilityOn(provider, 'export')) tags.push('导出');
  if (capabilityOn(provider, 'import') || provider.isImport) tags.push('导入');
  if (provider.type === 'guide' || capabilityOn(provider, 'guide')) tags.push('教程');
  return tags;
}

function platformCapabilityTags(group) {
  const tags = [];
  const add = (tag) => {
    if (!tags.includes(tag)) tags.push(tag);
  };
  for (const provider of group.providers) providerFeatureTags(provider).forEach(add);
  for (const tag of group.tags || []) if (CAPABILITY_TAGS.includes(tag)) add(tag);
  return tags;
}

function platformMark(name) {
  const text = String(name || '').trim();
  if (!text) return '?';
  if (/^[A-Za-z]/.test(text)) return text.slice(0, 2).toUpperCase();
  return Array.from(text)[0];
}

function tagListHtml(tags, className = 'platform-tags') {
  if (!tags || tags.length === 0) return '';
  return `<div class="${className}">${tags.map((tag) => `<span class="platform-tag">${escapeHtml(tag)}</span>`).join('')}</div>`;
}

function platformUpdatePieces(group) {
  const updates = platformPluginUpdateCandidates(group);
  if (!Array.isArray(updates) || updates.length === 0) return { badge: '', action: '' };
  return { badge: platformUpdateBadgeHtml(updates) || '', action: platformUpdateActionHtml(group, updates) || '' };
}

function platformCardHtml(group) {
  const updates = platformUpdatePieces(group);
  return `
    <article class="platform-card" data-platform-card="${escapeHtml(group.key)}">
      <div class="platform-card-head">
        <span class="platform-mark" aria-hidden="true">${escapeHtml(platformMark(group.name))}</span>
        <div class="platform-card-title">
          <h4>${outsideNameHtml(group.name, group.key)}</h4>
          <span class="platform-count">${group.providers.length} 个操作</span>
        </div>
        ${updates.badge}
      </div>
      <p class="platform-description">${escapeHtml(group.description || '进入后选择具体操作。')}</p>
      ${tagListHtml(platformCapabilityTags(group))}
      <div class="platform-card-actions">
        ${updates.action}
        <button type="button" class="btn-primary platform-open" data-platform-key="${escapeHtml(group.key)}">查看操作<span aria-hidden="true"> →</span></button>
      </div>
    </article>`;
}

function renderPlatformCenterPage() {
  setTaskHistoryVisible(false);
  setToolHeading('平台中心', '选择平台后，再选择导出、导入或查看教程。');
  const area = contentArea();
  if (!area) return;
  const groups = platformGroups();
  area.innerHTML = `
    <section class="view-panel platform-center">
      <header class="view-panel-header">
        <div class="view-panel-copy">
          <p class="view-kicker">${groups.length} 个平台已经就绪</p>
          <h3>你想从哪个平台开始？</h3>
          <p>进入平台后再选择导出、导入或教程，不同平台只展示自己真正支持的操作。</p>
        </div>
        <button type="button" class="btn-secondary" data-switch-view="task-center">最近任务</button>
      </header>
      <div class="platform-grid">
        ${groups.map(platformCardHtml).join('')}
        <article class="platform-card platform-discovery-card">
          <p class="card-eyebrow">持续扩展</p>
          <h4>还没有你需要的平台？</h4>
          <p class="platform-description">更多平台能力会持续由社区插件提供。可在插件中心搜索稳定或带有“实验性”标记的平台。</p>
          <div class="platform-card-actions">
            <button type="button" class="btn-secondary" data-switch-view="plugin-center">去插件中心找更多平台</button>
          </div>
        </article>
      </div>
    </section>`;
  bindWorkbenchActions(area);
}

function providerActionCardHtml(provider) {
  const tone = providerActionTone(provider);
  const buttonClass = tone === 'export' ? 'btn-primary' : 'btn-secondary';
  return `
    <article class="provider-action-card tone-${tone}">
      <p class="card-eyebrow">${outsideNameHtml(providerActionLabel(provider))}</p>
      <h4>${outsideNameHtml(provider.title, provider.name, provider.id)}</h4>
      <p class="provider-action-description">${escapeHtml(provider.description || '')}</p>
      ${tagListHtml(providerFeatureTags(provider))}
      <div class="provider-action-footer">
        <button type="button" class="${buttonClass}" data-open-provider="${escapeHtml(provider.id)}">开始</button>
      </div>
    </article>`;
}

function renderPlatformDetailPage(key) {
  const group = findPlatformGroup(key);
  if (!group) {
    writeLog(`未找到平台：${key}`, 'error');
    switchTool('platform-center');
    return;
  }
  setTaskHistoryVisible(false);
  setToolHeading(outsideName(group.name, group.key), group.description || '选择这个平台支持的动作。');
  const area = contentArea();
  if (!area) return;
  area.innerHTML = `
    <section class="platform-detail">
      <div class="platform-detail-nav">
        <button type="button" class="btn-text platform-back" data-switch-view="platform-center"><span aria-hidden="true">← </span>返回平台中心</button>
      </div>
      <header class="platform-detail-hero">
        <span class="platform-mark platform-mark-large" aria-hidden="true">${escapeHtml(platformMark(group.name))}</span>
        <div class="platform-detail-copy">
          <p class="view-kicker">平台</p>
          <h3>${outsideNameHtml(group.name, group.key)}</h3>
          <p>${escapeHtml(group.description || '选择这个平台支持的动作。')}</p>
          ${tagListHtml(platformCapabilityTags(group))}
        </div>
        <button type="button" class="btn-secondary" data-switch-view="task-center">查看历史任务</button>
      </header>
      <div class="provider-action-grid">
        ${group.providers.map(providerActionCardHtml).join('')}
      </div>
    </section>`;
  bindWorkbenchActions(area);
}

function shownProviderTool() {
  const id = currentTool;
  const table = refreshProviderTools();
  return id && Object.prototype.hasOwnProperty.call(table, id) ? table[id] : null;
}

function renderProviderModeSwitcher(providerArgument) {
  const provider = providerArgument && providerArgument.id ? providerArgument : shownProviderTool();
  const area = contentArea();
  if (!provider || !area) return;
  const group = findPlatformGroup(platformKeyOf(provider));
  if (!group || group.providers.length <= 1) return;
  area.querySelectorAll(':scope > .provider-mode-switcher').forEach((element) => element.remove());
  const section = document.createElement('section');
  section.className = 'provider-mode-switcher';
  section.setAttribute('aria-label', '当前平台操作');
  section.innerHTML = `
    <div class="provider-mode-copy">
      <span class="provider-kicker">当前平台操作</span>
      <strong>${outsideNameHtml(group.name, group.key)}</strong>
    </div>
    <div class="provider-mode-buttons">
      ${group.providers.map((sibling) => {
    const active = sibling.id === provider.id;
    return `<button type="button" class="provider-mode-button${active ? ' active' : ''}" data-open-provider="${escapeHtml(sibling.id)}"` +
      `${active ? ' aria-current="page"' : ''}>${outsideNameHtml(providerActionLabel(sibling))}</button>`;
  }).join('')}
    </div>`;
  area.prepend(section);
  bindWorkbenchActions(section);
}

const MAIN_ACTION_LABELS = Object.freeze([/^(开始|批量)(导出|导入)/, /^(导出|导入)全部/, /^(开始处理|执行导出|执行导入)$/]);

function normalizeActionHierarchy(root) {
  const scopeElement = root instanceof Element ? root : contentArea();
  if (!scopeElement) return;
  scopeElement.querySelectorAll('.action-section button.btn-primary').forEach((button) => {
    const label = (button.textContent || '').trim();
    if (MAIN_ACTION_LABELS.some((pattern) => pattern.test(label))) return;
    button.classList.remove('btn-primary');
    button.classList.add('btn-secondary');
  });
}

// `--output=D:/x` or `--output D:/x`; a following option means the value is missing.
function taskArgValue(args, option) {
  const list = Array.isArray(args) ? args.map((item) => String(item)) : [];
  const prefix = `${option}=`;
  for (let index = 0; index < list.length; index += 1) {
    const item = list[index];
    if (item.startsWith(prefix)) return item.slice(prefix.length).trim();
    if (item === option) {
      const next = index + 1 < list.length ? list[index + 1].trim() : '';
      return next.startsWith('--') ? '' : next;
    }
  }
  return '';
}

function runningTaskForProvider(provider) {
  const live = (task) => task && task.providerId === provider.id &&
    (task.status === 'running' || task.status === 'stopping') && Array.isArray(task.args) && task.args.length > 0;
  const active = activeHistoryTask;
  if (live(active)) return active;
  const state = mainPythonProcessState;
  const history = typeof MorvekTaskHistory !== 'undefined' ? MorvekTaskHistory : null;
  if (state && state.taskId && history && typeof history.findTask === 'function') {
    const task = history.findTask(state.taskId);
    if (live(task)) return task;
  }
  return null;
}

function fillEmptyInput(input, value) {
  if (!input || !value || String(input.value || '').trim() !== '') return false;
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  return true;
}

function restoreActiveTaskFormValues(provider) {
  if (!provider || currentTool !== provider.id) return;
  const task = runningTaskForProvider(provider);
  if (!task) return;
  let filled = false;
  if (Array.isArray(provider.fields) && provider.fields.length > 0) {
    for (const field of provider.fields) {
      if (!field || !field.arg || field.type === 'notice' || field.type === 'checkbox') continue;
      const input = document.getElementById(`${provider.id}-field-${field.name}`) ||
        Array.from(document.querySelectorAll('#content-area [data-history-key]'))
          .find((element) => element.getAttribute('data-history-key') === field.name) ||
        document.getElementById(`${provider.id}-${field.name}`);
      if (fillEmptyInput(input, taskArgValue(task.args, field.arg))) filled = true;
    }
  } else {
    if (!provider.noUrl && provider.urlParam &&
      fillEmptyInput(document.getElementById(`${provider.id}-url`), taskArgValue(task.args, provider.urlParam))) filled = true;
    if (provider.outputParam &&
      fillEmptyInput(document.getElementById(`${provider.id}-output`), taskArgValue(task.args, provider.outputParam))) filled = true;
  }
  if (filled) writeLog(RUNNING_TASK_VALUES_RESTORED, 'info');
}
