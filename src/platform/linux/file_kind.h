#pragma once
#include <sys/stat.h>

#include "platform/file_info.h"

namespace morvek::platform {

inline FileKind file_kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISLNK(mode)) return FileKind::symlink;
  return FileKind::other;
}

}  // namespace morvek::platform
