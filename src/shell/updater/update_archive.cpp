/*
 * Unpacks a ustar archive entry by entry into an already open folder, refusing whatever is not a
 * regular file or folder at a plain relative path. The main loop reads a 512-byte header,
 * validates it, splits its path into names, then makes a folder or streams a file's data through
 * the same Reader. Header, data and padding share that Reader's offset, so a step that consumed
 * too few or too many bytes would make the next header unreadable. Folder modes are collected on
 * the way and applied at the end marker. Nothing is rolled back on failure.
 */
#include "shell/updater/update_archive.h"

#include <filesystem>
#include <optional>
#include <span>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/file_info.h"
#include "platform/folder.h"

namespace morvek::shell {
namespace {

constexpr std::size_t block = 512;
constexpr std::string_view incomplete = "更新包不完整";

namespace fs = std::filesystem;

// Reads the archive front to back through its own offset, so the handle's is untouched.
class Reader {
 public:
  explicit Reader(const platform::FileHandle& archive) : archive_(archive) {}
  // Fills `out` completely; false at the end of the file or on an error (`error` tells).
  bool read(char* out, std::size_t length) {
    // A read may return less than asked: if 512 bytes are wanted and 200 arrive, the next round
    // asks for 312 at an offset 200 further on.
    while (length > 0) {
      const auto got = platform::read_at(archive_, offset_, std::span<char>(out, length));
      if (!got) {
        error = got.error();
        return false;
      }
      if (*got == 0) return false;
      offset_ += *got;
      out += *got;
      length -= *got;
    }
    return true;
  }
  // Stays empty when the file merely ended, which is how callers tell a truncated archive from a
  // failed read.
  std::string error;

 private:
  // Held by reference, so the archive handle must outlive the reader.
  const platform::FileHandle& archive_;
  std::uint64_t offset_ = 0;
};

std::string field(const char* header, std::size_t at, std::size_t length) {
  std::string_view text(header + at, length);
  // A value that fills its whole field has no NUL; `end` is then npos and substr keeps the full
  // length.
  const std::size_t end = text.find('\0');
  return std::string(text.substr(0, end));
}

// An octal number field: digits, then spaces or NULs. Base-256 sizes exceed every limit.
bool octal(const char* header, std::size_t at, std::size_t length, std::uint64_t& value) {
  std::string_view text(header + at, length);
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  value = 0;
  std::size_t count = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '7'; ++i, ++count) {
    // With the value below 2^60, multiplying by 8 and adding a digit stays below 2^63, so it
    // cannot wrap.
    if (value >> 60) return false;
    value = value * 8 + static_cast<std::uint64_t>(text[i] - '0');
  }
  for (; i < text.size(); ++i)
    if (text[i] != ' ' && text[i] != '\0') return false;
  // A field of nothing but spaces or NULs is refused rather than read as 0.
  return count > 0;
}

bool checksum_matches(const char* header) {
  std::uint64_t expected = 0;
  if (!octal(header, 148, 8, expected)) return false;
  std::uint64_t sum = 0;
  // The checksum's own eight bytes (148 to 155) count as spaces, as the tar format defines the
  // sum; adding their real content would make valid headers fail.
  for (std::size_t i = 0; i < block; ++i)
    sum += (i >= 148 && i < 156) ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(header[i]);
  return sum == expected;
}

bool all_zero(const char* header) {
  for (std::size_t i = 0; i < block; ++i)
    if (header[i] != '\0') return false;
  return true;
}

// The entry's path split into names, or why it is refused.
Result<std::vector<std::string>> entry_names(std::string path, std::size_t max_depth) {
  // Kept for the messages, because `path` is trimmed below.
  const std::string shown = path;
  if (path.starts_with('/')) return fail("更新包含绝对路径：" + shown);
  while (path.starts_with("./")) path.erase(0, 2);
  while (path.ends_with('/')) path.pop_back();
  // After trimming, "./a/b/" yields a and b, "./" yields an empty list that stands for the root,
  // and ".//a" begins with an empty name and is refused.
  std::vector<std::string> names;
  if (path.empty() || path == ".") return names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    std::string name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (name.empty() || name == "." || name == "..") return fail("更新包含不安全的路径：" + shown);
    for (const char c : name)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail("更新包含不安全的路径：" + shown);
    names.push_back(std::move(name));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (names.size() > max_depth) return fail("更新包的目录层级过深：" + shown);
  return names;
}

std::string join(const std::vector<std::string>& names, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) path += '/';
    path += names[i];
  }
  return path;
}

// The folder of an entry, opened name by name beneath the target without following links.
Result<platform::FileHandle> open_parent(const platform::FileHandle& target, const std::vector<std::string>& names) {
  // Starting from a duplicate gives the caller a handle of its own, even for a single name, where
  // the loop does not run.
  platform::FileHandle current = MORVEK_TRY(platform::duplicate(target));
  // The last name is left out: it is the entry itself, which callers create or look up in the
  // returned folder.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    auto next = platform::open_folder_in(current, names[i]);
    if (!next) return fail(fmt::format("无法打开 {}：{}", join(names, i + 1), next.error()));
    current = std::move(*next);
  }
  return current;
}

Status copy_file_data(Reader& reader, const platform::FileHandle& file, std::uint64_t size) {
  std::vector<char> buffer(64 * 1024);
  std::uint64_t remaining = size;
  while (remaining > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size()));
    if (!reader.read(buffer.data(), piece))
      return fail(reader.error.empty() ? std::string(incomplete) : reader.error);
    MORVEK_CHECK(platform::write_all(file, std::string_view(buffer.data(), piece)));
    remaining -= piece;
  }
  // Data is padded to whole blocks: 1000 bytes leave 488 in the last block, so 24 more are read
  // and dropped. The outer modulo turns 512 into 0 for sizes such as 0 or 1024.
  const std::uint64_t padding = (block - size % block) % block;
  if (padding && !reader.read(buffer.data(), static_cast<std::size_t>(padding)))
    return fail(reader.error.empty() ? std::string(incomplete) : reader.error);
  return {};
}

// Extension headers such as pax 'x' or GNU 'L' reach the default case, so an archive that relies
// on them is refused instead of unpacked under shortened names.
std::string refused_type_text(char type, const std::string& path) {
  switch (type) {
    case '1': return "更新包含硬链接：" + path;
    case '2': return "更新包含符号链接：" + path;
    case '3':
    case '4': return "更新包含设备文件：" + path;
    case '6': return "更新包含管道文件：" + path;
    default: return fmt::format("更新包含不支持的条目类型（{}）：{}", type, path);
  }
}

constexpr fs::perms shared_write = fs::perms::group_write | fs::perms::others_write;

// The mode of the folder at `names` below `root`, walked without following links; none when
// there is no such folder.
std::optional<fs::perms> folder_mode(const platform::FileHandle* root, const std::vector<std::string>& names) {
  // Failures to open or inspect also give none, so the caller falls back to the archive's mode
  // instead of stopping. `names` must not be empty.
  if (!root) return std::nullopt;
  const auto parent = open_parent(*root, names);
  if (!parent) return std::nullopt;
  const auto status = platform::entry_status(*parent, names.back(), platform::LinkFollowing::no_follow);
  if (!status || status->kind != platform::FileKind::directory) return std::nullopt;
  return status->permissions;
}

// Folders are made with full owner access so that they can be filled, and get their own mode
// once everything is in them, the deepest first.
Status set_folder_modes(const platform::FileHandle& target,
                        const std::vector<std::pair<std::vector<std::string>, fs::perms>>& modes) {
  // Parents are listed before their contents, so going backwards sets children first. A parent
  // whose final mode denies search could otherwise block the way to the folders below it.
  for (auto it = modes.rbegin(); it != modes.rend(); ++it) {
    const auto& [names, mode] = *it;
    const platform::FileHandle parent = MORVEK_TRY(open_parent(target, names));
    const auto refused = [&](const std::string& why) {
      return fail(fmt::format("无法设置 {} 的权限：{}", join(names, names.size()), why));
    };
    const auto folder = platform::open_folder_in(parent, names.back());
    if (!folder) return refused(folder.error());
    if (auto set = platform::set_mode(*folder, mode); !set) return refused(set.error());
  }
  return {};
}

}  // namespace

Status unpack_update_archive(const platform::FileHandle& archive, const platform::FileHandle& target,
                             const platform::FileHandle* replaced, const ArchiveLimits& limits) {
  Reader reader(archive);
  char header[block];
  std::set<std::string> seen;
  std::set<std::string> folders;
  std::vector<std::pair<std::vector<std::string>, fs::perms>> folder_modes;
  std::uint64_t entries = 0;
  std::uint64_t total = 0;
  for (;;) {
    if (!reader.read(header, block)) return fail(reader.error.empty() ? std::string(incomplete) : reader.error);
    // The first zero block ends the archive and is the only successful way out; whatever follows
    // it is not read. A file that stops without one counts as incomplete.
    if (all_zero(header)) return set_folder_modes(target, folder_modes);
    if (!checksum_matches(header)) return fail("更新包的 tar 头校验失败");
    const std::string magic(header + 257, 6);
    // The explicit length keeps the NUL in the compared string; without it the literal would end
    // after five characters.
    if (magic != std::string("ustar\0", 6) && magic != "ustar ") return fail("更新包不是 ustar 格式的 tar 文件");
    if (++entries > limits.max_entries) return fail("更新包的条目过多");

    std::string path = field(header, 0, 100);
    if (const std::string prefix = field(header, 345, 155); !prefix.empty()) path = prefix + "/" + path;
    const char type = header[156];
    std::uint64_t mode = 0, size = 0;
    // Both numbers are parsed before anything is created, so a malformed header leaves no entry of
    // its own behind.
    if (!octal(header, 100, 8, mode) || !octal(header, 124, 12, size)) return fail("更新包的 tar 头无效：" + path);
    const auto names = MORVEK_TRY(entry_names(path, limits.max_depth));
    if (type != '0' && type != '\0' && type != '5') return fail(refused_type_text(type, path));
    if (mode & 07000) return fail("更新包含带 set-id 或粘滞位的条目：" + path);
    if (names.empty()) {
      // The archive's own root folder, "./".
      if (type != '5') return fail("更新包含不安全的路径：" + path);
      continue;
    }
    // Built from the split names, so "./a" and "a/" share one key and count as duplicates, also
    // when one is a file and the other a folder.
    const std::string key = join(names, names.size());
    if (!seen.insert(key).second) return fail("更新包含重复的条目：" + path);
    // `folders` holds just the folders made in this run, so an entry below a regular file is
    // refused too. This also guarantees the order set_folder_modes relies on.
    if (names.size() > 1 && !folders.contains(join(names, names.size() - 1)))
      return fail("更新包条目的上级文件夹没有先列出：" + path);

    const platform::FileHandle parent = MORVEK_TRY(open_parent(target, names));
    const std::string& leaf = names.back();
    const auto permissions = static_cast<fs::perms>(mode & 0777);
    if (type == '5') {
      if (size != 0) return fail("更新包的文件夹条目带有数据：" + path);
      if (auto made = platform::make_folder_in(parent, leaf, fs::perms::owner_all); !made)
        return fail(fmt::format("无法创建 {}：{}", key, made.error().text));
      folders.insert(key);
      // A mode found in the replaced folder is taken unchanged. Otherwise the archive's is
      // adjusted: 0575 gains owner write to become 0775, then loses group write and ends as 0755.
      folder_modes.emplace_back(
          names, folder_mode(replaced, names).value_or((permissions | fs::perms::owner_all) & ~shared_write));
      continue;
    }
    // Checked before the addition: a size field can hold a number near 2^36, and bounding it first
    // keeps `total` from growing by more than one permitted file.
    if (size > limits.max_file_bytes) return fail("更新包中的文件过大：" + path);
    total += size;
    if (total > limits.max_total_bytes) return fail("更新包解压后过大");
    // Private to the owner while it is being filled; the final mode follows once the data is
    // complete.
    auto file = platform::create_file_in(parent, leaf, fs::perms::owner_read | fs::perms::owner_write);
    if (!file) return fail(fmt::format("无法创建 {}：{}", key, file.error().text));
    MORVEK_CHECK(copy_file_data(reader, *file, size));
    const auto unwritten = [&](const std::string& why) { return fail(fmt::format("无法写入 {}：{}", key, why)); };
    // An archive mode of 0664 becomes 0644, and 0000 becomes 0400 so that the owner can still read
    // the file.
    if (auto set = platform::set_mode(*file, (permissions | fs::perms::owner_read) & ~shared_write); !set)
      return unwritten(set.error());
    if (auto synced = platform::sync(*file); !synced) return unwritten(synced.error());
  }
}

}  // namespace morvek::shell
