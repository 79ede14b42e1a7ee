/*
 * Decides from an already parsed address whether a policy lets it be fetched. The general entry
 * picks one test by the policy, and the repository tests compare the address with hosts and a path
 * prefix derived from the configuration. They rely on the form parse_url gives, with scheme and
 * host in lower case and dot segments removed: a plain prefix comparison would otherwise accept a
 * path that climbs out again. No state is kept between calls.
 */
#include "net/url_policy.h"

#include <algorithm>
#include <array>
#include <string>

#include "util/text.h"

namespace morvek {
namespace {

struct RepositoryHosts {
  std::string site;
  std::string raw;
  std::string path_prefix;  // /{owner}/{name}/
};

// The hosts come from the configured addresses; an address that does not parse matches
// nothing.
RepositoryHosts repository_hosts(const RepositoryConfig& repository) {
  const auto host_of = [](const std::string& address) -> std::string {
    const auto url = parse_url(address);
    return url ? url->host : std::string{};
  };
  // The closing slash ends the prefix on a whole segment: for owner a and name b, /a/b/x matches
  // and /a/bc/x does not.
  return {host_of(repository.web_url), host_of(repository.raw_base_url),
          "/" + repository.owner + "/" + repository.name + "/"};
}

// An empty `host` stands for a configured address that did not parse, and must not match a URL
// whose own host is empty.
bool is_https_on(const ParsedUrl& url, const std::string& host) {
  return url.scheme == "https" && !host.empty() && url.host == host;
}

}  // namespace

bool url_allowed_by_policy(UrlPolicy policy, const ParsedUrl& url,
                           const RepositoryConfig& repository) {
  switch (policy) {
    case UrlPolicy::HttpsOnly:
      return url.scheme == "https";
    case UrlPolicy::HttpsOrLocalHttp:
      return url.scheme == "https" ||
             (url.scheme == "http" && (url.host == "127.0.0.1" || url.host == "localhost"));
    case UrlPolicy::RepositoryDocument:
      return is_repo_doc_url(url, repository);
    case UrlPolicy::RepositoryDocsImage:
      return is_repo_docs_image_url(url, repository);
    case UrlPolicy::PinnedGuideImage:
      return is_pinned_guide_image_url("feishu-import", url, repository);
  }
  // Reached only by a value outside the enumerators, which is refused.
  return false;
}

bool is_repo_doc_url(const ParsedUrl& url, const RepositoryConfig& repository) {
  const RepositoryHosts hosts = repository_hosts(repository);
  return (is_https_on(url, hosts.site) || is_https_on(url, hosts.raw)) &&
         url.path.starts_with(hosts.path_prefix);
}

bool is_repo_docs_image_url(const ParsedUrl& url, const RepositoryConfig& repository) {
  const RepositoryHosts hosts = repository_hosts(repository);
  if (!is_https_on(url, hosts.raw) || !url.path.starts_with(hosts.path_prefix + "main/docs/"))
    return false;
  // The prefix matched above, so the path holds a slash and rfind finds one.
  const std::string_view name = std::string_view(url.path).substr(url.path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  // A leading dot alone makes no extension: ".png" is refused, while "a.b.PNG" gives "PNG" and
  // passes once lower-cased.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return false;
  const std::string lower = ascii_lower(extension);
  constexpr std::array<std::string_view, 5> image_extensions = {"png", "jpg", "jpeg", "gif", "webp"};
  return std::find(image_extensions.begin(), image_extensions.end(), lower) != image_extensions.end();
}

bool is_pinned_guide_image_url(std::string_view provider_id, const ParsedUrl& url,
                               const RepositoryConfig& repository) {
  // With an empty commit the prefix below would name no commit, so nothing would be pinned.
  if (provider_id != "feishu-import" || repository.guide_image_commit.empty()) return false;
  // A written :443 passes because parsing drops the default port. A bare `?` or `#` is refused,
  // since an empty query or fragment still counts as present.
  if (url.scheme != "https" || !url.user.empty() || url.password || url.port || url.query ||
      url.fragment)
    return false;
  const RepositoryHosts hosts = repository_hosts(repository);
  const std::string images = repository.guide_image_commit + "/plugins/feishu/providers/feishu-import/images/";
  std::string_view rest;
  // The site has the commit behind blob/ or raw/, the raw host directly behind the repository.
  // Each branch leaves in `rest` what follows the images folder.
  if (!hosts.site.empty() && url.host == hosts.site) {
    const std::string blob = hosts.path_prefix + "blob/" + images;
    const std::string raw = hosts.path_prefix + "raw/" + images;
    if (url.path.starts_with(blob))
      rest = std::string_view(url.path).substr(blob.size());
    else if (url.path.starts_with(raw))
      rest = std::string_view(url.path).substr(raw.size());
    else
      return false;
  } else if (!hosts.raw.empty() && url.host == hosts.raw) {
    const std::string direct = hosts.path_prefix + images;
    if (!url.path.starts_with(direct)) return false;
    rest = std::string_view(url.path).substr(direct.size());
  } else {
    return false;
  }
  // This also keeps subfolders out, as a slash in `rest` is not a digit.
  return is_numbered_png_name(rest);
}

bool is_numbered_png_name(std::string_view name) {
  if (!name.ends_with(".png")) return false;
  const std::string_view stem = name.substr(0, name.size() - 4);
  if (stem.empty() || stem.size() > 2 || stem.front() == '0') return false;
  if (!std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  // One or two digits are left here, so the conversion can neither throw nor overflow; "21.png"
  // gets this far and fails on the range.
  const int value = std::stoi(std::string(stem));
  return value >= 1 && value <= 20;
}

}  // namespace morvek
