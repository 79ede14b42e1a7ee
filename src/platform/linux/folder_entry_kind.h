#pragma once
// The kind of a listed entry from the type its listing record carries, examined by name only
// when the file system leaves the type unknown. Declared here so that tests reach the
// examination on file systems that always give the type.
#include <optional>

#include "platform/file_handle.h"
#include "platform/file_info.h"

namespace morvek::platform {

std::optional<FileKind> listed_entry_kind(const FileHandle& folder, const char* name, unsigned char type);

}  // namespace morvek::platform
