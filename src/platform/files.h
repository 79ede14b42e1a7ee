#pragma once
// File-system primitives the host needs beyond std::filesystem: whole-file reads with the
// system's error text.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace morvek::platform {

// Creates the folder and every missing parent; an existing folder is fine. The error is the
// system's text (a file in the way gives "File exists").
Status create_dir_all(const std::filesystem::path& path);

// Removes the entry, a link itself and never what it points to, or fails with the system's
// text; a missing entry fails too, so the caller learns whether the removal was its own.
Status remove_existing_file(const std::filesystem::path& path);

// What a read answers for an entry that is neither a regular file nor a folder.
inline constexpr std::string_view not_regular_file_text = "不是普通文件";

// The whole file, or the system's error text. Only a regular file is read: a folder answers
// the system's "Is a directory", a FIFO, socket or device `not_regular_file_text`, without
// waiting for a writer.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace morvek::platform
