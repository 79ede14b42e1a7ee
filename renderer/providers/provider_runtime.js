// Trust labels of providers and the rule of when running a provider's script needs the user's
// consent. Every provider screen asks here before a script runs.
(function (scope) {
  'use strict';

  const TRUST_LABELS = Object.freeze({
    official: '官方', community: '社区', local: '本地', experimental: '实验', guide: '教程',
  });
  const TYPE_LABELS = Object.freeze({ automation: '自动化', guide: '教程', hybrid: '混合' });
  const STATUS_LABELS = Object.freeze({ stable: '稳定', beta: '测试', experimental: '实验' });
  const SOURCE_TEXTS = Object.freeze({
    plugin: '插件中心（签名已验证）',
    user: '本地用户目录',
    bundled: '应用内置 Provider',
  });

  function labelOf(table, value) {
    if (value === undefined || value === null || value === '') return '';
    const key = String(value);
    return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : key;
  }

  function trustLevelOf(provider) {
    return (provider && provider.trustLevel) || 'community';
  }

  function providerTypeLabel(provider) {
    const item = provider || {};
    return [
      labelOf(TRUST_LABELS, item.trustLevel),
      labelOf(TYPE_LABELS, item.type),
      labelOf(STATUS_LABELS, item.status),
    ].filter(Boolean).join(' · ');
  }

  function providerTrustClass(provider) {
    const trust = trustLevelOf(provider);
    if (trust === 'official') return 'official';
    if (trust === 'local') return 'local';
    if (trust === 'experimental' || (provider && provider.status === 'experimental')) return 'experimental';
    return 'community';
  }

  function hasExecutableScript(provider, action) {
    const item = provider || {};
    if (action) return Boolean(action.script || item.script);
    const actions = Array.isArray(item.actions) ? item.actions : [];
    return Boolean(item.script) || actions.some((entry) => Boolean(entry && entry.script));
  }

  function shouldConfirmExecution(provider, action) {
    if (!hasExecutableScript(provider, action)) return false;
    if (provider && provider.sourceKind === 'user') return true;
    return trustLevelOf(provider) !== 'official';
  }

  function sourceText(provider) {
    const kind = provider && provider.sourceKind;
    return Object.prototype.hasOwnProperty.call(SOURCE_TEXTS, kind) ? SOURCE_TEXTS[kind] : 'Provider 配置';
  }

  function executionWarningTitle(provider) {
    const item = provider || {};
    return item.trustLevel === 'local' || item.sourceKind === 'user' ? '本地 Provider 执行提醒' : '社区 Provider 执行提醒';
  }

  function executionConfirmMessage(provider) {
    const item = provider || {};
    // A manifest's title is outside input: cleaned, cut and isolated.
    const name = isolatedName(item.title, item.name, item.id, 'Provider');
    return `${name} 将在本机执行脚本。\n\n请确认这个 Provider 来源可信，并且你了解它会访问本地文件或目标平台。是否继续？`;
  }

  scope.MorvekProviderRuntime = Object.freeze({
    providerTypeLabel,
    providerTrustClass,
    hasExecutableScript,
    shouldConfirmExecution,
    sourceText,
    executionWarningTitle,
    executionConfirmMessage,
  });
})(typeof window !== 'undefined' ? window : globalThis);
