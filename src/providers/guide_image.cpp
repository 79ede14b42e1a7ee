/*
 * Answers a request for a guide image with a data URL. The trimmed reference is first classed as
 * remote or local, then the provider's folder is found, through the shared index or by a fresh
 * load, and one of two readers produces the bytes. The remote reader needs a declaration in the
 * provider's own definition and a pinned address before it downloads; the local one keeps to the
 * provider's folder and a size limit. Failures travel in the answer beside the fallback address,
 * which does not depend on the read.
 */
#include "providers/guide_image.h"

#include <algorithm>
#include <array>

#include "net/url.h"
#include "net/url_policy.h"
#include "platform/file_info.h"
#include "providers/definition_file.h"
#include "providers/guide_asset.h"
#include "providers/provider_loading.h"
#include "providers/provider_script.h"
#include "security/base64.h"
#include "security/checked_file.h"
#include "security/path_rules.h"
#include "util/path_fold.h"
#include "util/unicode_space.h"

namespace morvek {
namespace {

std::string data_url(std::string_view mime, std::string_view bytes) {
  return "data:" + std::string(mime) + ";base64," + encode_base64(bytes);
}

// Only web addresses, and others written with an authority ("scheme://host"), name a host:
// a drive path such as C:/images/1.png is a local path, which the URL parser would otherwise
// read as the scheme "c" with the host "images".
bool names_a_host(std::string_view reference, const ParsedUrl& url) {
  if (url.host.empty()) return false;
  if (url.scheme == "http" || url.scheme == "https") return true;
  return reference.substr(reference.find(':') + 1).starts_with("//");
}

// The type comes from the extension alone; the contents are not examined.
std::optional<std::string_view> local_image_mime(const std::filesystem::path& path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> types = {{
      {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"webp", "image/webp"}}};
  for (const auto& [extension, mime] : types)
    if (has_extension_ignore_case(path, extension)) return mime;
  return std::nullopt;
}

// False for a path with a root, and for a text whose part before the first ":" could be a URL
// scheme or a drive.
bool is_relative_reference(std::string_view text) {
  if (text.empty() || text.front() == '/' || text.front() == '\\') return false;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return true;
  const std::string_view before = text.substr(0, colon);
  // "C:1.png" is refused because "C" could be a scheme, while "a/b:1.png" passes because a scheme
  // cannot contain "/".
  const bool scheme_like = !before.empty() && std::all_of(before.begin(), before.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
  });
  return !scheme_like;
}

Result<std::string> read_local_image(const std::filesystem::path& provider_dir, std::string_view reference) {
  if (!is_relative_reference(reference)) return fail("教程图片路径必须是 Provider 内的相对路径");
  const std::filesystem::path path = absolutize_path(provider_dir / with_forward_slashes(reference));
  if (!path_is_within(provider_dir, path)) return fail("教程图片路径不能超出 Provider 目录");
  const auto mime = local_image_mime(path);
  if (!mime) return fail("不支持的教程图片格式");
  // This look follows links and serves to give separate messages for a missing file, a non-file
  // and an oversized one. The bytes come from the handle opened below.
  const auto status = platform::file_status(path, platform::LinkFollowing::follow);
  if (!status) return fail("教程图片不存在");
  if (status->kind != platform::FileKind::regular) return fail("教程图片必须是文件");
  if (status->size_bytes > max_local_guide_image_bytes) return fail("教程图片大小超过限制");
  // Read through the descriptor of a check that refuses links, so nothing swapped in after
  // the test above is served.
  auto file = open_checked_file(provider_dir, path, "教程图片");
  if (!file) return fail(std::move(file.error()));
  auto bytes = platform::read_to_end(file->handle);
  if (!bytes) return fail(std::move(bytes.error()));
  // The file may have grown since its size was read, so the limit is applied to the bytes actually
  // held.
  if (bytes->size() > max_local_guide_image_bytes) return fail("教程图片大小超过限制");
  return data_url(*mime, *bytes);
}

// Everything that can be refused locally is tested before the network is used: the declaration
// must exist and be valid, then the address must be pinned.
Result<std::string> read_remote_image(const std::filesystem::path& provider_dir, const std::string& provider_id,
                                      std::string_view reference, const ParsedUrl& url,
                                      const GuideImageClient& client) {
  const std::filesystem::path provider_json = provider_dir / "provider.json";
  const Json definition = MORVEK_TRY(read_provider_definition(provider_dir, provider_json));
  // Points into definition, which must therefore outlive it. A definition that is no object, or
  // has no guideAssets, leaves it null and ends in the missing-declaration error.
  const Json* declared = nullptr;
  if (definition.is_object()) {
    if (const auto assets = definition.find("guideAssets"); assets != definition.end()) {
      if (!assets->is_object()) return fail("guideAssets 必须是对象");
      // The key is the trimmed reference as the guide wrote it, not the URL's normalised text, so
      // the declaration must use the same spelling.
      if (const auto found = assets->find(std::string(reference)); found != assets->end()) declared = &*found;
    }
  }
  if (!declared) return fail("教程远程图片缺少完整性声明");
  const GuideAsset asset = MORVEK_TRY(validate_guide_asset(*declared));
  if (!is_pinned_guide_image_url(provider_id, url, client.repository))
    return fail("教程图片地址不在允许的不可变仓库范围");
  if (asset.mime != "image/png" || asset.bytes < 1 || asset.bytes > max_remote_guide_image_bytes ||
      asset.sha256.size() != 64)
    return fail("教程图片完整性声明无效");
  const std::string bytes = MORVEK_TRY(download_guide_image(provider_id, url, asset, client));
  return data_url(asset.mime, bytes);
}

Result<std::string> find_and_read_image(AppState& state, const PluginManager& manager,
                                        const GuideImageClient& client, const std::string& provider_id,
                                        std::string_view reference, const std::optional<ParsedUrl>& remote) {
  // Trimming only serves the test for blank ids; the lookups use the id as given.
  if (trim_unicode_space(provider_id).empty()) return fail("Provider ID 不能为空");
  std::optional<std::filesystem::path> provider_dir = find_provider_dir(state, provider_id);
  if (!provider_dir) {
    // Also before the page has asked for the manifests: the index is then still empty.
    ProviderLoadResult loaded = load_provider_manifests(state, manager, client.repository);
    // The folder is copied out before the next line moves the map into the shared index. The index
    // is replaced even when this id is not found.
    if (const auto found = loaded.dirs.find(provider_id); found != loaded.dirs.end()) provider_dir = found->second;
    replace_provider_index(state, std::move(loaded.dirs));
  }
  if (!provider_dir) return fail("没有找到这个 Provider 的教程目录");
  // A remote image needs a known provider too, as its declaration lies in that provider's folder.
  if (remote) return read_remote_image(*provider_dir, provider_id, reference, *remote, client);
  return read_local_image(*provider_dir, reference);
}

}  // namespace

GuideImageAnswer read_provider_guide_image(AppState& state, const PluginManager& manager,
                                           const GuideImageClient& client, const std::string& provider_id,
                                           const std::string& relative_path) {
  // A view into relative_path, valid for the whole call since the caller holds the string.
  const std::string_view reference = trim_unicode_space(relative_path);
  std::optional<ParsedUrl> remote;
  // A reference that does not parse or names no host goes to the local reader, which refuses what
  // still looks like a scheme.
  if (auto url = parse_url(reference); url && names_a_host(reference, *url)) remote = std::move(*url);
  std::optional<std::string> fallback_url;
  // Decided before the read and apart from it, so a pinned image whose declaration is missing or
  // whose download fails still gets its link.
  if (remote && is_pinned_guide_image_url(provider_id, *remote, client.repository)) fallback_url = remote->text;
  return {find_and_read_image(state, manager, client, provider_id, reference, remote), std::move(fallback_url)};
}

}  // namespace morvek
