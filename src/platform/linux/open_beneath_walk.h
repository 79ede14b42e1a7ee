#pragma once
// The fallback of open_file_beneath for kernels without openat2: one component at a time,
// each opened relative to the previous one without following links. Declared here so that
// tests reach it on kernels that never take this road.
#include "platform/open_beneath.h"

namespace morvek::platform {

std::expected<FileHandle, OpenBeneathFailure> open_file_beneath_by_walk(
    const std::filesystem::path& root, const std::filesystem::path& relative);

}  // namespace morvek::platform
