#include "shell/updater.h"

#include <filesystem>
#include <sstream>
#include <string_view>

#include <fmt/format.h>

#include "net/fetch.h"
#include "net/guarded_transfer.h"
#include "platform/file_handle.h"
#include "platform/file_info.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "shell/updater/app_folder.h"
#include "shell/updater/update_archive.h"
#include "shell/updater/update_manifest.h"
#include "shell/updater/update_probe.h"
#include "util/versions.h"

namespace morvek::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view user_agent = "morvek-updater";
constexpr std::uint64_t manifest_limit = 1024 * 1024;
constexpr std::uint64_t package_limit = 512ull * 1024 * 1024;
constexpr std::chrono::minutes package_timeout{10};

// The staging folder is removed unless it was swapped in, whatever ends the install.
class StagingFolder {
 public:
  StagingFolder(const platform::FileHandle& parent, SiblingFolder folder)
      : parent_(parent), folder_(std::move(folder)) {}
  ~StagingFolder() {
    folder_.folder = platform::FileHandle();
    if (!kept_) remove_folder_tree(parent_, folder_.name);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const platform::FileHandle& folder() const { return folder_.folder; }
  const std::string& name() const { return folder_.name; }
  void keep() { kept_ = true; }

 private:
  const platform::FileHandle& parent_;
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
Status check_unpacked_folder(const platform::FileHandle& folder, std::string_view version) {
  using platform::FileKind;
  constexpr auto no_follow = platform::LinkFollowing::no_follow;
  const auto executable = platform::entry_status(folder, application_executable, no_follow);
  if (!executable || executable->kind != FileKind::regular ||
      (executable->permissions & fs::perms::owner_exec) == fs::perms::none)
    return fail(fmt::format("更新包缺少可执行文件 {}", application_executable));
  const auto resources = platform::entry_status(folder, application_resources, no_follow);
  if (!resources || resources->kind != FileKind::directory)
    return fail(fmt::format("更新包缺少 {} 文件夹", application_resources));
  const auto marker = read_version_marker(folder);
  if (!marker) return fail(fmt::format("更新包缺少版本标记 {}", application_version_marker));
  if (*marker != version) return fail(fmt::format("更新包的版本标记 {} 与签名的版本 {} 不一致", *marker, version));
  return {};
}

// A file beside the application folder that no one else can open: unlinked as soon as it
// exists, so nothing stays behind whatever ends the install.
Result<platform::FileHandle> create_download_file(const platform::FileHandle& parent, const ApplicationFolder& folder) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = fmt::format(".{}.download-{}", folder.name, random_suffix());
    auto file = platform::create_file_in(parent, name, fs::perms::owner_read | fs::perms::owner_write);
    if (!file && file.error().name_taken) continue;
    if (!file) return fail("无法创建更新包的下载文件：" + file.error().text);
    (void)platform::remove_entry_in(parent, name);
    return std::move(*file);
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

  const auto parent = platform::open_folder(folder.parent);
  if (!parent) return fail(fmt::format("无法打开 {}：{}", folder.parent.string(), parent.error()));
  const platform::FileHandle download = MORVEK_TRY(create_download_file(*parent, folder));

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
    if (auto written = platform::write_all(download, chunk); !written)
      return fail("无法写入下载的更新包：" + written.error());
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
  (void)lock_application_parent(*parent, true);
  StagingFolder staging(*parent, MORVEK_TRY(create_sibling_folder(*parent, folder, "update")));
  // The new folder takes the modes of the one it replaces: whoever could run the old version
  // runs the new one, whatever the umask of this process.
  const auto unreadable = [&](const std::string& why) {
    return fail(fmt::format("无法读取应用文件夹 {}：{}", folder.path.string(), why));
  };
  const auto current = platform::open_folder_in(*parent, folder.name);
  if (!current) return unreadable(current.error());
  const auto current_status = platform::status_of(*current);
  if (!current_status) return unreadable(current_status.error());
  if (auto unpacked = unpack_update_archive(download, staging.folder(), &*current); !unpacked)
    return fail("解压更新包失败：" + unpacked.error());
  MORVEK_CHECK(check_unpacked_folder(staging.folder(), offer.version));
  if (auto set = platform::set_mode(staging.folder(), current_status->permissions); !set)
    return fail("无法设置解压的更新的权限：" + set.error());
  if (auto synced = platform::sync(staging.folder()); !synced) return fail("无法写入解压的更新：" + synced.error());
  // A new version takes the running one's place only once it has shown that it starts: one
  // that passes exec but then fails (a library the machine lacks, an exit at start, a hang)
  // would otherwise be the only version left, and no version would start to put things back.
  MORVEK_CHECK(probe_new_version(folder.parent / staging.name() / std::string(application_executable),
                                 offer.version, config_.probe_timeout));

  if (gate && !gate()) return InstallOutcome{};
  if (auto exchanged = platform::exchange_in(*parent, staging.name(), folder.name); !exchanged)
    return fail("无法替换应用文件夹：" + exchanged.error());
  // The staging name now holds the replaced folder; it waits under a fixed name until the new
  // version has started and removes it. One left by an earlier update goes first.
  staging.keep();
  remove_folder_tree(*parent, folder.replaced_name());
  (void)platform::rename_in(*parent, staging.name(), folder.replaced_name());
  (void)platform::sync(*parent);
  return InstallOutcome{true, folder.path / std::string(application_executable)};
}

std::string exec_installed_update(const std::filesystem::path& executable, std::vector<std::string> args) {
  if (args.empty()) args.emplace_back();
  args[0] = executable.string();
  // The new version starts without the variable, so it never reports an earlier failure.
  platform::EnvironmentList environment = platform::system_process_ops().host_environment();
  std::erase_if(environment, [](const auto& variable) { return variable.first == update_failure_variable; });
  std::string why = fmt::format("无法启动新版本 {}：{}", executable.string(),
                                platform::replace_running_program(executable, args, environment));

  // The replaced folder waits beside the new one under its fixed name: the two trade places
  // again, and the new one is removed when the old version has started.
  const std::filesystem::path folder = executable.parent_path();
  const ApplicationFolder shape{folder, folder.parent_path(), folder.filename().string()};
  const auto parent = platform::open_folder(shape.parent);
  if (!parent) return why + "；也无法恢复原来的版本：" + parent.error();
  (void)lock_application_parent(*parent, true);
  if (auto exchanged = platform::exchange_in(*parent, shape.replaced_name(), shape.name); !exchanged)
    return why + "；也无法恢复原来的版本：" + exchanged.error();
  (void)platform::sync(*parent);
  environment.emplace_back(update_failure_variable, why);
  return why + "；也无法启动原来的版本：" + platform::replace_running_program(executable, args, environment);
}

void remove_update_leftovers(const std::optional<std::filesystem::path>& application_dir) {
  const auto folder = locate_application_folder(application_dir);
  if (!folder) return;
  (void)remove_update_leftovers(*folder);
}

}  // namespace morvek::shell
