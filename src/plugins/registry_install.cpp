/*
 * Turns a plugin id into an installed plugin by way of the channel's registry. A fresh, validated
 * document yields the entry, the entry yields the package address and the expected digest, and the
 * download fills memory and the staging folder side by side. Only when the digests agree do the
 * bytes, the entry, the checked stream and the staging go on to the store's install together.
 */
#include "plugins/registry_install.h"

#include <algorithm>

#include "net/url.h"
#include "net/url_policy.h"
#include "plugins/download_staging.h"
#include "plugins/install.h"
#include "plugins/registry_download.h"
#include "util/json_fields.h"
#include "util/text.h"

namespace morvek {
namespace {

// The result points into `document` and is valid only while that lives unchanged; null means no
// entry has this id.
const Json* find_entry(const Json& document, std::string_view plugin_id) {
  const auto plugins = document.find("plugins");
  if (plugins == document.end() || !plugins->is_array()) return nullptr;
  for (const Json& entry : *plugins) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    if (id != entry.end() && id->is_string() && id->get_ref<const std::string&>() == plugin_id) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string_view registry_install_channel(const std::optional<std::string>& requested) {
  return requested && *requested == experimental_channel ? experimental_channel : stable_channel;
}

Result<Json> install_plugin_from_registry(AppState& state, const PluginManager& manager, std::string_view plugin_id,
                                          std::string_view channel, const RegistrySource& source,
                                          const PackageProgressSink& progress,
                                          const PackageDownloadLimits& limits) {
  // Always afresh: the install gets what the publisher lists now, not what was cached.
  const Json document = MORVEK_TRY(fetch_plugin_registry(state, manager, channel, true, source));
  const Json* found = find_entry(document, plugin_id);
  if (!found) return fail("插件注册表中没有 " + std::string(plugin_id));
  const Json entry = *found;

  const auto package_url = entry.find("packageUrl");
  if (package_url == entry.end() || !package_url->is_string()) return fail("插件下载地址缺失");
  const ParsedUrl url = MORVEK_TRY(parse_url(package_url->get_ref<const std::string&>()));
  // Read once, so that the address check here and the redirect rule of the download go by the same
  // answer.
  const bool local_http = plugin_local_http_allowed();
  const UrlPolicy policy = local_http ? UrlPolicy::HttpsOrLocalHttp : UrlPolicy::HttpsOnly;
  if (!url_allowed_by_policy(policy, url, RepositoryConfig{})) return fail("插件只允许通过 HTTPS 下载");

  DownloadStaging staging(manager);
  DownloadedPackage package = MORVEK_TRY(download_plugin_package_hashed(url, local_http, progress, limits, &staging));
  const std::string expected_digest = string_member(entry, "sha256");
  // The registry may write the digest in capitals while the computed one is lower-case, hence the
  // comparison without case.
  if (!equals_ignoring_ascii_case(package.sha256, expected_digest)) return fail("插件下载文件的 SHA-256 与注册表不一致");

  return install_plugin_package(manager, std::move(package.bytes), Json{{"registryEntry", entry}}, &package.stream,
                                &staging);
}

}  // namespace morvek
