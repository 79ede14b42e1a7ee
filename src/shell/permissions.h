#pragma once
// The access list for the shell's built-in commands (`plugin:owner|command`). The program's
// own commands are not listed: they go to the dispatcher, which carries its own checks.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace morvek::shell {

struct Grant {
  bool local_only = true;  // only the application's own page
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

struct Permissions {
  bool has_app_manifest = false;
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;

  bool allows(std::string_view key, std::string_view window, std::string_view webview,
              bool local_page) const;
};

// Glob match with `*` and `?`, as window-label patterns use.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace morvek::shell
