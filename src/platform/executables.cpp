/*
 * Searches the folders of PATH in their order and returns the first executable match; nothing is
 * cached, so each call reads the variable again.
 */
#include "platform/executables.h"

#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/file_info.h"
#include "util/path_fold.h"

namespace morvek {
namespace {

std::vector<std::filesystem::path> path_folders(const std::string& path_variable) {
  std::vector<std::filesystem::path> folders;
  std::size_t start = 0;
  // The `<=` keeps a trailing empty entry: "a:" gives "a" and "". An empty or unset PATH gives one
  // empty entry, the current directory.
  while (start <= path_variable.size()) {
    const std::size_t colon = std::min(path_variable.find(':', start), path_variable.size());
    folders.emplace_back(path_variable.substr(start, colon - start));
    start = colon + 1;
  }
  return folders;
}

}  // namespace

std::optional<std::filesystem::path> find_executable_on_path(const std::filesystem::path& name) {
  // Windows also tries the name with each extension of PATHEXT; here the name is the only
  // candidate.
  const std::vector<std::filesystem::path> candidates = {name};
  for (const auto& folder : path_folders(platform::env_var("PATH").value_or(""))) {
    for (const auto& candidate : candidates) {
      // An absolute name replaces the folder when joined, so it is tested as it stands.
      const std::filesystem::path joined = folder / candidate;
      if (platform::is_executable_file(joined)) return absolutize_path(joined);
    }
  }
  return std::nullopt;
}

}  // namespace morvek
