#pragma once
// Downloading a remote guide image that a provider declared with its size and digest. The
// image is accepted only when every declared property matches, and a server that sends
// more than declared is cut off as soon as it does.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "net/repository.h"
#include "net/url.h"
#include "providers/guide_asset.h"
#include "util/result.h"

namespace morvek {

inline constexpr std::chrono::seconds guide_image_timeout{20};
inline constexpr std::string_view guide_image_user_agent = "Morvek-Guide-Images";

struct GuideImageClient {
  RepositoryConfig repository;
  // libcurl connect-to entries; only test hosts set them, to serve the pinned addresses,
  // which carry no port, from a local server.
  std::vector<std::string> connect_to = {};
  std::chrono::milliseconds timeout = guide_image_timeout;  // for the whole request
};

// The body, once its final address, status, type, length, PNG signature and SHA-256 all
// match. Blocks until done; run it on a thread meant for blocking work.
Result<std::string> download_guide_image(std::string_view provider_id, const ParsedUrl& url,
                                         const GuideAsset& asset, const GuideImageClient& client);

}  // namespace morvek
