// Which plugins of the catalogue count as updatable. One rule for the plugin centre, the
// platform cards and the update check, so that their counts never disagree.
(function (scope) {
  'use strict';

  function trimmedId(value) {
    return typeof value === 'string' ? value.trim() : '';
  }

  function isPluginUpdateAvailable(plugin) {
    if (!plugin || typeof plugin !== 'object') return false;
    if (plugin.updateAvailable !== true) return false;
    if (plugin.compatibility && plugin.compatibility.compatible === false) return false;
    return trimmedId(plugin.id) !== '';
  }

  // A plugin listed in both channels appears twice; the first record is the one the catalogue
  // matched with the installed plugin.
  function availablePluginUpdates(plugins) {
    const seen = new Set();
    const updates = [];
    for (const plugin of Array.isArray(plugins) ? plugins : []) {
      if (!isPluginUpdateAvailable(plugin)) continue;
      const id = trimmedId(plugin.id);
      if (seen.has(id)) continue;
      seen.add(id);
      updates.push(plugin);
    }
    return updates;
  }

  function platformPluginIds(group) {
    const providers = group && Array.isArray(group.providers) ? group.providers : [];
    const ids = [];
    for (const provider of providers) {
      const id = trimmedId(provider && provider.pluginId);
      if (id && !ids.includes(id)) ids.push(id);
    }
    return ids;
  }

  function platformUpdateCandidates(group, plugins) {
    const ids = platformPluginIds(group);
    if (ids.length === 0) return [];
    return availablePluginUpdates(plugins).filter((plugin) => ids.includes(trimmedId(plugin.id)));
  }

  scope.MorvekPluginUpdates = Object.freeze({
    isPluginUpdateAvailable,
    availablePluginUpdates,
    platformPluginIds,
    platformUpdateCandidates,
  });
})(globalThis);
