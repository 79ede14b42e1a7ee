#include "plugins/registry_download.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/guarded_transfer.h"
#include "net/redirect_policy.h"
#include "platform/large_buffer.h"
#include "plugins/download_staging.h"
#include "plugins/registry.h"

namespace morvek {
namespace {

// The body in one buffer, which the network thread appends to and a reader follows. The
// reader reads only what was appended before it last looked, without the lock; the buffer is
// reallocated (a body longer than announced, or none announced) only while the reader is not
// reading.
class FollowedBody {
 public:
  FollowedBody(std::uint64_t expected_bytes, DownloadStaging* staging) : staging_(staging) {
    reserve_large(body_, static_cast<std::size_t>(expected_bytes));
    reader_ = std::thread([this] { follow(); });
  }
  ~FollowedBody() { stop(); }
  FollowedBody(const FollowedBody&) = delete;
  FollowedBody& operator=(const FollowedBody&) = delete;

  void append(std::string_view chunk) {
    std::unique_lock lock(mutex_);
    if (body_.size() + chunk.size() > body_.capacity()) changed_.wait(lock, [&] { return !reading_; });
    body_.append(chunk);
    if (body_.size() >= wanted_) changed_.notify_all();
  }
  // Waits for the reader to see everything appended.
  DownloadedPackage finish() {
    stop();
    DownloadedPackage downloaded{std::move(body_), {}, std::move(stream_)};
    downloaded.sha256 = downloaded.stream.text_digest();
    return downloaded;
  }

 private:
  void follow() {
    std::unique_lock lock(mutex_);
    for (std::size_t seen = 0;;) {
      // Woken once a good piece is waiting rather than for every delivery of the network.
      wanted_ = seen + follow_bytes;
      changed_.wait(lock, [&] { return body_.size() >= wanted_ || ended_; });
      if (body_.size() == seen) return;
      const std::string_view text(body_.data(), body_.size());
      reading_ = true;
      lock.unlock();
      stream_.advance(text);
      if (staging_) staging_->advance(stream_, text);
      seen = text.size();
      lock.lock();
      reading_ = false;
      changed_.notify_all();
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    if (reader_.joinable()) reader_.join();
  }

  static constexpr std::size_t follow_bytes = 256 * 1024;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string body_;
  std::size_t wanted_ = 0;  // the size at which the reader wants to be woken
  bool reading_ = false;
  bool ended_ = false;
  PackageTextStream stream_;  // the reader's alone until it stopped, as is the staging
  DownloadStaging* staging_;
  std::thread reader_;
};

}  // namespace

Result<DownloadedPackage> download_plugin_package_hashed(const ParsedUrl& url, bool allow_local_http,
                                                         const PackageProgressSink& progress,
                                                         const PackageDownloadLimits& limits,
                                                         DownloadStaging* staging) {
  const UrlPolicy policy = allow_local_http ? UrlPolicy::HttpsOrLocalHttp : UrlPolicy::HttpsOnly;
  const TransferRequest request{
      .user_agent = std::string(plugin_manager_user_agent),
      .total_timeout = limits.timeout,
      .redirect_policy = make_redirect_policy(policy, "插件下载重定向到不安全地址", RepositoryConfig{}),
      .max_body_bytes = limits.max_bytes,
      .too_large_message = "插件下载超过大小限制",
      .connect_to = {},
  };
  std::optional<FollowedBody> body;
  std::uint64_t total_bytes = 0, received_bytes = 0;
  TransferHooks hooks;
  hooks.on_head = [](const ResponseHead& head) -> Status {
    if (head.status < 200 || head.status > 299) return fail(fmt::format("插件下载失败 HTTP {}", head.status));
    return {};
  };
  hooks.on_body_start = [&](const ResponseHead& head) {
    total_bytes = head.content_length.value_or(0);
    // The announced length already passed the limit, so this reserves at most the limit.
    body.emplace(total_bytes, staging);
    if (progress) progress({.received_bytes = 0, .total_bytes = total_bytes});
  };
  hooks.on_chunk = [&](std::string_view chunk) -> Status {
    body->append(chunk);
    received_bytes += chunk.size();
    if (progress) progress({.received_bytes = received_bytes, .total_bytes = total_bytes});
    return {};
  };
  if (auto done = run_guarded_transfer(url, request, hooks); !done) return fail(std::move(done.error().message));
  if (!body) body.emplace(0, staging);
  return body->finish();
}

Result<std::string> download_plugin_package(const ParsedUrl& url, bool allow_local_http,
                                            const PackageProgressSink& progress,
                                            const PackageDownloadLimits& limits) {
  auto downloaded = MORVEK_TRY(download_plugin_package_hashed(url, allow_local_http, progress, limits));
  return std::move(downloaded.bytes);
}

}  // namespace morvek
