#pragma once
// Where a test finds what it reads from the source tree: fixtures, task scripts, the scripts
// of its loopback servers. The folder is built in, so a unit binary finds them however it is
// started: by ctest, or by hand from any folder.
#include <filesystem>
#include <string_view>

namespace morvek::test {

// `relative` below the root of the source tree.
inline std::filesystem::path source_path(std::string_view relative) {
  return std::filesystem::path(MORVEK_TEST_SOURCE_DIR) / relative;
}

// `relative` below tests/fixtures.
inline std::filesystem::path fixture_path(std::string_view relative) {
  return source_path("tests/fixtures") / relative;
}

}  // namespace morvek::test
