#pragma once
// A package file the user picked, read whole within the package size limit.
#include <cstdint>
#include <filesystem>
#include <string>

#include "plugins/package.h"
#include "util/result.h"

namespace morvek {

// Reads the package at `path`, never more than the limit and one byte, so a file that grows
// after its size was read is refused without being held. Anything but a regular file counts
// as missing. Only a test sets another limit: the refusal names the real one.
Result<std::string> read_package_file(const std::filesystem::path& path,
                                      std::uint64_t limit_bytes = max_package_bytes);

}  // namespace morvek
