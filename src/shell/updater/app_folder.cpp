/*
 * Locates the application folder, makes and removes the temporary folders beside it, and reads its
 * version marker. Temporary names are made in `create_sibling_folder` and recognised again by the
 * clean-up at start, so both must keep the same shape. The replaceability check and the clean-up
 * share one lock on the parent folder: the check waits for it, while the clean-up gives up at once
 * when it is taken.
 */
#include "shell/updater/app_folder.h"

#include <random>

#include <fmt/format.h>

#include "platform/environment.h"
#include "platform/file_info.h"
#include "platform/folder.h"
#include "util/text.h"

namespace morvek::shell {
namespace {

namespace fs = std::filesystem;

// 0755 less the umask, as the system makes folders; the staging folder gets the mode of the
// folder it replaces once it is filled.
constexpr fs::perms sibling_folder_mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec;

// A link counts as a link, not as what it points to, and an entry that is missing or cannot be
// examined is of no kind.
bool is_kind(const platform::FileHandle& folder, std::string_view name, platform::FileKind kind) {
  const auto status = platform::entry_status(folder, name, platform::LinkFollowing::no_follow);
  return status && status->kind == kind;
}

}  // namespace

std::string random_suffix(std::size_t bytes) {
  std::random_device device;
  std::string text;
  // Each byte becomes two digits, 7 giving `07`, so the default 8 bytes make the 16 characters
  // that `is_sibling_folder_name` expects.
  for (std::size_t i = 0; i < bytes; ++i) text += fmt::format("{:02x}", device() & 0xff);
  return text;
}

Result<ApplicationFolder> locate_application_folder(const std::optional<std::filesystem::path>& override_dir) {
  std::filesystem::path folder;
  if (override_dir) {
    folder = *override_dir;
  } else {
    const auto executable = platform::executable_path();
    if (!executable) return fail("无法确定程序自身的位置");
    folder = executable->parent_path();
  }
  std::error_code error;
  // Resolving links and a trailing slash first makes the parent and the name below those of the
  // real folder; `/opt/app/` would otherwise yield an empty name. A folder that does not exist
  // fails here.
  const std::filesystem::path canonical = std::filesystem::canonical(folder, error);
  if (error) return fail(fmt::format("无法确定应用文件夹 {}：{}", folder.string(), error.message()));
  // The root has no parent in which a sibling could be made, and no name to build one from.
  if (canonical == canonical.root_path()) return fail("应用文件夹不能是根目录");
  const auto opened = platform::open_folder(canonical);
  if (!opened) return fail(fmt::format("无法打开应用文件夹 {}：{}", canonical.string(), opened.error()));
  using platform::FileKind;
  // All three entries are looked up through the one open handle, and a link in place of any of
  // them is refused.
  if (!is_kind(*opened, application_executable, FileKind::regular) ||
      !is_kind(*opened, application_resources, FileKind::directory) ||
      !is_kind(*opened, application_version_marker, FileKind::regular))
    return fail(fmt::format("{} 不是独立的应用文件夹（需要 {}、{} 和 {}）", canonical.string(), application_executable,
                            application_resources, application_version_marker));
  return ApplicationFolder{canonical, canonical.parent_path(), canonical.filename().string()};
}

Result<SiblingFolder> create_sibling_folder(const platform::FileHandle& parent, const ApplicationFolder& folder,
                                            std::string_view kind) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = fmt::format(".{}.{}-{}", folder.name, kind, random_suffix());
    if (auto made = platform::make_folder_in(parent, name, sibling_folder_mode); !made) {
      // Only a taken name is worth another try with a new suffix; any other error ends the
      // attempts at once.
      if (made.error().name_taken) continue;
      return fail(fmt::format("无法在 {} 中创建文件夹：{}", folder.parent.string(), made.error().text));
    }
    auto opened = platform::open_folder_in(parent, name);
    // The folder just made is removed again, so that a failed call leaves nothing behind.
    if (!opened) {
      (void)platform::remove_folder_in(parent, name);
      return fail(fmt::format("无法打开新建的文件夹：{}", opened.error()));
    }
    return SiblingFolder{std::move(*opened), std::move(name)};
  }
  return fail("无法在应用文件夹旁创建临时文件夹");
}

Status check_folder_replaceable(const ApplicationFolder& folder) {
  if (!platform::may_change_entries_in(folder.parent))
    return fail(fmt::format("应用文件夹所在的 {} 不可写", folder.parent.string()));
  const auto parent = platform::open_folder(folder.parent);
  if (!parent) return fail(fmt::format("无法打开 {}：{}", folder.parent.string(), parent.error()));
  // The only sure test of the exchange is one: two empty folders of our own trade places.
  (void)lock_application_parent(*parent, true);
  const std::string first = MORVEK_TRY(create_sibling_folder(*parent, folder, "probe")).name;
  const auto second = create_sibling_folder(*parent, folder, "probe");
  if (!second) {
    (void)platform::remove_folder_in(*parent, first);
    return fail(second.error());
  }
  // The result is kept until both folders are removed, so a refused exchange leaves no probe
  // folders either. Both names exist whether or not the exchange took place.
  const auto exchanged = platform::exchange_in(*parent, first, second->name);
  (void)platform::remove_folder_in(*parent, first);
  (void)platform::remove_folder_in(*parent, second->name);
  if (!exchanged)
    return fail(fmt::format("{} 所在的文件系统不支持原子替换文件夹：{}", folder.parent.string(), exchanged.error()));
  return {};
}

void remove_folder_tree(const platform::FileHandle& parent, const std::string& name) {
  auto opened = platform::open_folder_in(parent, name);
  // What does not open as a folder, such as a plain file, is removed as a single entry.
  if (!opened) {
    (void)platform::remove_entry_in(parent, name);
    return;
  }
  {
    platform::FolderListing listing(std::move(*opened));
    // Names are gathered before anything is deleted, because removing entries while a folder is
    // being read can make the listing skip some.
    std::vector<std::pair<std::string, bool>> entries;
    for (auto entry = listing.next(); entry && *entry; entry = listing.next())
      entries.emplace_back(std::move((*entry)->name), (*entry)->kind == platform::FileKind::directory);
    for (const auto& [entry_name, is_folder] : entries) {
      if (is_folder) remove_folder_tree(listing.folder(), entry_name);
      else (void)platform::remove_entry_in(listing.folder(), entry_name);
    }
  }
  (void)platform::remove_folder_in(parent, name);
}

std::optional<std::string> read_version_marker(const platform::FileHandle& folder) {
  const auto file = platform::open_file_in(folder, application_version_marker);
  if (!file) return std::nullopt;
  const auto status = platform::status_of(*file);
  // Only a regular file of at most 256 bytes is read, so an unexpectedly large marker is never
  // loaded.
  if (!status || status->kind != platform::FileKind::regular || status->size_bytes > 256) return std::nullopt;
  const auto read = platform::read_up_to(*file, status->size_bytes, status->size_bytes);
  // A file that gives fewer bytes than its status promised counts as unreadable, not as a shorter
  // version text.
  if (!read || read->size() != status->size_bytes) return std::nullopt;
  std::string_view text = *read;
  // Without a line break the whole text is taken. ` 1.4.0` followed by a carriage return and line
  // feed ends as `1.4.0`, and a blank first line gives an empty string, not nullopt.
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return std::string(text);
}

bool lock_application_parent(const platform::FileHandle& parent, bool wait) {
  return platform::lock_exclusive(parent, wait).has_value();
}

namespace {

// ".NAME.KIND-" followed by the random suffix create_sibling_folder gives.
bool is_sibling_folder_name(std::string_view entry, const ApplicationFolder& folder, std::string_view kind) {
  const std::string prefix = fmt::format(".{}.{}-", folder.name, kind);
  if (!entry.starts_with(prefix)) return false;
  const std::string_view suffix = entry.substr(prefix.size());
  // The exact length and alphabet protect folders with similar names: for `app`,
  // `.app.update-0123456789abcdef` qualifies and `.app.update-old` does not.
  return suffix.size() == 16 && suffix.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::vector<std::string> remove_update_leftovers(const ApplicationFolder& folder) {
  std::vector<std::string> removed;
  auto parent = platform::open_folder(folder.parent);
  // Not waiting keeps the start from being held up by a running update; its leftovers stay for a
  // later start.
  if (!parent || !lock_application_parent(*parent, false)) return removed;
  // The listing takes the handle the lock was taken on and keeps it open, and so the lock, to
  // the last removal.
  platform::FolderListing listing(std::move(*parent));
  std::vector<std::string> names;
  for (auto entry = listing.next(); entry && *entry; entry = listing.next()) {
    const std::string_view name = (*entry)->name;
    if (name == folder.replaced_name() || is_sibling_folder_name(name, folder, "update") ||
        is_sibling_folder_name(name, folder, "probe"))
      names.emplace_back(name);
  }
  for (const std::string& name : names) {
    // A file or link that merely bears a matching name is left alone and not reported.
    if (!is_kind(listing.folder(), name, platform::FileKind::directory)) continue;
    remove_folder_tree(listing.folder(), name);
    removed.push_back(name);
  }
  return removed;
}

}  // namespace morvek::shell
