#include "shell/updater/update_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "util/text.h"

namespace morvek::shell {
namespace {

constexpr std::size_t block = 512;
constexpr std::string_view incomplete = "更新包不完整";

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads the archive front to back through its own offset, so the descriptor's is untouched.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  // Fills `out` completely; false at the end of the file or on an error (`error` tells).
  bool read(char* out, std::size_t length) {
    while (length > 0) {
      const ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = system_error_text(errno);
        return false;
      }
      if (got == 0) return false;
      offset_ += static_cast<std::uint64_t>(got);
      out += got;
      length -= static_cast<std::size_t>(got);
    }
    return true;
  }
  std::string error;

 private:
  int fd_;
  std::uint64_t offset_ = 0;
};

std::string field(const char* header, std::size_t at, std::size_t length) {
  std::string_view text(header + at, length);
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
    if (value >> 60) return false;
    value = value * 8 + static_cast<std::uint64_t>(text[i] - '0');
  }
  for (; i < text.size(); ++i)
    if (text[i] != ' ' && text[i] != '\0') return false;
  return count > 0;
}

bool checksum_matches(const char* header) {
  std::uint64_t expected = 0;
  if (!octal(header, 148, 8, expected)) return false;
  std::uint64_t sum = 0;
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
  const std::string shown = path;
  if (path.starts_with('/')) return fail("更新包含绝对路径：" + shown);
  while (path.starts_with("./")) path.erase(0, 2);
  while (path.ends_with('/')) path.pop_back();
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
Result<Descriptor> open_parent(int target_fd, const std::vector<std::string>& names) {
  Descriptor current(::fcntl(target_fd, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return fail(system_error_text(errno));
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    Descriptor next(::openat(current.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return fail(fmt::format("无法打开 {}：{}", join(names, i + 1), system_error_text(errno)));
    current = std::move(next);
  }
  return current;
}

Status write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(system_error_text(errno));
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return {};
}

Status copy_file_data(Reader& reader, int fd, std::uint64_t size) {
  std::vector<char> buffer(64 * 1024);
  std::uint64_t remaining = size;
  while (remaining > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size()));
    if (!reader.read(buffer.data(), piece))
      return fail(reader.error.empty() ? std::string(incomplete) : reader.error);
    MORVEK_CHECK(write_all(fd, buffer.data(), piece));
    remaining -= piece;
  }
  const std::uint64_t padding = (block - size % block) % block;
  if (padding && !reader.read(buffer.data(), static_cast<std::size_t>(padding)))
    return fail(reader.error.empty() ? std::string(incomplete) : reader.error);
  return {};
}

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

constexpr mode_t shared_write = S_IWGRP | S_IWOTH;

// The mode of the folder at `names` below `root_fd`, walked without following links; none
// when there is no such folder.
std::optional<mode_t> folder_mode(int root_fd, const std::vector<std::string>& names) {
  if (root_fd < 0) return std::nullopt;
  const auto parent = open_parent(root_fd, names);
  if (!parent) return std::nullopt;
  struct stat info {};
  if (::fstatat(parent->get(), names.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
    return std::nullopt;
  return info.st_mode & 07777;
}

// Folders are made with full owner access so that they can be filled, and get their own mode
// once everything is in them, the deepest first.
Status set_folder_modes(int target_fd, const std::vector<std::pair<std::vector<std::string>, mode_t>>& modes) {
  for (auto it = modes.rbegin(); it != modes.rend(); ++it) {
    const auto& [names, mode] = *it;
    const Descriptor parent = MORVEK_TRY(open_parent(target_fd, names));
    const Descriptor folder(
        ::openat(parent.get(), names.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0 || ::fchmod(folder.get(), mode) != 0)
      return fail(fmt::format("无法设置 {} 的权限：{}", join(names, names.size()), system_error_text(errno)));
  }
  return {};
}

}  // namespace

Status unpack_update_archive(int archive_fd, int target_fd, int replaced_fd, const ArchiveLimits& limits) {
  Reader reader(archive_fd);
  char header[block];
  std::set<std::string> seen;
  std::set<std::string> folders;
  std::vector<std::pair<std::vector<std::string>, mode_t>> folder_modes;
  std::uint64_t entries = 0;
  std::uint64_t total = 0;
  for (;;) {
    if (!reader.read(header, block)) return fail(reader.error.empty() ? std::string(incomplete) : reader.error);
    if (all_zero(header)) return set_folder_modes(target_fd, folder_modes);
    if (!checksum_matches(header)) return fail("更新包的 tar 头校验失败");
    const std::string magic(header + 257, 6);
    if (magic != std::string("ustar\0", 6) && magic != "ustar ") return fail("更新包不是 ustar 格式的 tar 文件");
    if (++entries > limits.max_entries) return fail("更新包的条目过多");

    std::string path = field(header, 0, 100);
    if (const std::string prefix = field(header, 345, 155); !prefix.empty()) path = prefix + "/" + path;
    const char type = header[156];
    std::uint64_t mode = 0, size = 0;
    if (!octal(header, 100, 8, mode) || !octal(header, 124, 12, size)) return fail("更新包的 tar 头无效：" + path);
    const auto names = MORVEK_TRY(entry_names(path, limits.max_depth));
    if (type != '0' && type != '\0' && type != '5') return fail(refused_type_text(type, path));
    if (mode & 07000) return fail("更新包含带 set-id 或粘滞位的条目：" + path);
    if (names.empty()) {
      // The archive's own root folder, "./".
      if (type != '5') return fail("更新包含不安全的路径：" + path);
      continue;
    }
    const std::string key = join(names, names.size());
    if (!seen.insert(key).second) return fail("更新包含重复的条目：" + path);
    if (names.size() > 1 && !folders.contains(join(names, names.size() - 1)))
      return fail("更新包条目的上级文件夹没有先列出：" + path);

    const Descriptor parent = MORVEK_TRY(open_parent(target_fd, names));
    const std::string& leaf = names.back();
    const auto permissions = static_cast<mode_t>(mode & 0777);
    if (type == '5') {
      if (size != 0) return fail("更新包的文件夹条目带有数据：" + path);
      if (::mkdirat(parent.get(), leaf.c_str(), S_IRWXU) != 0)
        return fail(fmt::format("无法创建 {}：{}", key, system_error_text(errno)));
      folders.insert(key);
      folder_modes.emplace_back(names, folder_mode(replaced_fd, names).value_or((permissions | S_IRWXU) & ~shared_write));
      continue;
    }
    if (size > limits.max_file_bytes) return fail("更新包中的文件过大：" + path);
    total += size;
    if (total > limits.max_total_bytes) return fail("更新包解压后过大");
    Descriptor file(::openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             S_IRUSR | S_IWUSR));
    if (file.get() < 0) return fail(fmt::format("无法创建 {}：{}", key, system_error_text(errno)));
    MORVEK_CHECK(copy_file_data(reader, file.get(), size));
    if (::fchmod(file.get(), (permissions | S_IRUSR) & ~shared_write) != 0 || ::fsync(file.get()) != 0)
      return fail(fmt::format("无法写入 {}：{}", key, system_error_text(errno)));
  }
}

}  // namespace morvek::shell
