#include "shell/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include <fmt/format.h>

#include "net/fetch.h"
#include "net/guarded_transfer.h"
#include "shell/updater/app_folder.h"
#include "shell/updater/update_archive.h"
#include "shell/updater/update_manifest.h"
#include "shell/updater/update_probe.h"
#include "util/text.h"
#include "util/versions.h"

namespace morvek::shell {
namespace {

constexpr std::string_view user_agent = "morvek-updater";
constexpr std::uint64_t manifest_limit = 1024 * 1024;
constexpr std::uint64_t package_limit = 512ull * 1024 * 1024;
constexpr std::chrono::minutes package_timeout{10};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The staging folder is removed unless it was swapped in, whatever ends the install.
class StagingFolder {
 public:
  StagingFolder(int parent_fd, SiblingFolder folder) : parent_fd_(parent_fd), folder_(std::move(folder)) {}
  ~StagingFolder() {
    ::close(folder_.fd);
    if (!kept_) remove_folder_tree(parent_fd_, folder_.name);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  int fd() const { return folder_.fd; }
  const std::string& name() const { return folder_.name; }
  void keep() { kept_ = true; }

 private:
  int parent_fd_;
  SiblingFolder folder_;
  bool kept_ = false;
};

// The trusted comment holds "version:{version}" and "platform:{platform}" among words
// separated by white space (a timestamp or the file name may stand beside them).
Status check_trusted_comment(std::string_view comment, std::string_view version) {
  std::istringstream words{std::string(comment)};
  std::optional<std::string> signed_version;
  std::optional<std::string> signed_platform;
  std::string word;
  while (words >> word) {
    auto take = [&](std::string_view key, std::optional<std::string>& slot) -> Status {
      if (!word.starts_with(key)) return {};
      if (slot) return fail("更新签名的可信注释重复注明了 " + std::string(key));
      slot = word.substr(key.size());
      return {};
    };
    MORVEK_CHECK(take("version:", signed_version));
    MORVEK_CHECK(take("platform:", signed_platform));
  }
  if (!signed_version || !signed_platform) return fail("更新签名的可信注释没有注明版本和平台");
  if (*signed_version != version)
    return fail(fmt::format("更新签名的版本 {} 与更新清单的版本 {} 不一致", *signed_version, version));
  if (*signed_platform != update_platform)
    return fail(fmt::format("更新签名的平台 {} 与本机平台 {} 不一致", *signed_platform, update_platform));
  return {};
}

// The unpacked folder is a whole application of the signed version.
Status check_unpacked_folder(int folder_fd, std::string_view version) {
  struct stat info {};
  const std::string executable(application_executable);
  if (::fstatat(folder_fd, executable.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
      !(info.st_mode & S_IXUSR))
    return fail("更新包缺少可执行文件 " + executable);
  const std::string resources(application_resources);
  if (::fstatat(folder_fd, resources.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
    return fail("更新包缺少 " + resources + " 文件夹");
  const auto marker = read_version_marker(folder_fd);
  if (!marker) return fail(fmt::format("更新包缺少版本标记 {}", application_version_marker));
  if (*marker != version) return fail(fmt::format("更新包的版本标记 {} 与签名的版本 {} 不一致", *marker, version));
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail("无法写入下载的更新包：" + system_error_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// A file beside the application folder that no one else can open: unlinked as soon as it
// exists, so nothing stays behind whatever ends the install.
Result<int> create_download_file(int parent_fd, const ApplicationFolder& folder) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = fmt::format(".{}.download-{}", folder.name, random_suffix());
    const int fd = ::openat(parent_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return fail("无法创建更新包的下载文件：" + system_error_text(errno));
    ::unlinkat(parent_fd, name.c_str(), 0);
    return fd;
  }
  return fail("无法创建更新包的下载文件");
}

}  // namespace

Result<Updater> Updater::create(UpdaterConfig config) {
  if (config.endpoints.size() != 1 || config.endpoints.front().empty()) return fail("需要恰好一个更新地址");
  auto key = parse_minisign_public_key(config.pubkey);
  if (!key) return fail("更新公钥无效：" + key.error());
  return Updater(std::move(config), std::move(*key));
}

Result<std::optional<UpdateOffer>> Updater::check() const {
  auto body = fetch_remote_bytes(config_.endpoints.front(), user_agent, manifest_limit, UrlPolicy::HttpsOnly,
                                 config_.repository);
  if (!body) return fail("无法读取更新清单：" + body.error());
  auto offer = parse_update_manifest(*body);
  if (!offer) return fail("更新清单无效：" + offer.error());
  if (compare_versions(offer->version, config_.current_version) != std::strong_ordering::greater)
    return std::optional<UpdateOffer>();
  return std::optional<UpdateOffer>(std::move(*offer));
}

Status Updater::installable() const {
  const ApplicationFolder folder = MORVEK_TRY(locate_application_folder(config_.application_dir));
  return check_folder_replaceable(folder);
}

Result<InstallOutcome> Updater::download_and_install(const UpdateOffer& offer, const UpdateChunkCallback& on_chunk,
                                                     const UpdateCommitGate& gate) const {
  // Everything that can be judged without the package is judged before the download.
  if (compare_versions(offer.version, config_.current_version) != std::strong_ordering::greater)
    return fail(fmt::format("拒绝安装不比当前版本 {} 新的版本 {}", config_.current_version, offer.version));
  const ApplicationFolder folder = MORVEK_TRY(locate_application_folder(config_.application_dir));
  MORVEK_CHECK(check_folder_replaceable(folder));
  const MinisignSignature signature = MORVEK_TRY(parse_minisign_signature(offer.signature));
  const std::string comment = MORVEK_TRY(check_minisign_envelope(key_, signature));
  MORVEK_CHECK(check_trusted_comment(comment, offer.version));

  Fd parent(::open(folder.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return fail(fmt::format("无法打开 {}：{}", folder.parent.string(), system_error_text(errno)));
  Fd download(MORVEK_TRY(create_download_file(parent.get(), folder)));

  const ParsedUrl url = MORVEK_TRY(parse_url(offer.url));
  const TransferRequest request{
      .user_agent = std::string(user_agent),
      .total_timeout = package_timeout,
      .stall_timeout = config_.package_stall_timeout,
      .redirect_policy = make_redirect_policy(UrlPolicy::HttpsOnly, "更新包重定向到不安全地址", config_.repository),
      .max_body_bytes = package_limit,
      .too_large_message = "更新包超过大小限制",
  };
  MinisignFileDigest digest;
  std::optional<std::uint64_t> total;
  TransferHooks hooks;
  hooks.on_head = [](const ResponseHead& head) -> Status {
    if (head.status < 200 || head.status > 299) return fail(fmt::format("下载更新包失败：HTTP {}", head.status));
    return {};
  };
  hooks.on_body_start = [&total](const ResponseHead& head) { total = head.content_length; };
  hooks.on_chunk = [&](std::string_view chunk) -> Status {
    MORVEK_CHECK(write_all(download.get(), chunk));
    digest.update(chunk);
    if (on_chunk) on_chunk(chunk.size(), total);
    return {};
  };
  if (auto done = run_guarded_transfer(url, request, hooks); !done) {
    if (done.error().kind == TransferError::Kind::transport) return fail("下载更新包失败：" + done.error().message);
    return fail(std::move(done.error().message));
  }
  if (!digest.verify(key_, signature)) return fail("更新包的签名校验失败");

  // From the first folder made beside the application folder to the last rename, the start-up
  // clean-up of another instance leaves this update's folders alone.
  (void)lock_application_parent(parent.get(), true);
  StagingFolder staging(parent.get(), MORVEK_TRY(create_sibling_folder(parent.get(), folder, "update")));
  // The new folder takes the modes of the one it replaces: whoever could run the old version
  // runs the new one, whatever the umask of this process.
  Fd current(::openat(parent.get(), folder.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat current_info {};
  if (current.get() < 0 || ::fstat(current.get(), &current_info) != 0)
    return fail(fmt::format("无法读取应用文件夹 {}：{}", folder.path.string(), system_error_text(errno)));
  if (auto unpacked = unpack_update_archive(download.get(), staging.fd(), current.get()); !unpacked)
    return fail("解压更新包失败：" + unpacked.error());
  MORVEK_CHECK(check_unpacked_folder(staging.fd(), offer.version));
  if (::fchmod(staging.fd(), current_info.st_mode & 07777) != 0)
    return fail("无法设置解压的更新的权限：" + system_error_text(errno));
  if (::fsync(staging.fd()) != 0) return fail("无法写入解压的更新：" + system_error_text(errno));
  // A new version takes the running one's place only once it has shown that it starts: one
  // that passes exec but then fails (a library the machine lacks, an exit at start, a hang)
  // would otherwise be the only version left, and no version would start to put things back.
  MORVEK_CHECK(probe_new_version(folder.parent / staging.name() / std::string(application_executable),
                                 offer.version, config_.probe_timeout));

  if (gate && !gate()) return InstallOutcome{};
  if (::renameat2(parent.get(), staging.name().c_str(), parent.get(), folder.name.c_str(), RENAME_EXCHANGE) != 0)
    return fail("无法替换应用文件夹：" + system_error_text(errno));
  // The staging name now holds the replaced folder; it waits under a fixed name until the new
  // version has started and removes it. One left by an earlier update goes first.
  staging.keep();
  remove_folder_tree(parent.get(), folder.replaced_name());
  ::renameat(parent.get(), staging.name().c_str(), parent.get(), folder.replaced_name().c_str());
  ::fsync(parent.get());
  return InstallOutcome{true, folder.path / std::string(application_executable)};
}

std::string exec_installed_update(const std::filesystem::path& executable, std::vector<std::string> args) {
  if (args.empty()) args.emplace_back();
  args[0] = executable.string();
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The new version starts without the variable, so it never reports an earlier failure.
  const std::string variable_prefix = fmt::format("{}=", update_failure_variable);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry)
    if (!std::string_view(*entry).starts_with(variable_prefix)) environment.emplace_back(*entry);
  const auto start = [&] {
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    ::execve(executable.c_str(), argv.data(), envp.data());
    return errno;
  };
  std::string why = fmt::format("无法启动新版本 {}：{}", executable.string(), system_error_text(start()));

  // The replaced folder waits beside the new one under its fixed name: the two trade places
  // again, and the new one is removed when the old version has started.
  const std::filesystem::path folder = executable.parent_path();
  const ApplicationFolder shape{folder, folder.parent_path(), folder.filename().string()};
  Fd parent(::open(shape.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return why + "；也无法恢复原来的版本：" + system_error_text(errno);
  (void)lock_application_parent(parent.get(), true);
  if (::renameat2(parent.get(), shape.replaced_name().c_str(), parent.get(), shape.name.c_str(), RENAME_EXCHANGE) != 0)
    return why + "；也无法恢复原来的版本：" + system_error_text(errno);
  ::fsync(parent.get());
  environment.push_back(variable_prefix + why);
  return why + "；也无法启动原来的版本：" + system_error_text(start());
}

void remove_update_leftovers(const std::optional<std::filesystem::path>& application_dir) {
  const auto folder = locate_application_folder(application_dir);
  if (!folder) return;
  (void)remove_update_leftovers(*folder);
}

}  // namespace morvek::shell
