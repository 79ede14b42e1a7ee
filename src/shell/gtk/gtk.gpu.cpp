/*
 * Decides whether GPU drawing is possible by looking for a usable render node, unless the
 * environment asks Mesa for software drawing.
 */
#include "shell/gtk/gtk.gpu.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>

#include "platform/environment.h"

namespace morvek::shell {

bool has_render_node(const std::filesystem::path& dri_dir, const std::filesystem::path& drm_class_dir) {
  std::error_code error;
  // A missing or unreadable directory ends the loop at once and answers false.
  for (std::filesystem::directory_iterator entry(dri_dir, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (!name.starts_with("renderD")) continue;
    // Kept apart from `error`, which would end the loop: a node whose driver link cannot be read
    // is still tried by opening it.
    std::error_code ignored;
    const auto driver = std::filesystem::read_symlink(drm_class_dir / name / "device" / "driver", ignored);
    if (driver.filename() == "vgem") continue;
    const int fd = ::open(entry->path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    return true;
  }
  return false;
}

bool gpu_drawing_available() {
  const auto software = platform::env_var("LIBGL_ALWAYS_SOFTWARE");
  if (software && !software->empty() && *software != "0" && *software != "false") return false;
  return has_render_node("/dev/dri", "/sys/class/drm");
}

}  // namespace morvek::shell
