/*
 * Turns browser names and typed paths into files that exist. Discovery walks a table of known
 * browsers, passes each install candidate and each PATH hit through the same resolver a typed path
 * takes, and drops files already seen. The configured browser takes that route too, starting from
 * the settings file, so a choice whose file has since vanished resolves to nothing.
 */
#include "tasks/browser_detection.h"

#include <set>

#include "platform/executables.h"
#include "platform/file_info.h"
#include "platform/home_path.h"
#include "tasks/app_settings.h"
#include "util/path_fold.h"
#include "util/unicode_space.h"

namespace morvek {
namespace {

// Links are followed, so a link to a browser's file counts as regular; a failed status query
// counts as no file.
bool names_regular_file(const std::filesystem::path& path) {
  const auto status = platform::file_status(path, platform::LinkFollowing::follow);
  return status && status->kind == platform::FileKind::regular;
}

// Distribution packages reach one browser through several names (/usr/bin/google-chrome is a
// link to google-chrome-stable): the final path tells them apart where the text cannot. The
// file system is case-sensitive, so letter case is never folded.
std::string seen_key(const std::filesystem::path& path) {
  // When the final path cannot be had, the text itself is the key, so the entry is still listed
  // and only equal texts are merged.
  if (auto final_path = platform::canonical_path(path)) return final_path->native();
  return path.native();
}

}  // namespace

Json detected_browser_json(const DetectedBrowser& browser) {
  return Json{{"id", browser.id}, {"name", browser.name}, {"path", path_text(browser.path)}, {"source", browser.source}};
}

Json detected_browsers_json(const std::vector<DetectedBrowser>& browsers) {
  Json list = Json::array();
  for (const auto& browser : browsers) list.push_back(detected_browser_json(browser));
  return list;
}

std::vector<KnownBrowser> known_browsers() {
  return {
      {"chrome", "Google Chrome",
       {"/usr/bin/google-chrome-stable", "/usr/bin/google-chrome", "/opt/google/chrome/chrome"},
       {"google-chrome-stable", "google-chrome", "chrome"}},
      {"edge", "Microsoft Edge",
       {"/usr/bin/microsoft-edge-stable", "/usr/bin/microsoft-edge", "/opt/microsoft/msedge/msedge"},
       {"microsoft-edge-stable", "microsoft-edge", "msedge"}},
      {"chromium", "Chromium",
       {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/snap/bin/chromium"},
       {"chromium", "chromium-browser"}},
      {"brave", "Brave",
       {"/usr/bin/brave-browser-stable", "/usr/bin/brave-browser", "/opt/brave.com/brave/brave", "/snap/bin/brave"},
       {"brave-browser", "brave"}},
  };
}

std::vector<DetectedBrowser> discover_browsers(const std::vector<KnownBrowser>& browsers) {
  std::vector<DetectedBrowser> found;
  // Shared by all browsers, so a file that two of them reach is listed under the earlier one
  // alone.
  std::set<std::string> seen;
  const auto add = [&](const KnownBrowser& browser, const std::filesystem::path& path, std::string_view source) {
    // The insertion succeeds only for a new key. The key is the final path, but the entry keeps
    // the path as it was found, link name included.
    if (seen.insert(seen_key(path)).second)
      found.push_back({browser.id, browser.name, path, std::string(source)});
  };
  for (const auto& browser : browsers) {
    for (const auto& candidate : browser.install_candidates)
      if (const auto path = resolve_browser_path(path_text(candidate))) add(browser, *path, browser_source_install);
    // With /usr/bin on PATH, a name here often leads to a file the candidates above already gave;
    // it then keeps the install source.
    for (const auto& name : browser.path_names)
      if (const auto on_path = find_executable_on_path(name))
        if (const auto path = resolve_browser_path(path_text(*on_path))) add(browser, *path, browser_source_path);
  }
  return found;
}

std::vector<DetectedBrowser> discover_browsers() { return discover_browsers(known_browsers()); }

std::optional<std::filesystem::path> resolve_browser_path(std::string_view text) {
  const std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return std::nullopt;
  // A separator of either kind marks a path: "chromium" is searched on PATH, "./chromium" is taken
  // as a file.
  if (trimmed.find_first_of("/\\") == std::string_view::npos && !std::filesystem::path(trimmed).is_absolute())
    return find_executable_on_path(std::filesystem::path(trimmed));
  // The home folder is filled in first; made absolute before that, "~/x" would name a folder
  // called "~" under the current directory.
  const std::filesystem::path path = absolutize_path(expand_home_path(trimmed));
  if (!names_regular_file(path)) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> configured_browser_path(const std::filesystem::path& user_data_dir) {
  const Json settings = read_app_settings(user_data_dir);
  // Presence decides between the names: a `browserPath` that is no string yields none and hides
  // the older member.
  auto member = settings.find("browserPath");
  if (member == settings.end()) member = settings.find("browser_path");
  if (member == settings.end() || !member->is_string()) return std::nullopt;
  return resolve_browser_path(member->get_ref<const std::string&>());
}

}  // namespace morvek
