#pragma once
// Opening a file that a check just found to be a plain file, through a descriptor that follows
// no link, so that an entry swapped for a link or a folder between the check and the read is
// refused rather than read.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/file_handle.h"

namespace morvek {

struct PlainFile {
  platform::FileHandle handle;
  std::uint64_t size_bytes = 0;
};

struct PlainFileFailure {
  enum class Reason {
    not_plain,  // the entry is no longer a regular file, or has become a link
    outside,    // a folder on the way has become a link or left the folder
    system,     // `text` is the system's
  };
  Reason reason = Reason::system;
  std::string text;
};

// True for an entry that is a regular file and not a link; what the documents call a plain
// file.
bool is_plain_file(const std::filesystem::path& path);

// Opens `relative` (plain names) below `folder` for reading.
std::expected<PlainFile, PlainFileFailure> open_plain_file(const std::filesystem::path& folder,
                                                           const std::filesystem::path& relative);

}  // namespace morvek
