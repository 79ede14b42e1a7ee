/*
 * Expands a leading `~` in a trimmed path text, looking the home folder up only when one is there.
 */
#include "platform/home_path.h"

#include <filesystem>

#include "platform/environment.h"
#include "util/path_fold.h"
#include "util/unicode_space.h"

namespace morvek {
std::string expand_home_path(std::string_view text) {
  const std::string_view trimmed = trim_unicode_space(text);
  const bool home_alone = trimmed == "~";
  if (!home_alone && !trimmed.starts_with("~/") && !trimmed.starts_with("~\\"))
    return std::string(trimmed);
  const std::filesystem::path home = platform::home_dir().value_or("~");
  if (home_alone) return path_text(home);
  // Dropping two characters takes the separator too: joined to `/notes`, an absolute path, the
  // home folder would be discarded.
  return path_text(home / std::filesystem::path(trimmed.substr(2)));
}

}  // namespace morvek
