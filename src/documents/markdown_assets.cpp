#include <algorithm>
#include <optional>

#include "documents/data_url.h"
#include "documents/markdown_files.h"
#include "documents/plain_file.h"
#include "util/unicode_space.h"
#include "platform/file_info.h"
#include "security/path_rules.h"
#include "util/path_fold.h"
#include "util/text.h"

namespace morvek {
namespace {

constexpr std::string_view not_relative_text = "图片路径不是本地相对路径。";
constexpr std::string_view outside_text = "图片路径必须位于 Markdown 文件所在目录内。";
constexpr std::string_view missing_image_text = "图片文件不存在。";

// A colon catches drive letters and every URL scheme, two leading slashes a network path.
// Percent escapes are left alone: the page decodes them before it asks.
bool is_local_relative_text(std::string_view text) {
  return !text.empty() && text.find('\0') == std::string_view::npos &&
         text.find(':') == std::string_view::npos && !text.starts_with("//");
}

// `path` below `root`, both without links, as plain names; none when it is not below.
std::optional<std::filesystem::path> relative_below(const std::filesystem::path& root,
                                                    const std::filesystem::path& path) {
  const std::string& root_text = root.native();
  const std::string& text = path.native();
  const std::string prefix = root_text == "/" ? root_text : root_text + '/';
  if (!text.starts_with(prefix) || text.size() == prefix.size()) return std::nullopt;
  return std::filesystem::path(text.substr(prefix.size()));
}

}  // namespace

Result<std::string> read_markdown_asset(std::string_view markdown_path, std::string_view asset_path) {
  if (has_nul(markdown_path)) return fail("Markdown 文件不存在。");
  const std::filesystem::path document = absolutize_path(std::filesystem::path(markdown_path));
  MORVEK_CHECK(is_markdown_path(document));
  MORVEK_CHECK(platform::file_status(document, platform::LinkFollowing::follow));
  if (!is_plain_file(document)) return fail("Markdown 文件不存在。");
  const std::filesystem::path folder = document.parent_path();
  if (folder.empty() || folder == document) return fail("无法确定 Markdown 文件目录。");

  const std::string_view asset = trim_unicode_space(asset_path);
  if (!is_local_relative_text(asset)) return fail(std::string(not_relative_text));
  // Documents written on Windows separate names with "\"; here it is a separator too, as in
  // guide images. A text that begins with either names a path from the root, which the
  // containment test below refuses.
  std::string separated(asset);
  std::replace(separated.begin(), separated.end(), '\\', '/');
  const std::filesystem::path image = absolutize_path(folder / std::filesystem::path(separated));
  if (!path_is_within(folder, image)) return fail(std::string(outside_text));

  MORVEK_CHECK(platform::file_status(image, platform::LinkFollowing::follow));
  if (!is_plain_file(image)) return fail(std::string(missing_image_text));

  // Read through the final path below the folder's final path with links refused, so that a
  // folder swapped for a link after the test above cannot lead the read outside.
  const auto final_folder = platform::canonical_path(folder);
  if (!final_folder) return fail(final_folder.error());
  const auto final_image = platform::canonical_path(image);
  if (!final_image) return fail(final_image.error());
  const auto relative = relative_below(*final_folder, *final_image);
  if (!relative) return fail(std::string(outside_text));
  auto file = open_plain_file(*final_folder, *relative);
  if (!file) {
    switch (file.error().reason) {
      case PlainFileFailure::Reason::not_plain: return fail(std::string(missing_image_text));
      case PlainFileFailure::Reason::outside: return fail(std::string(outside_text));
      case PlainFileFailure::Reason::system: break;
    }
    return fail(std::move(file.error().text));
  }
  const auto too_large = [] { return fail("图片超过 4 MB，暂不加载。"); };
  if (file->size_bytes > max_markdown_image_bytes) return too_large();
  const std::string bytes = MORVEK_TRY(platform::read_to_end(file->handle));
  if (bytes.size() > max_markdown_image_bytes) return too_large();
  return make_data_url(mime_type_for_path(image), bytes);
}

}  // namespace morvek
