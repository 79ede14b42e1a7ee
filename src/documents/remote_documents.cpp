#include "documents/remote_documents.h"

#include "documents/data_url.h"
#include "util/unicode_space.h"
#include "net/fetch.h"
#include "net/url.h"
#include "net/url_policy.h"
#include "util/text.h"

namespace morvek {

Result<std::string> fetch_remote_text(std::string_view url, const RepositoryConfig& repository,
                                      const std::vector<std::string>& connect_to) {
  const auto parsed = parse_url(url);
  if (!parsed || !is_repo_doc_url(*parsed, repository))
    return fail("只允许读取墨维克 GitHub 仓库中的公告和教程文档");
  const std::string body = MORVEK_TRY(fetch_remote_bytes(
      url, remote_text_user_agent, max_remote_text_bytes, UrlPolicy::RepositoryDocument, repository,
      connect_to));
  return lossy_utf8(body);
}

Result<std::string> fetch_remote_image(std::string_view url, const RepositoryConfig& repository,
                                       const std::vector<std::string>& connect_to) {
  const std::string_view address = trim_unicode_space(url);
  const auto parsed = parse_url(address);
  if (!parsed || !is_repo_docs_image_url(*parsed, repository))
    return fail("只允许读取墨维克 GitHub 仓库 docs 目录中的图片");
  // The type comes from the address, not from the response: the address rule already admits
  // only picture extensions, and a server's header cannot turn the answer into anything else.
  const std::string_view mime_type = mime_type_for_path(std::string_view(parsed->path));
  const std::string body = MORVEK_TRY(fetch_remote_bytes(
      address, remote_image_user_agent, max_remote_image_bytes, UrlPolicy::RepositoryDocsImage,
      repository, connect_to));
  return make_data_url(mime_type, body);
}

}  // namespace morvek
