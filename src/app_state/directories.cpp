/*
 * Finds the program's folder and the user's data folder. Each lookup goes from the most specific
 * source to a fallback; application_dir alone can return an error, since resolve_user_data_dir
 * ends at the folder it was given.
 */
#include "app_state/directories.h"

#include <system_error>

#include "platform/environment.h"
#include "util/path_fold.h"

namespace morvek {

Result<std::filesystem::path> application_dir() {
  if (auto exe = platform::executable_path(); exe && exe->has_parent_path())
    return exe->parent_path();
  // The error_code overload reports a missing directory as a value instead of throwing.
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  if (error) return fail("无法确定应用目录");
  return cwd;
}

std::optional<std::filesystem::path> roaming_data_dir() {
  // The XDG standard has relative paths ignored, so only an absolute value counts.
  if (auto xdg = platform::env_var("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return std::filesystem::path(*xdg);
  if (auto home = platform::home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::filesystem::path resolve_user_data_dir(const std::filesystem::path& app_dir) {
  if (auto configured = platform::env_var("MORVEK_USER_DATA_DIR"); configured && !configured->empty())
    return absolutize_path(*configured);
  if (auto roaming = roaming_data_dir()) return *roaming / "morvek";
  return app_dir / "morvek";
}

}  // namespace morvek
