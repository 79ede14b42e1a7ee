#pragma once
// Fetching one remote document or image into memory under an address policy.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/url_policy.h"
#include "util/result.h"

namespace morvek {

inline constexpr std::chrono::seconds remote_fetch_timeout{12};

// The whole body, or: the URL parser's text; "远程内容地址不安全"; "重定向次数过多";
// "远程内容重定向到不安全地址"; "GitHub 返回 HTTP {status}"; "远程内容超过大小限制"; the HTTP
// client's text for connection, TLS, time-out and read failures. Blocks until done.
// `connect_to` holds libcurl connect-to entries, set only by test hosts (see TransferRequest).
Result<std::string> fetch_remote_bytes(std::string_view url, std::string_view user_agent,
                                       std::uint64_t max_bytes, UrlPolicy policy,
                                       const RepositoryConfig& repository,
                                       const std::vector<std::string>& connect_to = {});

}  // namespace morvek
