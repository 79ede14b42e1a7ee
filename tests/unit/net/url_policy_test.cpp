/*
 * Tests the rules that decide which addresses may be fetched, without any network. The addresses
 * are first parsed by parse_url(), so the rules judge the normalised form: lower-case host,
 * default port dropped, dot segments folded. A repository configuration is passed into each
 * decision that depends on one, and the tests vary it to show that nothing is fixed in the rules.
 * The last tests put a policy together with the redirect limit, as a transfer does for each hop.
 */
#include "net/url_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "net/redirect_policy.h"

namespace morvek {
namespace {

// The site address has no trailing slash while the raw one does; the rules have to cope with both
// forms and still compare whole path segments.
RepositoryConfig test_repository() {
  RepositoryConfig repository;
  repository.owner = "vostrelin";
  repository.name = "morvek";
  repository.web_url = "https://github.com/vostrelin/morvek";
  repository.raw_base_url = "https://raw.githubusercontent.com/vostrelin/morvek/";
  repository.api_base_url = "https://api.github.com/repos/vostrelin/morvek";
  repository.guide_image_commit = "5b7e0c2d9a41f3e86c1d0b4a7f92e3c58d6a1b07";
  return repository;
}

// These three constants are initialised in the order written, and raw_image is built from the two
// before it, so they must stay in this order.
const std::string commit = test_repository().guide_image_commit;
const std::string images = "/plugins/feishu/providers/feishu-import/images/";
const std::string raw_image = "https://raw.githubusercontent.com/vostrelin/morvek/" + commit + images;

// The address is kept as text and parsed inside the loop, so a row that does not parse is reported
// under its own trace.
struct PolicyCase {
  UrlPolicy policy;
  std::string url;
  bool allowed;
};

TEST(UrlAllowedByPolicy, DecidesEachPolicyByItsOwnRule) {
  const PolicyCase cases[] = {
      {UrlPolicy::HttpsOnly, "https://example.com/registry.json", true},
      {UrlPolicy::HttpsOnly, "http://127.0.0.1/registry.json", false},
      {UrlPolicy::HttpsOnly, "ftp://example.com/x", false},
      {UrlPolicy::HttpsOrLocalHttp, "https://example.com/x", true},
      {UrlPolicy::HttpsOrLocalHttp, "http://127.0.0.1/registry.json", true},
      {UrlPolicy::HttpsOrLocalHttp, "http://localhost:8080/x", true},
      {UrlPolicy::HttpsOrLocalHttp, "http://LOCALHOST/x", true},
      {UrlPolicy::HttpsOrLocalHttp, "http://[::1]/x", false},
      {UrlPolicy::HttpsOrLocalHttp, "http://127.0.0.2/x", false},
      {UrlPolicy::HttpsOrLocalHttp, "http://localhost.example.com/x", false},
      {UrlPolicy::HttpsOrLocalHttp, "http://example.com/x", false},
      {UrlPolicy::RepositoryDocument, "https://raw.githubusercontent.com/vostrelin/morvek/main/a.md?x=1", true},
      {UrlPolicy::RepositoryDocument, "https://github.com/vostrelin/morvek/blob/main/a.md", true},
      {UrlPolicy::RepositoryDocument, "https://RAW.githubusercontent.com:443/vostrelin/morvek/a", true},
      {UrlPolicy::RepositoryDocument, "https://raw.githubusercontent.com/vostrelin/morvek2/a.md", false},
      {UrlPolicy::RepositoryDocument, "https://raw.githubusercontent.com/vostrelin/morvek", false},
      {UrlPolicy::RepositoryDocument, "http://raw.githubusercontent.com/vostrelin/morvek/a.md", false},
      {UrlPolicy::RepositoryDocument, "https://raw.githubusercontent.com/vostrelin/morvek/../other/a", false},
      {UrlPolicy::RepositoryDocument, "https://raw.githubusercontent.com/vostrelin/morvek/%2e%2e/x/a", false},
      {UrlPolicy::RepositoryDocument, "https://api.github.com/vostrelin/morvek/a", false},
      {UrlPolicy::RepositoryDocument, "https://raw.githubusercontent.com.example.com/vostrelin/morvek/a", false},
      {UrlPolicy::RepositoryDocsImage, "https://raw.githubusercontent.com/vostrelin/morvek/main/docs/guide/A.PNG", true},
      {UrlPolicy::RepositoryDocsImage, "https://raw.githubusercontent.com/vostrelin/morvek/main/docs/b.jpeg?v=2", true},
      {UrlPolicy::RepositoryDocsImage, "https://raw.githubusercontent.com/vostrelin/morvek/main/docs/a.webp", true},
      {UrlPolicy::RepositoryDocsImage, "https://raw.githubusercontent.com/vostrelin/morvek/main/docs/a.svg", false},
      {UrlPolicy::RepositoryDocsImage, "https://raw.githubusercontent.com/vostrelin/morvek/main/docs/png", false},
      {UrlPolicy::RepositoryDocsImage, "https://raw.githubusercontent.com/vostrelin/morvek/main/docs/.png", false},
      {UrlPolicy::RepositoryDocsImage, "https://raw.githubusercontent.com/vostrelin/morvek/main/docs.png", false},
      {UrlPolicy::RepositoryDocsImage, "https://raw.githubusercontent.com/vostrelin/morvek/dev/docs/a.png", false},
      {UrlPolicy::RepositoryDocsImage, "https://github.com/vostrelin/morvek/main/docs/a.png", false},
      {UrlPolicy::PinnedGuideImage, raw_image + "3.png", true},
      {UrlPolicy::PinnedGuideImage, raw_image + "3.png?v=1", false},
      {UrlPolicy::PinnedGuideImage, "https://github.com/vostrelin/morvek/blob/" + commit + images + "3.png", true},
  };
  const RepositoryConfig repository = test_repository();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = parse_url(c.url);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url_allowed_by_policy(c.policy, *url, repository), c.allowed);
  }
}

// The port is part of the match, as 8443 appears in both configured addresses. The last two checks
// cross the configurations over: each address is refused under the configuration of the other.
TEST(UrlAllowedByPolicy, TakesTheRepositoryFromTheConfigurationGiven) {
  RepositoryConfig local = test_repository();
  local.web_url = "https://localhost:8443/vostrelin/morvek";
  local.raw_base_url = "https://127.0.0.1:8443/vostrelin/morvek/";
  const auto on_test_host = parse_url("https://127.0.0.1:8443/vostrelin/morvek/a.md").value();
  const auto on_github = parse_url("https://raw.githubusercontent.com/vostrelin/morvek/a.md").value();
  EXPECT_TRUE(url_allowed_by_policy(UrlPolicy::RepositoryDocument, on_test_host, local));
  EXPECT_FALSE(url_allowed_by_policy(UrlPolicy::RepositoryDocument, on_github, local));
  EXPECT_FALSE(url_allowed_by_policy(UrlPolicy::RepositoryDocument, on_test_host, test_repository()));
}

// A query or fragment is refused even when empty, which is possible because the parser keeps
// "3.png?" apart from "3.png". Port 443 passes since it is dropped as the HTTPS default, while
// 8443 stays and fails. The site needs blob/ or raw/ before the commit, and the raw host must not
// have it. The row of forty letters has the length of a commit but not its value. The encoded
// %2e%2e climbs out of images and so misses the folder.
TEST(IsPinnedGuideImageUrl, AcceptsOnlyTheExactImmutableLocation) {
  const std::string site = "https://github.com/vostrelin/morvek/";
  const std::pair<std::string, bool> cases[] = {
      {raw_image + "3.png", true},
      {raw_image + "20.png", true},
      {"https://raw.githubusercontent.com:443/vostrelin/morvek/" + commit + images + "3.png", true},
      {site + "blob/" + commit + images + "1.png", true},
      {site + "raw/" + commit + images + "1.png", true},
      {raw_image + "3.png?v=1", false},
      {raw_image + "3.png?", false},
      {raw_image + "3.png#top", false},
      {raw_image + "3.png#", false},
      {"https://raw.githubusercontent.com:8443/vostrelin/morvek/" + commit + images + "3.png", false},
      {"https://me@raw.githubusercontent.com/vostrelin/morvek/" + commit + images + "3.png", false},
      {"https://me:pw@raw.githubusercontent.com/vostrelin/morvek/" + commit + images + "3.png", false},
      {"https://raw.githubusercontent.com/vostrelin/morvek/" + std::string(40, 'a') + images + "3.png", false},
      {raw_image + "21.png", false},
      {raw_image + "sub/3.png", false},
      {raw_image + "../images/3.png", true},  // folds back to the same place
      {raw_image + "%2e%2e/3.png", false},
      {"http://raw.githubusercontent.com/vostrelin/morvek/" + commit + images + "3.png", false},
      {site + commit + images + "3.png", false},
      {"https://raw.githubusercontent.com/vostrelin/morvek/blob/" + commit + images + "3.png", false},
      {"https://example.com/vostrelin/morvek/" + commit + images + "3.png", false},
  };
  const RepositoryConfig repository = test_repository();
  for (const auto& [text, allowed] : cases) {
    SCOPED_TRACE(text);
    const auto url = parse_url(text);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(is_pinned_guide_image_url("feishu-import", *url, repository), allowed);
  }
  const auto url = parse_url(raw_image + "3.png").value();
  // The provider name has to agree with the provider folder in the path, so an address that is
  // valid for feishu-import fails for another name or an empty one.
  EXPECT_FALSE(is_pinned_guide_image_url("feishu-export", url, repository));
  EXPECT_FALSE(is_pinned_guide_image_url("", url, repository));
}

// The name has to be the plain decimal form. Forms that a lenient number parser would take, such
// as 01, +1 or a leading space, are refused, as is 1.PNG: here the extension is case-sensitive,
// unlike in the documentation image rule.
TEST(IsNumberedPngName, AcceptsOneToTwentyWrittenPlainly) {
  for (const char* name : {"1.png", "9.png", "10.png", "20.png"}) EXPECT_TRUE(is_numbered_png_name(name)) << name;
  for (const char* name : {"0.png", "21.png", "01.png", "+1.png", "1.PNG", ".png", "a.png", "100.png",
                           "1.png.png", "1", "-1.png", " 1.png"})
    EXPECT_FALSE(is_numbered_png_name(name)) << name;
}

TEST(RedirectPolicy, FollowsFiveHopsAndRefusesTheSixth) {
  const RedirectPolicy rule =
      make_redirect_policy(UrlPolicy::HttpsOnly, "远程内容重定向到不安全地址", test_repository());
  const auto next = parse_url("https://example.com/next").value();
  // The list holds the addresses already requested, the starting one included. At hop 1 it has one
  // entry and at hop 5 it has five, which still passes; with six entries the next hop is refused.
  std::vector<std::string> requested = {"https://example.com/0"};
  for (int hop = 1; hop <= 5; ++hop) {
    EXPECT_TRUE(rule.check_redirect_hop(next, requested)) << hop;
    requested.push_back("https://example.com/" + std::to_string(hop));
  }
  EXPECT_EQ(rule.check_redirect_hop(next, requested).error(), "重定向次数过多");
}

// The policy's refusal carries the text given when the rule was made, so each caller can speak of
// its own download. The text for too many hops is the same whatever was given.
TEST(RedirectPolicy, RefusesAHopOutsideThePolicyWithItsMessage) {
  const RedirectPolicy rule =
      make_redirect_policy(UrlPolicy::HttpsOnly, "插件下载重定向到不安全地址", test_repository());
  const std::vector<std::string> requested = {"https://example.com/0"};
  const auto plain = parse_url("http://example.com/x").value();
  EXPECT_EQ(rule.check_redirect_hop(plain, requested).error(), "插件下载重定向到不安全地址");
  // The hop count is tested first.
  const std::vector<std::string> six(6, "https://example.com/");
  EXPECT_EQ(rule.check_redirect_hop(plain, six).error(), "重定向次数过多");
}

}  // namespace
}  // namespace morvek
