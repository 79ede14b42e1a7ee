// The page's provider table and the manifest load. `TOOLS` is the table the shell's view switch
// reads by name; it is taken from the registry at load and refreshed before every lookup.
'use strict';

/* global MorvekProviders, MorvekProviderRuntime */

let TOOLS = typeof MorvekProviders !== 'undefined' && MorvekProviders ? MorvekProviders.tools() : {};

function providerRegistry() {
  return typeof MorvekProviders !== 'undefined' && MorvekProviders ? MorvekProviders : null;
}

function providerRuntime() {
  return typeof MorvekProviderRuntime !== 'undefined' && MorvekProviderRuntime ? MorvekProviderRuntime : null;
}

function refreshProviderTools() {
  const registry = providerRegistry();
  const table = registry && typeof registry.tools === 'function' ? registry.tools() : null;
  if (table && typeof table === 'object') TOOLS = table;
  return TOOLS;
}

function allProviders() {
  refreshProviderTools();
  const registry = providerRegistry();
  const providers = registry && typeof registry.all === 'function' ? registry.all() : null;
  return Array.isArray(providers) ? providers : Object.values(TOOLS);
}

function providersOfGroup(group) {
  refreshProviderTools();
  const registry = providerRegistry();
  return registry ? registry.list(group) : Object.values(TOOLS).filter((provider) => provider.group === group);
}

function pluginVersionSummary(providers) {
  const versions = new Map();
  for (const provider of providers) {
    if (!provider || !provider.pluginId) continue;
    versions.delete(provider.pluginId);
    versions.set(provider.pluginId, provider.pluginVersion || '未知');
  }
  if (versions.size === 0) return '无';
  return Array.from(versions, ([id, version]) => `${id} v${version}`).join('，');
}

async function loadProviderManifests() {
  const api = globalThis.electronAPI;
  const registry = providerRegistry();
  if (!api || typeof api.getProviderManifests !== 'function' || !registry ||
    typeof registry.replaceExternal !== 'function') return;
  const answer = await api.getProviderManifests();
  if (!answer || !answer.success) {
    writeLog(`加载社区平台插件失败：${(answer && answer.error) || '未知错误'}`, 'error');
    return;
  }
  const errors = Array.isArray(answer.errors) ? answer.errors : [];
  for (const error of errors) writeDetailedLog('provider', 'error', String(error));
  if (errors.length > 0) {
    writeLog(`有 ${errors.length} 个本地平台配置无效，已安全忽略。详情请查看详细日志。`, 'warn');
  }
  const providers = Array.isArray(answer.providers) ? answer.providers : [];
  registry.replaceExternal(providers);
  refreshProviderTools();
  writeDetailedLog('provider', 'info',
    `已加载 ${providers.length} 个外部 Provider。插件版本：${pluginVersionSummary(providers)}`);
}

function confirmProviderExecution(provider, action) {
  const runtime = providerRuntime();
  if (runtime && !runtime.shouldConfirmExecution(provider, action)) return Promise.resolve(true);
  const message = runtime ? runtime.executionConfirmMessage(provider)
    : `${provider ? isolatedName(provider.title, provider.name, provider.id, 'Provider') : 'Provider'} 将在本机执行脚本。`;
  return Promise.resolve(confirmUserAction(message, {
    title: '确认运行本地插件脚本',
    confirmLabel: '运行脚本',
    danger: true,
  })).then((answer) => answer === true);
}

function renderProviderSafetyNotice(provider) {
  const runtime = providerRuntime();
  if (!runtime || !runtime.shouldConfirmExecution(provider)) return '';
  return `<div class="info-box provider-safety-notice" role="note">` +
    `<strong>${escapeHtml(runtime.executionWarningTitle(provider))}</strong>` +
    `<p>这个平台插件来自${escapeHtml(runtime.sourceText(provider))}，执行动作时会在本机运行脚本。` +
    '请确认来源可信，不要运行陌生人提供的未知脚本。</p></div>';
}

function renderTrustBadge(provider) {
  const runtime = providerRuntime();
  const label = (runtime && runtime.providerTypeLabel(provider)) || 'Provider';
  const trustClass = (runtime && runtime.providerTrustClass(provider)) || 'community';
  return `<span class="trust-badge ${escapeHtml(trustClass)}">${escapeHtml(label)}</span>`;
}
