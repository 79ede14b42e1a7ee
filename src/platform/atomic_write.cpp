/*
 * Replaces files by way of a temporary in the target's folder, and clears away temporaries whose
 * writer died. The public writers all end in write_atomic, which creates, fills, syncs, closes and
 * renames in that order through the given FileOps, then syncs the folder. The temporary's name
 * carries the writer's process id, and the cleanup reads it back to tell an abandoned file from
 * one still being written. The format in temporary_name and the parser must therefore change
 * together.
 */
#include "platform/atomic_write.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "platform/environment.h"
#include "platform/file_info.h"
#include "platform/files.h"
#include "util/path_fold.h"
#include "util/text.h"

namespace morvek {
namespace {

struct TargetParts {
  std::filesystem::path folder;  // empty for the current directory
  std::string name;
};

// Splits at the last separator, ignoring trailing ones; nothing for a path that is empty or
// only separators.
std::optional<TargetParts> split_target(const std::filesystem::path& path) {
  std::string_view text = path.native();
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return TargetParts{{}, std::string(text)};
  // "/etc//a/" has become "/etc//a" by now; the cut leaves "/etc/", trimmed to "/etc", and the
  // name "a".
  std::string_view folder = text.substr(0, slash);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  // For "/a" nothing is left before the slash, which means the root and not the current directory.
  return TargetParts{folder.empty() ? std::filesystem::path("/") : std::filesystem::path(folder),
                     std::string(text.substr(slash + 1))};
}

std::string temporary_name(const std::string& target_name) {
  const std::string name =
      is_valid_utf8(target_name) && target_name != "." && target_name != ".." ? target_name
                                                                                : "morvek";
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The process id separates concurrent writers, the time separates the writes of one process.
  // Target a.json, process 412 and time 1700 give ".a.json.412.1700.tmp".
  const std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return fmt::format(".{}.{}.{}.tmp", name, platform::current_pid(), nanos);
}

// The sync must precede the rename, or a crash could leave the target's name on incomplete data.
// The result of the close counts as well, since some file systems report a failed write only then.
Status write_temporary(const platform::FileOps& ops, std::string_view content,
                       platform::FileHandle& file) {
  MORVEK_CHECK(ops.write_all(file, content));
  MORVEK_CHECK(ops.sync_file(file));
  return ops.close_file(file);
}

// Strings are written as UTF-8 with only the escapes JSON requires; invalid UTF-8 is an
// error rather than silently replaced.
Result<std::string> pretty_json_text(const Json& value) {
  try {
    return value.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
}

}  // namespace

namespace {

Status write_atomic(const std::filesystem::path& path, std::string_view content,
                    std::optional<std::filesystem::perms> mode, const platform::FileOps& ops) {
  const auto target = split_target(path);
  if (!target) return fail(fmt::format("路径没有父目录：{}", path_text(path)));
  if (!target->folder.empty()) MORVEK_CHECK(ops.create_directories(target->folder));

  // The temporary shares the target's folder because a rename cannot cross file systems.
  const std::filesystem::path temporary = target->folder / temporary_name(target->name);
  auto file = ops.create_new_file(temporary);
  if (!file) return fail(file.error());

  // From here each step runs only if the one before succeeded, so `written` keeps the first error.
  Status written = mode ? ops.set_mode(*file, *mode) : Status();
  if (written) written = write_temporary(ops, content, *file);
  if (written) written = ops.rename_file(temporary, target->folder / target->name);
  // The result of the removal is dropped so that the caller gets the error that stopped the write.
  if (!written) {
    // Dropping the handle closes the file if a step before the close failed.
    *file = platform::FileHandle();
    (void)ops.remove_file(temporary);
    return written;
  }
  // The rename changed the folder's entries, which need a sync of their own.
  return ops.sync_directory(target->folder);
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view content,
                         const platform::FileOps& ops) {
  return write_atomic(path, content, std::nullopt, ops);
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view content,
                         std::filesystem::perms mode, const platform::FileOps& ops) {
  return write_atomic(path, content, mode, ops);
}

Status write_json_atomic(const std::filesystem::path& path, const Json& value,
                         const platform::FileOps& ops) {
  // Serialising comes first, so a value that fails here creates neither a folder nor a temporary.
  const std::string text = MORVEK_TRY(pretty_json_text(value));
  return write_file_atomic(path, text, ops);
}

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

// Works from the right, where the fields hold no dots: ".a.json.412.1700.tmp" loses 1700, then
// gives process 412, and "a.json" remains as the target.
std::optional<AtomicTemporary> parse_atomic_temporary(std::string_view file_name) {
  // ".{name}.{pid}.{nanoseconds}.tmp"; the name may hold dots of its own.
  if (!file_name.starts_with('.') || !file_name.ends_with(".tmp")) return std::nullopt;
  // For the bare name ".tmp" the count wraps round to the maximum and `rest` becomes "tmp", which
  // the search for a dot then refuses.
  std::string_view rest = file_name.substr(1, file_name.size() - 1 - 4);
  const std::size_t nanos_dot = rest.rfind('.');
  if (nanos_dot == std::string_view::npos || !all_digits(rest.substr(nanos_dot + 1))) return std::nullopt;
  rest = rest.substr(0, nanos_dot);
  const std::size_t pid_dot = rest.rfind('.');
  // A dot at position 0 would mean an empty target name.
  if (pid_dot == std::string_view::npos || pid_dot == 0) return std::nullopt;
  const std::string_view pid_text = rest.substr(pid_dot + 1);
  if (!all_digits(pid_text)) return std::nullopt;
  AtomicTemporary temporary{std::string(rest.substr(0, pid_dot)), 0};
  // A number beyond 32 bits, such as 4294967296, is reported as an error instead of being cut to
  // another process's id.
  const auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), temporary.pid);
  if (error != std::errc() || end != pid_text.data() + pid_text.size()) return std::nullopt;
  return temporary;
}

std::vector<std::string> remove_abandoned_temporaries(const std::filesystem::path& folder,
                                                      const std::function<bool(std::string_view target)>& owned) {
  std::vector<std::string> removed;
  std::error_code error;
  // An error on opening or advancing ends the loop quietly; the names removed so far are still
  // returned.
  for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::filesystem::directory_entry& entry = *entries;
    const std::string name = entry.path().filename().string();
    const auto temporary = parse_atomic_temporary(name);
    // A live process id spares the file, so this process's own unfinished writes stay. An id since
    // reused by another program also keeps it, until a later call finds that process gone.
    if (!temporary || !owned(temporary->target_name) || !platform::process_is_gone(temporary->pid)) continue;
    // Without following links, a symbolic link with a matching name is seen as a link and left
    // alone.
    const auto status = platform::file_status(entry.path(), platform::LinkFollowing::no_follow);
    if (!status || status->kind != platform::FileKind::regular) continue;
    if (platform::remove_existing_file(entry.path())) removed.push_back(name);
  }
  return removed;
}

}  // namespace morvek
