/*
 * Turns the page's loosely typed options into the shell's dialog options, with one builder each
 * for opening a file, saving one and picking a folder. The builders share small readers for title,
 * default path and filters that fall back instead of failing, so malformed options still give a
 * dialog. Saving also splits its default path into a start folder and a proposed name, for which
 * it asks the file system whether the path is a folder.
 */
#include "commands/dialogs.h"

#include "platform/file_info.h"
#include "util/json_fields.h"

namespace morvek {
namespace {

std::string title_or(const Json& options, std::string_view fallback) {
  return json_string_field(options, {"title"}).value_or(std::string(fallback));
}

// The first of the two spellings that holds a string wins, even when it is empty.
std::string default_path_of(const Json& options) {
  return json_string_field(options, {"defaultPath", "default_path"}).value_or(std::string());
}

// An entry that is not an object is skipped, and one whose extension list comes out empty is
// dropped, so a bad entry costs only itself.
std::vector<shell::FileFilter> filters_of(const Json& options) {
  std::vector<shell::FileFilter> filters;
  if (!options.is_object()) return filters;
  const auto found = options.find("filters");
  if (found == options.end() || !found->is_array()) return filters;
  for (const Json& item : *found) {
    if (!item.is_object()) continue;
    const auto extensions = item.find("extensions");
    shell::FileFilter filter{
        json_string_field(item, {"name"}).value_or("文件"),
        json_string_list(extensions == item.end() ? nullptr : &*extensions)};
    if (!filter.extensions.empty()) filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace

shell::PathDialogOptions select_file_options(const Json& options) {
  shell::PathDialogOptions dialog;
  dialog.kind = shell::PathDialogKind::open_file;
  dialog.title = title_or(options, "选择文件");
  dialog.default_path = default_path_of(options);
  dialog.filters = filters_of(options);
  return dialog;
}

shell::PathDialogOptions save_file_options(const Json& options) {
  shell::PathDialogOptions dialog;
  dialog.kind = shell::PathDialogKind::save_file;
  dialog.title = title_or(options, "保存文件");
  // The result owns its strings, so it may outlive the temporary path passed in here.
  SaveDialogStart start = save_dialog_start(default_path_of(options));
  dialog.default_path = std::move(start.folder);
  dialog.default_name = std::move(start.name);
  dialog.filters = filters_of(options);
  return dialog;
}

shell::PathDialogOptions select_directory_options(const Json& options) {
  shell::PathDialogOptions dialog;
  dialog.kind = shell::PathDialogKind::pick_folder;
  dialog.title = title_or(options, "选择目录");
  dialog.default_path = default_path_of(options);
  return dialog;
}

SaveDialogStart save_dialog_start(std::string_view default_path) {
  if (default_path.empty()) return {};
  const auto status = platform::file_status(std::filesystem::path(default_path),
                                            platform::LinkFollowing::follow);
  // Links are followed, so a link to a folder counts as one. "/home/docs" starts in itself if it
  // is a folder; otherwise it gives folder "/home" and name "docs".
  if (status && status->kind == platform::FileKind::directory) return {std::string(default_path), {}};

  // The final name as a path's components give it: trailing separators and "." components
  // name no file of their own, and ".." or a bare root has no final name.
  std::string_view rest = default_path;
  // "/a/b/./" shrinks to "/a/b/." and then to "/a/b". The size check keeps a bare "/" from
  // becoming empty.
  for (;;) {
    if (rest.size() > 1 && rest.ends_with('/')) rest.remove_suffix(1);
    else if (rest.ends_with("/.")) rest.remove_suffix(2);
    else break;
  }
  const std::size_t slash = rest.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {std::string(default_path), {}};

  std::string_view parent = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
  while (parent.size() > 1 && parent.ends_with('/')) parent.remove_suffix(1);
  // For "/a.txt" the cut before the slash leaves nothing, though the parent is the root. For
  // "a.txt" there is no slash, and the folder stays empty.
  if (parent.empty() && slash != std::string_view::npos) parent = "/";
  return {std::string(parent), std::string(name)};
}

}  // namespace morvek
