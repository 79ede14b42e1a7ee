/*
 * Proves that a version folder still holds the signed package it came from. One routine lists the
 * folder, removes Python caches, lists it again, reads manifest, install record and recorded
 * files, and rebuilds the package for the signature check. Given a ProvenPackage, it compares the
 * files with the bytes in memory, and a folder equal to it throughout needs no second signature
 * check. The public verify and check functions wrap this routine; they differ in who works out the
 * folder and whether digests are returned. Verifying can therefore change the disk, though only by
 * removing caches.
 */
#include "plugins/installed_verify.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "platform/file_handle.h"
#include "plugins/checked_json.h"
#include "plugins/folder_walk.h"
#include "plugins/package.h"
#include "plugins/store_files.h"
#include "plugins/store_paths.h"
#include "security/base64.h"
#include "security/canonical_json.h"
#include "security/checked_file.h"
#include "security/path_rules.h"
#include "security/sha256.h"
#include "util/path_fold.h"
#include "util/text.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

// The length test keeps std::equal from reading past the 11 characters of the literal. Only ASCII
// capitals are folded, so "__PyCache__" matches whatever the locale.
bool is_pycache_name(std::string_view name) {
  return name.size() == 11 && std::equal(name.begin(), name.end(), "__pycache__", [](char a, char b) {
           return ((a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path comes back.
std::string_view last_segment(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// Verifications of one version may run at the same time (a provider load beside a run), so
// a cache another one removed first counts as removed.
Status remove_cache_file(const PluginFileListing& listing, const fs::path& dir, const std::string& path) {
  // The path comes from the walk, yet it is validated, contained and resolved again, because a
  // deletion follows and the disk may have changed since.
  const fs::path relative = MORVEK_TRY(validate_relative_path(path, "Python 缓存文件"));
  const fs::path joined = dir / relative;
  if (!path_is_within(dir, joined)) return fail("Python 缓存文件路径越界：" + path);
  auto checked = resolve_checked_file(listing.root, joined, "Python 缓存文件");
  if (!checked) {
    // Resolving also fails when the file is gone, which is the outcome wanted; a file that is
    // still there makes it a real error.
    if (!path_entry_exists(joined)) return {};
    return fail(checked.error());
  }
  std::error_code error;
  fs::remove(*checked, error);
  if (error && error != std::errc::no_such_file_or_directory)
    return fail(fmt::format("无法清理 Python 缓存文件 {}：{}", path, error.message()));
  return {};
}

Status remove_cache_dir(const PluginFileListing& listing, const fs::path& dir, const std::string& path) {
  const fs::path relative = MORVEK_TRY(validate_relative_path(path, "Python 缓存目录"));
  const fs::path joined = dir / relative;
  if (!path_is_within(dir, joined)) return fail("Python 缓存目录路径越界：" + path);
  // Links are not followed, so that a link put in the folder's place is refused rather than its
  // target removed.
  const auto status = platform::file_status(joined, platform::LinkFollowing::no_follow);
  if (!status) {
    if (!path_entry_exists(joined)) return {};
    return fail(fmt::format("无法检查 Python 缓存目录 {}：{}", path, status.error()));
  }
  MORVEK_CHECK(refuse_reparse_point(joined, *status, "Python 缓存目录"));
  if (status->kind != platform::FileKind::directory) return fail("Python 缓存路径不是目录：" + path);
  auto canonical = platform::canonical_path(joined);
  if (!canonical) return fail(fmt::format("无法解析 Python 缓存目录 {}：{}", path, canonical.error()));
  if (!path_is_within(listing.root, *canonical)) return fail("Python 缓存目录路径越界：" + path);
  // Only an emptied folder goes; one that still holds something stays, and the comparison
  // then reports what it holds.
  std::error_code error;
  fs::remove(*canonical, error);
  // Systems differ in how they report a folder that is not empty: POSIX allows either of the first
  // two codes.
  if (error && error != std::errc::directory_not_empty && error != std::errc::file_exists &&
      error != std::errc::no_such_file_or_directory)
    return fail(fmt::format("无法清理 Python 缓存目录 {}：{}", path, error.message()));
  return {};
}

// Files go first so that the cache folders are empty when their turn comes. Works from the first
// listing, which is out of date afterwards.
Status remove_python_caches(const PluginFileListing& listing, const fs::path& dir) {
  for (const auto& file : listing.files)
    if (is_python_cache_file(file)) MORVEK_CHECK(remove_cache_file(listing, dir, file));
  std::vector<std::string> cache_dirs;
  for (const auto& folder : listing.dirs)
    if (is_pycache_name(last_segment(folder))) cache_dirs.push_back(folder);
  // A parent can only be removed once its children are gone: "a/__pycache__/__pycache__" has to go
  // before "a/__pycache__".
  sort_paths_deepest_first(cache_dirs);
  for (const auto& folder : cache_dirs) MORVEK_CHECK(remove_cache_dir(listing, dir, folder));
  return {};
}

// Reads the open file to its end, comparing as it goes: none when it holds exactly
// `expected`, else everything it holds. A copy that matches needs no buffer of its own.
Result<std::optional<std::string>> read_unless_equal(const platform::FileHandle& file, std::string_view expected) {
  char buffer[65536];
  std::size_t offset = 0;
  for (;;) {
    const std::size_t n = MORVEK_TRY(platform::read_some(file, buffer));
    const std::string_view piece(buffer, n);
    if (n == 0) {
      // The file ended and everything read so far matched. If it ended early, its content is the
      // matched start of `expected`: with "abcdef" expected and "abc" on disk, offset is 3 and
      // "abc" is returned.
      if (offset == expected.size()) return std::nullopt;
      return std::string(expected.substr(0, offset));
    }
    // The offset never exceeds expected.size(), so substr does not throw. A file longer than
    // expected meets a shorter or empty slice here and counts as different; the matched start,
    // this piece and the rest then make up its full content.
    if (expected.substr(offset, piece.size()) != piece) {
      std::string bytes(expected.substr(0, offset));
      bytes += piece;
      bytes += MORVEK_TRY(platform::read_to_end(file));
      return bytes;
    }
    offset += piece.size();
  }
}

// Skipping saves the hashing for callers that want only pass or fail; the digests map then stays
// empty.
enum class Digests { taken, skipped };

Result<VerifiedPlugin> verify_installed(const PluginManager& manager, const fs::path& dir, std::string_view id,
                                        std::string_view version, const ProvenPackage* proven, Digests digests) {
  const std::string label = fmt::format("已安装插件 {}@{}", id, version);
  // The first walk refuses links and stray paths before anything is deleted.
  const PluginFileListing first = MORVEK_TRY(collect_plugin_files(manager.installed_dir, dir, label));
  MORVEK_CHECK(remove_python_caches(first, dir));
  // Listed again because the first listing still names the caches just removed, which the
  // comparison would report as extra files.
  const PluginFileListing listing = MORVEK_TRY(collect_plugin_files(manager.installed_dir, dir, label));

  Json manifest = MORVEK_TRY(read_checked_json(listing.root, listing.root / "plugin.json"));
  Json record = MORVEK_TRY(read_checked_json(listing.root, listing.root / install_record_name));

  const auto invalid_record = [&] { return fail(fmt::format("插件安装记录无效：{}@{}", id, version)); };
  // A missing id or version reads as null, which equals no text, so it fails like a wrong one.
  const bool identity_matches = manifest.is_object() && manifest.value("id", Json()) == id &&
                                manifest.value("version", Json()) == version;
  if (!identity_matches || !record.is_object() || !record.contains("signature") ||
      !record["signature"].is_object() || !record.contains("filePaths") || !record["filePaths"].is_array())
    return invalid_record();

  VerifiedPlugin verified;
  // The two files the install writes itself are expected from the start. A record that lists one
  // of them among the package files fails as a duplicate below.
  std::set<std::string> expected{"plugin.json", std::string(install_record_name)};
  // The bytes read, except those of files equal to the proven package's.
  std::vector<std::pair<std::string, std::string>> read_files;
  // Indexes into the proven package's files. Keeping these instead of the bytes avoids holding a
  // second copy of each matching file.
  std::vector<std::size_t> same_files;
  for (const Json& element : record["filePaths"]) {
    if (!element.is_string()) return invalid_record();
    const std::string& path = element.get_ref<const std::string&>();
    const fs::path relative = MORVEK_TRY(validate_relative_path(path, "已安装插件文件"));
    if (!expected.insert(path).second) return fail(fmt::format("插件安装记录包含重复文件：{}/{}", id, path));
    auto file = open_checked_file(listing.root, listing.root / relative, "已安装插件文件");
    if (!file) return fail(fmt::format("插件文件缺失或不安全：{}/{}", id, path));
    std::string bytes;
    // A path the proven package does not know is read in full, and its presence in read_files
    // later forces the signature check.
    if (const auto known = proven ? proven->find_file(path) : std::nullopt) {
      auto differing = MORVEK_TRY(read_unless_equal(file->handle, proven->package().files[*known].bytes));
      if (!differing) {
        if (digests == Digests::taken) verified.digests[path] = proven->digest(*known);
        same_files.push_back(*known);
        continue;
      }
      bytes = std::move(*differing);
    } else {
      bytes = MORVEK_TRY(platform::read_to_end(file->handle));
    }
    if (digests == Digests::taken) verified.digests[path] = sha256_hex(bytes);
    read_files.emplace_back(path, std::move(bytes));
  }
  // Runs after the loop, when `expected` is complete. It finds what the loop cannot see: files and
  // folders on disk that the record does not name.
  MORVEK_CHECK(compare_plugin_files(listing, expected, label));

  // Rebuilds the signed package from the disk. The files are left out for now, because the shell
  // text it is compared with below was made without them too.
  Json package = {
      {"formatVersion", 1},
      {"manifest", manifest},
      {"integrity", {{"algorithm", "sha256"}, {"value", record.value("integrity", Json())}}},
      {"signature", record["signature"]},
  };
  if (const auto extras = record.find("packageExtras"); extras != record.end()) {
    // Kept by the install for a package that had more than the core members; they may add
    // members, never stand in for the ones rebuilt from the disk.
    if (!extras->is_object()) return invalid_record();
    for (const auto& [key, value] : extras->items()) {
      if (is_core_package_member(key)) return invalid_record();
      package[key] = value;
    }
  }
  // All conditions are needed. No file differed, and since recorded paths are unique, an equal
  // count means none of the package's files is missing; the equal shell covers manifest,
  // integrity, signature and extras.
  const bool proven_copy = proven && read_files.empty() && same_files.size() == proven->package().files.size() &&
                           canonical_json(package) == proven->shell_text();
  if (!proven_copy) {
    Json files = Json::object();
    for (const auto& [path, bytes] : read_files) files[path] = encode_base64(bytes);
    // These files were found equal to the proven bytes, so encoding from memory gives the same
    // text as reading the disk again.
    for (const std::size_t same : same_files) {
      const PackageFile& file = proven->package().files[same];
      files[file.path] = encode_base64(file.bytes);
    }
    package["files"] = std::move(files);
    MORVEK_CHECK(verify_plugin_package(package, manager.trust_store));
  }

  verified.dir = listing.root;
  verified.manifest = std::move(manifest);
  return verified;
}

}  // namespace

// Starts with one empty digest per file; digest() fills them when asked.
ProvenPackage::ProvenPackage(const VerifiedPackage& package, const Json& shell)
    : package_(package), shell_text_(canonical_json_without(shell, "files")), digests_(package.files.size()) {}

// The binary search relies on package_.files being sorted by path; in an unsorted list it could
// miss a file that is there.
std::optional<std::size_t> ProvenPackage::find_file(std::string_view path) const {
  const auto found = std::ranges::lower_bound(package_.files, path, {}, &PackageFile::path);
  if (found == package_.files.end() || found->path != path) return std::nullopt;
  return static_cast<std::size_t>(found - package_.files.begin());
}

// Computed on first request and kept. An empty string marks a digest not yet taken, which works
// because a SHA-256 in hex is never empty. The cache is filled without a lock, so calls on one
// object must not overlap.
const std::string& ProvenPackage::digest(std::size_t file) const {
  if (digests_[file].empty()) digests_[file] = sha256_hex(package_.files[file].bytes);
  return digests_[file];
}

Result<VerifiedPlugin> verify_installed_plugin_version(const PluginManager& manager, std::string_view id,
                                                       std::string_view version, const ProvenPackage* proven) {
  const fs::path dir = MORVEK_TRY(plugin_version_dir(manager.installed_dir, id, version));
  return verify_installed_plugin(manager, dir, id, version, proven);
}

Status check_installed_plugin_version(const PluginManager& manager, std::string_view id, std::string_view version,
                                      const ProvenPackage* proven) {
  const fs::path dir = MORVEK_TRY(plugin_version_dir(manager.installed_dir, id, version));
  return check_installed_plugin(manager, dir, id, version, proven);
}

// Takes the folder from the caller, so a copy outside its final place can be verified under the id
// and version it claims.
Result<VerifiedPlugin> verify_installed_plugin(const PluginManager& manager, const fs::path& dir,
                                               std::string_view id, std::string_view version,
                                               const ProvenPackage* proven) {
  return verify_installed(manager, dir, id, version, proven, Digests::taken);
}

Status check_installed_plugin(const PluginManager& manager, const fs::path& dir, std::string_view id,
                              std::string_view version, const ProvenPackage* proven) {
  // The macro passes an error on; the verified manifest and folder are dropped.
  MORVEK_CHECK(verify_installed(manager, dir, id, version, proven, Digests::skipped));
  return {};
}

// Depth is the number of slashes: "a/b/c" comes before "a/b", and "a/b" before "x". Paths of equal
// depth keep their order.
void sort_paths_deepest_first(std::vector<std::string>& paths) {
  std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
}

// Null when `value` is not an object or lacks the member. The member's own type is not checked,
// and the pointer is valid only as long as `value` is.
const Json* get_plugins_member(const Json& value) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find("plugins");
  return found == value.end() ? nullptr : &*found;
}

}  // namespace morvek
