/*
 * Carries a plugin's old login and configuration files into its data folder. A fixed table maps a
 * plugin id to relative file names; the copy looks for each name in the source folders, in the
 * order given, and a candidate must pass path, kind and target tests before it is copied. One that
 * fails a test is skipped and the loop goes on, so a repeated run only fills in what is still
 * absent.
 */
#include "tasks/legacy_data.h"

#include <array>
#include <system_error>

#include "platform/file_info.h"
#include "platform/files.h"
#include "security/path_rules.h"

namespace morvek {
namespace {

struct LegacyFiles {
  std::string_view plugin_id;
  std::span<const std::string_view> files;
};

constexpr std::array<std::string_view, 1> ima_files = {"ima_config.json"};
constexpr std::array<std::string_view, 1> wiz_files = {".wiz_auth.json"};
constexpr std::array<std::string_view, 1> zsxq_files = {".zsxq_auth.json"};
constexpr std::array<std::string_view, 2> yuque_files = {".yuque_auth.json", ".yuque_import_config.json"};
constexpr std::array<std::string_view, 3> feishu_files = {".feishu_auth.json", "feishu_import_config.json",
                                                          ".feishu_import_config.json"};
constexpr std::array<std::string_view, 1> youdao_files = {".youdao_auth.json"};
constexpr std::array<std::string_view, 3> yinxiang_files = {
    "yinxiang/yinxiang_china.db", "yinxiang/yinxiang_china.db-shm", "yinxiang/yinxiang_china.db-wal"};
constexpr std::array<std::string_view, 1> aliyun_files = {".aliyun_thoughts_auth.json"};

// The spans point into the arrays above, which live as long as the program, so a span handed out
// by the lookup stays valid. A new row also needs the count in the type raised.
constexpr std::array<LegacyFiles, 8> legacy_table = {{
    {"ima", ima_files},
    {"wiz", wiz_files},
    {"zsxq", zsxq_files},
    {"yuque", yuque_files},
    {"feishu", feishu_files},
    {"youdao", youdao_files},
    {"yinxiang", yinxiang_files},
    {"aliyun_thoughts", aliyun_files},
}};

bool is_kind(const std::filesystem::path& path, platform::FileKind kind, platform::LinkFollowing links) {
  const auto status = platform::file_status(path, links);
  return status && status->kind == kind;
}

// Anything at all under the name, a dangling link included: copying through a link would
// write wherever it points.
bool entry_exists(const std::filesystem::path& path) {
  return platform::file_status(path, platform::LinkFollowing::no_follow).has_value();
}

}  // namespace

std::span<const std::string_view> legacy_provider_files(std::string_view plugin_id) {
  for (const auto& entry : legacy_table)
    if (entry.plugin_id == plugin_id) return entry.files;
  return {};
}

void copy_legacy_provider_data(std::string_view plugin_id, const std::vector<std::filesystem::path>& source_dirs,
                               const std::filesystem::path& data_dir) {
  const auto files = legacy_provider_files(plugin_id);
  for (const auto& source_dir : source_dirs) {
    for (const std::string_view file : files) {
      const std::filesystem::path source = source_dir / file;
      const std::filesystem::path target = data_dir / file;
      if (source == source_dir || target == data_dir || source == target) continue;
      if (!path_is_within(source_dir, source) || !path_is_within(data_dir, target)) continue;
      // A target copied from an earlier source folder counts as existing here, which is how the
      // first folder wins.
      if (!is_kind(source, platform::FileKind::regular, platform::LinkFollowing::follow) || entry_exists(target))
        continue;
      // `copy_file` makes no folders, and a name such as "yinxiang/yinxiang_china.db" needs its
      // subfolder first.
      if (!platform::create_dir_all(target.parent_path())) continue;
      std::error_code ignored;
      // With no overwrite option, a target that has appeared since the test above makes the copy
      // fail and stays as it is.
      std::filesystem::copy_file(source, target, std::filesystem::copy_options::none, ignored);
    }
  }
}

}  // namespace morvek
