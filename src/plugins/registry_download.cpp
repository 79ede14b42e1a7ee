#include "plugins/registry_download.h"

#include <fmt/format.h>

#include "net/guarded_transfer.h"
#include "net/redirect_policy.h"
#include "plugins/registry.h"
#include "security/sha256.h"
#include "util/large_buffer.h"

namespace morvek {

Result<DownloadedPackage> download_plugin_package_hashed(const ParsedUrl& url, bool allow_local_http,
                                                         const PackageProgressSink& progress,
                                                         const PackageDownloadLimits& limits) {
  const UrlPolicy policy = allow_local_http ? UrlPolicy::HttpsOrLocalHttp : UrlPolicy::HttpsOnly;
  const TransferRequest request{
      .user_agent = std::string(plugin_manager_user_agent),
      .total_timeout = limits.timeout,
      .redirect_policy = make_redirect_policy(policy, "插件下载重定向到不安全地址", RepositoryConfig{}),
      .max_body_bytes = limits.max_bytes,
      .too_large_message = "插件下载超过大小限制",
      .connect_to = {},
  };
  std::string body;
  Sha256 hash;
  std::uint64_t total_bytes = 0;
  TransferHooks hooks;
  hooks.on_head = [](const ResponseHead& head) -> Status {
    if (head.status < 200 || head.status > 299) return fail(fmt::format("插件下载失败 HTTP {}", head.status));
    return {};
  };
  hooks.on_body_start = [&](const ResponseHead& head) {
    total_bytes = head.content_length.value_or(0);
    // The announced length already passed the limit, so this reserves at most the limit.
    reserve_large(body, static_cast<std::size_t>(total_bytes));
    if (progress) progress({.received_bytes = 0, .total_bytes = total_bytes});
  };
  hooks.on_chunk = [&](std::string_view chunk) -> Status {
    body.append(chunk);
    hash.update(chunk);
    if (progress) progress({.received_bytes = body.size(), .total_bytes = total_bytes});
    return {};
  };
  if (auto done = run_guarded_transfer(url, request, hooks); !done) return fail(std::move(done.error().message));
  return DownloadedPackage{std::move(body), hash.hex_digest()};
}

Result<std::string> download_plugin_package(const ParsedUrl& url, bool allow_local_http,
                                            const PackageProgressSink& progress,
                                            const PackageDownloadLimits& limits) {
  auto downloaded = MORVEK_TRY(download_plugin_package_hashed(url, allow_local_http, progress, limits));
  return std::move(downloaded.bytes);
}

}  // namespace morvek
