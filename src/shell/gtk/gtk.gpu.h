#pragma once
// Whether the machine can draw the page with a GPU. Without one, the web view's GL compositing
// runs on a software rasterizer that costs a few hundred MiB for no visible gain.
#include <filesystem>

namespace morvek::shell {

// True when a DRM render node under `dri_dir` (/dev/dri) can be opened for drawing and belongs
// to a driver that renders: vgem, the virtual driver of test setups, draws nothing.
// `drm_class_dir` is /sys/class/drm, where each node names its driver.
bool has_render_node(const std::filesystem::path& dri_dir, const std::filesystem::path& drm_class_dir);

// The machine's own answer: a render node, and Mesa not told to draw in software
// (LIBGL_ALWAYS_SOFTWARE, which a user sets when the GPU driver misbehaves).
bool gpu_drawing_available();

}  // namespace morvek::shell
