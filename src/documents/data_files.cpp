#include "documents/data_files.h"

#include "app_state/app_state.h"
#include "documents/save_target_grant.h"
#include "platform/atomic_write.h"
#include "platform/file_info.h"
#include "platform/files.h"
#include "platform/home_path.h"
#include "security/path_rules.h"
#include "util/path_fold.h"
#include "util/text.h"

namespace morvek {
namespace {

struct GatedPath {
  std::filesystem::path path;  // absolute and folded
  bool permitted = false;
};

// The gate's first steps, kept apart from its verdict so that a write can still accept the
// save dialog's target after the roots refused it.
Result<GatedPath> gate(std::string_view text, const AppState& state, bool allow_python_dir) {
  // Trimming and expansion are one step; an empty result means the text was only white space.
  const std::string expanded = expand_home_path(text);
  if (expanded.empty()) return fail("文件路径不能为空");
  GatedPath gated{absolutize_path(expanded), false};
  // The system reads a path only up to a NUL byte: such a text names no file of its own.
  if (expanded.find('\0') != std::string::npos) return gated;
  gated.permitted = path_is_within(state.user_data_dir, gated.path) ||
                    (allow_python_dir && path_is_within(state.python_dir, gated.path));
  return gated;
}

}  // namespace

Result<std::filesystem::path> resolve_config_file_path(std::string_view text, const AppState& state,
                                                       bool allow_python_dir) {
  const GatedPath gated = MORVEK_TRY(gate(text, state, allow_python_dir));
  if (!gated.permitted) return fail(std::string(data_file_outside_text));
  return gated.path;
}

Result<std::string> read_data_file(std::string_view path, const AppState& state) {
  const std::filesystem::path file = MORVEK_TRY(resolve_config_file_path(path, state, true));
  std::string content = MORVEK_TRY(platform::read_whole_file(file));
  if (!is_valid_utf8(content)) return fail("stream did not contain valid UTF-8");
  return content;
}

Status write_data_file(std::string_view path, std::string_view content, const AppState& state,
                       SaveTargetGrant& grant) {
  const GatedPath gated = MORVEK_TRY(gate(path, state, false));
  if (!gated.permitted && !grant.take(gated.path)) return fail(std::string(data_file_outside_text));
  return write_file_atomic(gated.path, content);
}

bool data_file_exists(std::string_view path, const AppState& state) {
  const auto file = resolve_config_file_path(path, state, true);
  return file && platform::file_status(*file, platform::LinkFollowing::follow).has_value();
}

bool directory_exists(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  const auto status = platform::file_status(absolutize_path(std::filesystem::path(path)),
                                            platform::LinkFollowing::follow);
  return status && status->kind == platform::FileKind::directory;
}

}  // namespace morvek
