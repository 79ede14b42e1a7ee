/*
 * Collects a remote body in memory by supplying the guarded transfer with hooks that check the
 * status and append each chunk. The address is parsed and checked first, and a failure at any
 * stage discards what was collected and leaves only the message.
 */
#include "net/fetch.h"

#include <fmt/format.h>

#include "net/guarded_transfer.h"

namespace morvek {

Result<std::string> fetch_remote_bytes(std::string_view url, std::string_view user_agent,
                                       std::uint64_t max_bytes, UrlPolicy policy,
                                       const RepositoryConfig& repository,
                                       const std::vector<std::string>& connect_to) {
  const ParsedUrl parsed = MORVEK_TRY(parse_url(url));
  // Checked here as well as in the transfer, so that a bad first address gets its own text rather
  // than the redirect one.
  if (!url_allowed_by_policy(policy, parsed, repository)) return fail("远程内容地址不安全");

  const TransferRequest request{
      .user_agent = std::string(user_agent),
      .total_timeout = remote_fetch_timeout,
      .redirect_policy = make_redirect_policy(policy, "远程内容重定向到不安全地址", repository),
      .max_body_bytes = max_bytes,
      .too_large_message = "远程内容超过大小限制",
      .connect_to = connect_to,
  };
  std::string body;
  TransferHooks hooks;
  hooks.on_head = [](const ResponseHead& head) -> Status {
    // Runs before the declared length is compared with the limit, so an oversized error page is
    // reported by its status.
    if (head.status < 200 || head.status > 299)
      return fail(fmt::format("GitHub 返回 HTTP {}", head.status));
    return {};
  };
  hooks.on_body_start = [&body](const ResponseHead& head) {
    // The transfer has already refused lengths above the limit, so this reservation cannot exceed
    // max_bytes.
    if (head.content_length) body.reserve(*head.content_length);
  };
  hooks.on_chunk = [&body](std::string_view chunk) -> Status {
    body.append(chunk);
    return {};
  };
  // The hooks hold a reference to the local body, which works because the transfer blocks until
  // its last callback has run.
  if (auto done = run_guarded_transfer(parsed, request, hooks); !done)
    return fail(std::move(done.error().message));
  return body;
}

}  // namespace morvek
