#pragma once
// The rule a fetch consults before it follows a redirect: at most five hops, each under the
// same address policy as the first address.
#include <span>
#include <string>

#include "net/url_policy.h"

namespace morvek {

inline constexpr std::size_t max_redirects = 5;

class RedirectPolicy {
 public:
  RedirectPolicy(UrlPolicy policy, std::string message, RepositoryConfig repository)
      : policy_(policy), message_(std::move(message)), repository_(std::move(repository)) {}

  // `requested` holds every address requested so far, the first one and the current one
  // included. "重定向次数过多" once five redirects were followed; the rule's message when the
  // policy refuses `next`.
  Status check_redirect_hop(const ParsedUrl& next, std::span<const std::string> requested) const;

  UrlPolicy policy() const { return policy_; }
  const std::string& message() const { return message_; }
  const RepositoryConfig& repository() const { return repository_; }

 private:
  UrlPolicy policy_;
  std::string message_;
  RepositoryConfig repository_;
};

RedirectPolicy make_redirect_policy(UrlPolicy policy, std::string message,
                                    const RepositoryConfig& repository);

}  // namespace morvek
