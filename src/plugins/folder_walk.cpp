/*
 * Turns a folder on disk into two sets of relative paths, and holds such sets against a list of
 * expected files. The walk first proves the way from the base down to the folder, then goes
 * through the tree with an explicit stack, and an entry must pass the link and containment checks
 * before its kind decides which set it joins. The first problem ends the walk with an error, so a
 * caller gets a complete listing or none. The comparison works on the sets alone and does not
 * touch the disk.
 */
#include "plugins/folder_walk.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_info.h"
#include "security/path_rules.h"
#include "util/path_fold.h"
#include "util/text.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

// True for a name that leads exactly one level down when appended. ".." would climb, and a
// component with a root path would replace the path it is appended to.
bool is_plain_name(const fs::path& component) {
  return !component.empty() && component != "." && component != ".." && !component.has_root_path();
}

// The components of `path` without the empty one a trailing separator leaves.
std::vector<fs::path> components_of(const fs::path& path) {
  // Iterating "/s/p/" yields "/", "s", "p" and "". With the empty part kept, a base written that
  // way would not count as a prefix of "/s/p/q".
  std::vector<fs::path> parts;
  for (const auto& part : path)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// The status must describe the entry itself. If links were followed here, it would describe the
// target and the link would go unnoticed.
Result<platform::FileStatus> examine(const fs::path& path, std::string_view label) {
  auto status = platform::file_status(path, platform::LinkFollowing::no_follow);
  if (!status) return fail(fmt::format("无法检查{}路径 {}：{}", label, path_text(path), status.error()));
  MORVEK_CHECK(refuse_reparse_point(path, *status, label));
  return status;
}

// Steps from the base to the folder one name at a time, so that a link on the way is
// refused rather than followed.
Status check_way_down(const fs::path& base, const fs::path& canonical_base, const fs::path& dir,
                      const std::vector<fs::path>& below, std::string_view label) {
  fs::path current = base;
  for (const auto& name : below) {
    // The prefix test in collect_plugin_files compares components only, so "/s/../x" passes it as
    // lying below "/s"; the ".." is stopped here.
    if (!is_plain_name(name)) return fail(fmt::format("{}根目录无效：{}", label, path_text(dir)));
    current /= name;
    const platform::FileStatus status = MORVEK_TRY(examine(current, label));
    if (status.kind != platform::FileKind::directory)
      return fail(fmt::format("{}根路径不是目录：{}", label, path_text(current)));
    auto canonical = platform::canonical_path(current);
    if (!canonical)
      return fail(fmt::format("无法解析{}路径 {}：{}", label, path_text(current), canonical.error()));
    if (!path_is_within(canonical_base, *canonical))
      return fail(fmt::format("{}根目录越界：{}", label, path_text(current)));
  }
  return {};
}

struct PendingFolder {
  fs::path path;
  std::string relative;  // "" for the walked folder itself
};

Result<std::vector<fs::path>> read_folder(const fs::path& folder, std::string_view label) {
  const auto unreadable = [&](const std::error_code& error) {
    return fail(fmt::format("无法读取{}目录 {}：{}", label, path_text(folder), error.message()));
  };
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return unreadable(error);
  std::vector<fs::path> names;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return unreadable(error);
    names.push_back(entries->path().filename());
  }
  // A failed increment turns the iterator into the end iterator, so the loop simply stops. Without
  // this test a half-read folder would pass as a complete one.
  if (error) return unreadable(error);
  // Directory order is up to the file system; sorting by native text makes the walk, and so the
  // first error reported, repeatable.
  std::sort(names.begin(), names.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return names;
}

}  // namespace

Result<PluginFileListing> collect_plugin_files(const fs::path& base, const fs::path& dir,
                                               std::string_view label) {
  const std::vector<fs::path> base_parts = components_of(base);
  const std::vector<fs::path> dir_parts = components_of(dir);
  // Compared by component and not by text, so "/s/pl" does not count as below "/s/p". The size
  // test comes first because std::equal would otherwise read past the end of a shorter `dir`.
  if (dir_parts.size() < base_parts.size() ||
      !std::equal(base_parts.begin(), base_parts.end(), dir_parts.begin()))
    return fail(fmt::format("{}根目录越界：{}", label, path_text(dir)));

  auto canonical_base = platform::canonical_path(base);
  if (!canonical_base) return fail(fmt::format("无法访问{}基础目录：{}", label, canonical_base.error()));
  const auto base_status = platform::file_status(*canonical_base, platform::LinkFollowing::follow);
  if (!base_status || base_status->kind != platform::FileKind::directory)
    return fail(fmt::format("{}基础路径不是目录：{}", label, path_text(*canonical_base)));

  // With base "/s" and dir "/s/p/1.0" this leaves "p" and "1.0", the names check_way_down examines
  // one after the other.
  const std::vector<fs::path> below(dir_parts.begin() + static_cast<std::ptrdiff_t>(base_parts.size()),
                                    dir_parts.end());
  MORVEK_CHECK(check_way_down(base, *canonical_base, dir, below, label));

  auto root = platform::canonical_path(dir);
  if (!root) return fail(fmt::format("无法访问{}根目录 {}：{}", label, path_text(dir), root.error()));
  const auto root_status = platform::file_status(*root, platform::LinkFollowing::follow);
  if (!path_is_within(*canonical_base, *root) || !root_status ||
      root_status->kind != platform::FileKind::directory)
    return fail(fmt::format("{}根目录越界：{}", label, path_text(dir)));

  PluginFileListing listing;
  listing.root = *root;
  // Sub-folders are pushed in name order and taken from the top; the order only decides
  // which problem is reported first when there are several.
  std::vector<PendingFolder> stack{{dir, ""}};
  while (!stack.empty()) {
    PendingFolder folder = std::move(stack.back());
    stack.pop_back();
    const std::vector<fs::path> names = MORVEK_TRY(read_folder(folder.path, label));
    for (const auto& name : names) {
      const fs::path entry = folder.path / name;
      // This comes before the path is resolved: a link whose target lies inside the root would
      // pass the containment test below, so it has to be refused as a link.
      const platform::FileStatus status = MORVEK_TRY(examine(entry, label));
      auto canonical = platform::canonical_path(entry);
      if (!canonical)
        return fail(fmt::format("无法解析{}路径 {}：{}", label, path_text(entry), canonical.error()));
      if (!path_is_within(listing.root, *canonical))
        return fail(fmt::format("{}路径越界：{}", label, path_text(entry)));
      if (!is_valid_utf8(name.native()))
        return fail(fmt::format("{}路径不是 UTF-8：{}", label, path_text(entry)));
      if (!is_plain_name(name)) return fail(fmt::format("{}路径无效：{}", label, path_text(entry)));
      std::string relative = folder.relative.empty() ? name.native() : folder.relative + "/" + name.native();
      if (status.kind == platform::FileKind::directory) {
        // Insert first: the push below moves `relative` away.
        listing.dirs.insert(relative);
        stack.push_back({entry, std::move(relative)});
      } else {
        listing.files.insert(std::move(relative));
      }
    }
  }
  return listing;
}

Status compare_plugin_files(const PluginFileListing& listing, const std::set<std::string>& expected,
                            std::string_view label) {
  for (const auto& file : listing.files)
    if (!expected.contains(file)) return fail(fmt::format("{}包含未签名的额外文件：{}", label, file));
  for (const auto& file : expected)
    if (!listing.files.contains(file)) return fail(fmt::format("{}文件缺失：{}", label, file));

  // "a/b/c.py" contributes "a" and "a/b", and a file at the top contributes nothing. An empty
  // folder on disk is therefore reported as extra.
  std::set<std::string> expected_dirs;
  for (const auto& file : expected)
    for (std::size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1))
      expected_dirs.insert(file.substr(0, slash));
  for (const auto& dir : listing.dirs)
    if (!expected_dirs.contains(dir)) return fail(fmt::format("{}包含额外目录：{}", label, dir));
  for (const auto& dir : expected_dirs)
    if (!listing.dirs.contains(dir)) return fail(fmt::format("{}目录缺失：{}", label, dir));
  return {};
}

}  // namespace morvek
