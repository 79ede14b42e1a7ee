// The page's registry of provider manifests. Every provider screen, the navigation and the
// task centre read providers from here; the registry completes a manifest with the page's
// defaults, so that a manifest that leaves a key out still yields a whole provider object.
(function (scope) {
  'use strict';

  const providers = new Map();

  function isPlainObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function present(value) {
    return value !== undefined && value !== null && value !== '';
  }

  function normalize(manifest) {
    if (!isPlainObject(manifest) || !present(manifest.id)) throw new Error('Provider must include an id');
    const id = String(manifest.id);
    const hasSourceKind = present(manifest.sourceKind);
    const type = present(manifest.type) ? manifest.type : (present(manifest.guide) ? 'hybrid' : 'automation');
    const isImport = Boolean(manifest.isImport) || manifest.group === 'import';
    let group = manifest.group;
    if (!present(group)) group = type === 'guide' ? 'guide' : (isImport ? 'import' : 'export');
    const capabilities = {
      login: false,
      scanToc: !hasSourceKind,
      export: !(isImport || type === 'guide'),
      import: isImport,
      guide: type === 'guide' || type === 'hybrid',
      stop: true,
      report: true,
      retryFailures: false,
      ...(isPlainObject(manifest.capabilities) ? manifest.capabilities : {}),
    };
    const provider = {
      ...manifest,
      id,
      type,
      isImport,
      group,
      trustLevel: present(manifest.trustLevel) ? manifest.trustLevel : (hasSourceKind ? 'community' : 'official'),
      requirements: isPlainObject(manifest.requirements) ? manifest.requirements : {},
      toc: isPlainObject(manifest.toc) ? manifest.toc : {},
      templateId: present(manifest.templateId) ? manifest.templateId : `template-${id}`,
      capabilities: Object.freeze(capabilities),
      retryFailures: isPlainObject(manifest.retryFailures) ? manifest.retryFailures : {},
      defaults: Object.freeze({ output: '', ...(isPlainObject(manifest.defaults) ? manifest.defaults : {}) }),
    };
    return Object.freeze(provider);
  }

  function register(manifest) {
    const provider = normalize(manifest);
    providers.set(provider.id, provider);
    return provider;
  }

  function registerMany(list) {
    for (const item of Array.isArray(list) ? list : []) register(item);
    return all();
  }

  function replaceExternal(list) {
    providers.clear();
    return registerMany(list);
  }

  function get(id) {
    return providers.get(String(id)) || null;
  }

  function all() {
    return Array.from(providers.values());
  }

  function list(group) {
    return all().filter((provider) => provider.group === group);
  }

  function tools() {
    const table = {};
    for (const [id, provider] of providers) table[id] = provider;
    return table;
  }

  scope.MorvekProviders = Object.freeze({
    defaultId: '',
    register,
    registerMany,
    replaceExternal,
    get,
    all,
    list,
    tools,
  });
})(typeof window !== 'undefined' ? window : globalThis);
