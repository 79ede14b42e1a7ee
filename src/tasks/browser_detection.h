#pragma once
// The Chromium-family browsers that provider scripts drive: finding the ones installed on the
// machine, turning a path the user typed or picked into an existing file, and the browser
// chosen in the settings file. Nothing is cached: every caller looks again.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_file.h"

namespace morvek {

// Where the settings page sends a user who has none of the browsers.
inline constexpr std::string_view browser_download_url = "https://www.google.com/chrome/";

inline constexpr std::string_view browser_source_install = "默认安装位置";
inline constexpr std::string_view browser_source_path = "PATH";

// One known browser: the files its packages install, in the order they are tried, and the
// names it goes by on PATH.
struct KnownBrowser {
  std::string id;
  std::string name;
  std::vector<std::filesystem::path> install_candidates;
  std::vector<std::string> path_names;
};

struct DetectedBrowser {
  std::string id;
  std::string name;
  std::filesystem::path path;
  std::string source;  // browser_source_install or browser_source_path
};

// {id, name, path, source}.
Json detected_browser_json(const DetectedBrowser& browser);
Json detected_browsers_json(const std::vector<DetectedBrowser>& browsers);

// Chrome, Edge, Chromium and Brave, in this order, with their usual Linux locations.
std::vector<KnownBrowser> known_browsers();

// Every file found, in the order of the browsers, each browser's install candidates before its
// PATH names. A file reached twice (by two names, or through a link) is listed once, as it
// was found first. Never fails; the list may be empty.
std::vector<DetectedBrowser> discover_browsers(const std::vector<KnownBrowser>& browsers);
std::vector<DetectedBrowser> discover_browsers();

// The text trimmed: a bare name is looked up on PATH; anything else has a leading "~"
// expanded, is made absolute (links are not resolved) and must be an existing regular file.
std::optional<std::filesystem::path> resolve_browser_path(std::string_view text);

// The settings' `browserPath` (else `browser_path`) resolved; none when it is missing, no
// text, or names no file.
std::optional<std::filesystem::path> configured_browser_path(const std::filesystem::path& user_data_dir);

}  // namespace morvek
