#pragma once
// The images of a provider's guide document, handed to the page as data URLs: a file of the
// provider's folder named by a relative path, or a remote PNG that the provider declared in
// `guideAssets` and that lies in the pinned location of the project repository.
#include <cstdint>
#include <optional>
#include <string>

#include "app_state/app_state.h"
#include "plugins/plugin_manager.h"
#include "providers/remote_guide_image.h"
#include "util/result.h"

namespace morvek {

inline constexpr std::uint64_t max_local_guide_image_bytes = 5'242'880;  // 5 MiB

struct GuideImageAnswer {
  Result<std::string> data_url;
  // For a pinned remote address, its normalised text, so that the page can still link to an
  // image it cannot show.
  std::optional<std::string> fallback_url;
};

// Looks the provider up in the shared index, loading the providers (and replacing the index)
// when it is not there. Nothing is cached: a remote image is downloaded on every request.
GuideImageAnswer read_provider_guide_image(AppState& state, const PluginManager& manager,
                                           const GuideImageClient& client, const std::string& provider_id,
                                           const std::string& relative_path);

}  // namespace morvek
