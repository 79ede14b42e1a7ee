// Addresses from outside (registry entries, guide images, links in documents, redirects)
// through the parser and every policy that judges them.
#include <array>
#include <string>

#include "app_state/app_config.h"
#include "documents/external_links.h"
#include "fuzz_input.h"
#include "net/redirect_policy.h"
#include "net/url.h"
#include "net/url_policy.h"

using namespace morvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  static const RepositoryConfig repository = default_app_config().repository;
  (void)is_openable_external_link(text);
  const auto url = parse_url(text);
  if (!url) return 0;
  // The normalised text names the same address: read again, it stays as it is.
  const auto again = parse_url(url->text);
  fuzz::require(again.has_value(), "a normalised address parses again");
  fuzz::require(again->text == url->text, "normalising is idempotent");
  fuzz::require(again->host == url->host && again->scheme == url->scheme, "host and scheme survive normalising");
  constexpr std::array policies = {UrlPolicy::HttpsOnly, UrlPolicy::HttpsOrLocalHttp, UrlPolicy::RepositoryDocument,
                                   UrlPolicy::RepositoryDocsImage, UrlPolicy::PinnedGuideImage};
  const std::array<std::string, 2> requested = {"https://example.com/a", url->text};
  for (const UrlPolicy policy : policies) {
    const bool allowed = url_allowed_by_policy(policy, *url, repository);
    fuzz::require(allowed == url_allowed_by_policy(policy, *again, repository), "a policy judges the normalised text alike");
    (void)make_redirect_policy(policy, "refused", repository).check_redirect_hop(*url, requested);
  }
  (void)is_pinned_guide_image_url("feishu-import", *url, repository);
  return 0;
}
