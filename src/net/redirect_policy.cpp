/*
 * Tests one redirect hop, first against the hop count and then against the stored address policy.
 */
#include "net/redirect_policy.h"

namespace morvek {

Status RedirectPolicy::check_redirect_hop(const ParsedUrl& next,
                                          std::span<const std::string> requested) const {
  // The first address counts too: five entries let a fifth redirect through, six refuse.
  if (requested.size() > max_redirects) return fail("重定向次数过多");
  if (!url_allowed_by_policy(policy_, next, repository_)) return fail(message_);
  return {};
}

RedirectPolicy make_redirect_policy(UrlPolicy policy, std::string message,
                                    const RepositoryConfig& repository) {
  return RedirectPolicy(policy, std::move(message), repository);
}

}  // namespace morvek
