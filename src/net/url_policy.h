#pragma once
// Which addresses the host may fetch. Every first address and every redirect hop of a fetch
// is tested against one of these policies.
#include <string_view>

#include "net/repository.h"
#include "net/url.h"

namespace morvek {

enum class UrlPolicy {
  HttpsOnly,         // any https address
  HttpsOrLocalHttp,  // https, or http to the hosts 127.0.0.1 and localhost
  RepositoryDocument,
  RepositoryDocsImage,
  PinnedGuideImage,  // the guide images of the provider feishu-import
};

bool url_allowed_by_policy(UrlPolicy policy, const ParsedUrl& url,
                           const RepositoryConfig& repository);

// https on the repository's site or raw host, with a path below /{owner}/{name}/.
bool is_repo_doc_url(const ParsedUrl& url, const RepositoryConfig& repository);

// https on the raw host, below /{owner}/{name}/main/docs/, with an image extension.
bool is_repo_docs_image_url(const ParsedUrl& url, const RepositoryConfig& repository);

// A numbered PNG in the provider's images folder at the repository's `guide_image_commit`, with no
// credentials, port, query or fragment. Only `feishu-import` has pinned images.
bool is_pinned_guide_image_url(std::string_view provider_id, const ParsedUrl& url,
                               const RepositoryConfig& repository);

// 1.png to 20.png, without sign or leading zero.
bool is_numbered_png_name(std::string_view name);

}  // namespace morvek
