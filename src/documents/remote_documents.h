#pragma once
// Announcements, tutorials and their images, read from the project's own repository for the
// notice centre. Only repository addresses are fetched, each kind under its own address rule,
// which also judges every redirect.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app_state/app_config.h"
#include "util/result.h"

namespace morvek {

inline constexpr std::uint64_t max_remote_text_bytes = 1'048'576;
inline constexpr std::uint64_t max_remote_image_bytes = 4'194'304;
inline constexpr std::string_view remote_text_user_agent = "morvek-docs-center";
inline constexpr std::string_view remote_image_user_agent = "Morvek-Docs-Images";

// `connect_to`: libcurl connect-to entries of a test host, so that a local server can answer
// for the fixed repository addresses; the application passes none.

// The document as text, invalid UTF-8 replaced. Blocks until the fetch ends.
Result<std::string> fetch_remote_text(std::string_view url, const RepositoryConfig& repository,
                                      const std::vector<std::string>& connect_to = {});

// The image as a data URL typed by the address's extension. Blocks until the fetch ends.
Result<std::string> fetch_remote_image(std::string_view url, const RepositoryConfig& repository,
                                       const std::vector<std::string>& connect_to = {});

}  // namespace morvek
