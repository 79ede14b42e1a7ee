#include "shell/updater/app_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include <fmt/format.h>

#include "platform/environment.h"
#include "util/text.h"

namespace morvek::shell {
namespace {

bool is_kind(int dir_fd, std::string_view name, mode_t kind) {
  struct stat info {};
  if (::fstatat(dir_fd, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return (info.st_mode & S_IFMT) == kind;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string random_suffix(std::size_t bytes) {
  std::random_device device;
  std::string text;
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
  const std::filesystem::path canonical = std::filesystem::canonical(folder, error);
  if (error) return fail(fmt::format("无法确定应用文件夹 {}：{}", folder.string(), error.message()));
  if (canonical == canonical.root_path()) return fail("应用文件夹不能是根目录");
  Fd fd(::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(fmt::format("无法打开应用文件夹 {}：{}", canonical.string(), system_error_text(errno)));
  if (!is_kind(fd.get(), application_executable, S_IFREG) || !is_kind(fd.get(), application_resources, S_IFDIR) ||
      !is_kind(fd.get(), application_version_marker, S_IFREG))
    return fail(fmt::format("{} 不是独立的应用文件夹（需要 {}、{} 和 {}）", canonical.string(), application_executable,
                            application_resources, application_version_marker));
  return ApplicationFolder{canonical, canonical.parent_path(), canonical.filename().string()};
}

Result<SiblingFolder> create_sibling_folder(int parent_fd, const ApplicationFolder& folder, std::string_view kind) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = fmt::format(".{}.{}-{}", folder.name, kind, random_suffix());
    if (::mkdirat(parent_fd, name.c_str(), 0755) != 0) {
      if (errno == EEXIST) continue;
      return fail(fmt::format("无法在 {} 中创建文件夹：{}", folder.parent.string(), system_error_text(errno)));
    }
    const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int saved = errno;
      ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR);
      return fail(fmt::format("无法打开新建的文件夹：{}", system_error_text(saved)));
    }
    return SiblingFolder{fd, std::move(name)};
  }
  return fail("无法在应用文件夹旁创建临时文件夹");
}

Status check_folder_replaceable(const ApplicationFolder& folder) {
  if (::faccessat(AT_FDCWD, folder.parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return fail(fmt::format("应用文件夹所在的 {} 不可写", folder.parent.string()));
  Fd parent(::open(folder.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return fail(fmt::format("无法打开 {}：{}", folder.parent.string(), system_error_text(errno)));
  // The only sure test of the exchange is one: two empty folders of our own trade places.
  (void)lock_application_parent(parent.get(), true);
  auto first = MORVEK_TRY(create_sibling_folder(parent.get(), folder, "probe"));
  ::close(first.fd);
  auto second = create_sibling_folder(parent.get(), folder, "probe");
  if (!second) {
    ::unlinkat(parent.get(), first.name.c_str(), AT_REMOVEDIR);
    return fail(second.error());
  }
  ::close(second->fd);
  const int exchanged =
      ::renameat2(parent.get(), first.name.c_str(), parent.get(), second->name.c_str(), RENAME_EXCHANGE);
  const int saved = errno;
  ::unlinkat(parent.get(), first.name.c_str(), AT_REMOVEDIR);
  ::unlinkat(parent.get(), second->name.c_str(), AT_REMOVEDIR);
  if (exchanged != 0)
    return fail(fmt::format("{} 所在的文件系统不支持原子替换文件夹：{}", folder.parent.string(), system_error_text(saved)));
  return {};
}

void remove_folder_tree(int parent_fd, const std::string& name) {
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlinkat(parent_fd, name.c_str(), 0);
    return;
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  std::vector<std::pair<std::string, bool>> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    entries.emplace_back(std::string(entry_name), is_kind(::dirfd(dir), entry_name, S_IFDIR));
  }
  for (const auto& [entry_name, folder] : entries) {
    if (folder) remove_folder_tree(::dirfd(dir), entry_name);
    else ::unlinkat(::dirfd(dir), entry_name.c_str(), 0);
  }
  ::closedir(dir);
  ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR);
}

std::optional<std::string> read_version_marker(int folder_fd) {
  const int fd = ::openat(folder_fd, std::string(application_version_marker).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Fd owned(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 256) return std::nullopt;
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  if (::read(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return std::nullopt;
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(0, 1);
  return text;
}

bool lock_application_parent(int parent_fd, bool wait) {
  for (;;) {
    if (::flock(parent_fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return true;
    if (errno != EINTR) return false;
  }
}

namespace {

// ".NAME.KIND-" followed by the random suffix create_sibling_folder gives.
bool is_sibling_folder_name(std::string_view entry, const ApplicationFolder& folder, std::string_view kind) {
  const std::string prefix = fmt::format(".{}.{}-", folder.name, kind);
  if (!entry.starts_with(prefix)) return false;
  const std::string_view suffix = entry.substr(prefix.size());
  return suffix.size() == 16 && suffix.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::vector<std::string> remove_update_leftovers(const ApplicationFolder& folder) {
  std::vector<std::string> removed;
  Fd parent(::open(folder.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0 || !lock_application_parent(parent.get(), false)) return removed;
  std::vector<std::string> names;
  {
    // The listing reads through a descriptor of its own, which the closing of the listing closes.
    const int listing = ::openat(parent.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
      if (listing >= 0) ::close(listing);
      return removed;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == folder.replaced_name() || is_sibling_folder_name(name, folder, "update") ||
          is_sibling_folder_name(name, folder, "probe"))
        names.emplace_back(name);
    }
    ::closedir(dir);
  }
  for (const std::string& name : names) {
    if (!is_kind(parent.get(), name, S_IFDIR)) continue;
    remove_folder_tree(parent.get(), name);
    removed.push_back(name);
  }
  return removed;
}

}  // namespace morvek::shell
