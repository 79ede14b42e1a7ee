#pragma once
// One GET under an address policy, with redirects followed by hand so that every hop is
// tested before it is requested, one deadline over all hops, and a body limit tested against
// the declared length and again while the body streams. Every fetch of the program builds
// on this loop and supplies its own limits, texts and handling of the head and the body.
// The call blocks its thread until the transfer ends; run it on a thread meant for blocking
// work.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/redirect_policy.h"
#include "net/url.h"
#include "util/result.h"

namespace morvek {

// The final response, after the last redirect.
struct ResponseHead {
  int status = 0;
  std::string final_url;
  std::optional<std::uint64_t> content_length;  // none when not declared, or chunked
  std::optional<std::string> content_type;      // the header's value as received
};

struct TransferRequest {
  std::string user_agent;
  std::chrono::milliseconds total_timeout{0};  // from the first connection to the last byte
  // Receiving (next to) nothing for this long ends the transfer as a time-out; zero: never.
  std::chrono::seconds stall_timeout{0};
  RedirectPolicy redirect_policy;              // also tested against the first address
  std::uint64_t max_body_bytes = 0;            // a body of exactly this size is accepted
  std::string too_large_message;
  // libcurl connect-to entries ("HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"). Only test hosts
  // set them, to serve addresses that allow no explicit port from a local server; the
  // address requested, and so the certificate name checked, stays the one the policy passed.
  std::vector<std::string> connect_to = {};
};

// Each hook is optional. A hook's error ends the transfer with that text.
struct TransferHooks {
  // The final head, before the declared length is tested: status and header checks.
  std::function<Status(const ResponseHead&)> on_head;
  // After the declared length passed, before the first byte of the body.
  std::function<void(const ResponseHead&)> on_body_start;
  // Each piece of the body once it passed the limit.
  std::function<Status(std::string_view)> on_chunk;
};

struct TransferError {
  enum class Kind {
    refused,    // the redirect rule, the limit or a hook stopped it; `message` is their text
    transport,  // connection, TLS, time-out or read failure; `message` is the client's
  };
  Kind kind = Kind::transport;
  std::string message;
};

std::expected<ResponseHead, TransferError> run_guarded_transfer(const ParsedUrl& url,
                                                                const TransferRequest& request,
                                                                const TransferHooks& hooks);

}  // namespace morvek
