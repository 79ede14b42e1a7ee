#pragma once
// Downloading a plugin package named by a registry entry: the guarded fetch's redirect rule,
// address policy and certificate handling, with the package's own size limit, a deadline over
// the whole request and a report after every piece of the body.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "net/url.h"
#include "plugins/package.h"
#include "plugins/package_text.h"
#include "util/result.h"

namespace morvek {

inline constexpr std::chrono::seconds package_download_timeout{30};

struct PackageDownloadProgress {
  std::uint64_t received_bytes = 0;
  std::uint64_t total_bytes = 0;  // the announced length, 0 when none was announced
};

using PackageProgressSink = std::function<void(const PackageDownloadProgress&)>;

struct PackageDownloadLimits {
  std::chrono::milliseconds timeout = package_download_timeout;  // connecting to the last byte
  std::uint64_t max_bytes = max_package_bytes;                  // a body of exactly this is accepted
};

// The whole body in memory. `url` must already have passed the address policy; redirects are
// held to the same policy. Errors: "插件下载重定向到不安全地址", "重定向次数过多",
// "插件下载失败 HTTP {status}", "插件下载超过大小限制", or the HTTP client's own text.
// `progress` hears of 0 bytes once the head passed its checks, then of every piece.
Result<std::string> download_plugin_package(const ParsedUrl& url, bool allow_local_http,
                                            const PackageProgressSink& progress,
                                            const PackageDownloadLimits& limits = {});

struct DownloadedPackage {
  std::string bytes;
  std::string sha256;  // lower-case hexadecimal, hashed while the body arrived
  PackageTextStream stream;  // what was checked of the package while it arrived
};

class DownloadStaging;

// The body is read by a second thread as it arrives, for its digest and the checks of the
// package that can be made before it is whole, so that the network thread only copies. That
// thread also writes the package's files into `staging`, when given, as they arrive whole.
Result<DownloadedPackage> download_plugin_package_hashed(const ParsedUrl& url, bool allow_local_http,
                                                         const PackageProgressSink& progress,
                                                         const PackageDownloadLimits& limits = {},
                                                         DownloadStaging* staging = nullptr);

}  // namespace morvek
