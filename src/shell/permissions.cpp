/*
 * Decides whether a caller may use a key: at least one grant under it in `allowed` must match and
 * none in `denied` may, so a denial overrides any permission. A grant is tested against the window
 * label, the web view label and whether the page is local. A key without an entry matches nothing,
 * so a command that is not listed is refused.
 */
#include "shell/permissions.h"

namespace morvek::shell {

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with single-star backtracking.
  std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p, ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star first covers nothing; each later mismatch gives it one more character. With
      // `ma*n` on `maiden` it grows over `i`, `d` and `e` until `n` matches the last letter.
      star = p++, resume = l;
    } else if (star != std::string_view::npos) {
      p = star + 1, l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool grant_matches(const Grant& grant, std::string_view window, std::string_view webview,
                   bool local_page) {
  if (grant.local_only && !local_page) return false;
  // Either list is enough on its own, and a grant with both lists empty matches no caller.
  for (const auto& pattern : grant.windows)
    if (label_matches(pattern, window)) return true;
  for (const auto& pattern : grant.webviews)
    if (label_matches(pattern, webview)) return true;
  return false;
}

bool any_grant_matches(const std::map<std::string, std::vector<Grant>, std::less<>>& map,
                       std::string_view key, std::string_view window, std::string_view webview,
                       bool local_page) {
  const auto found = map.find(key);
  if (found == map.end()) return false;
  for (const auto& grant : found->second)
    if (grant_matches(grant, window, webview, local_page)) return true;
  return false;
}

}  // namespace

bool Permissions::allows(std::string_view key, std::string_view window, std::string_view webview,
                         bool local_page) const {
  return any_grant_matches(allowed, key, window, webview, local_page) &&
         !any_grant_matches(denied, key, window, webview, local_page);
}

}  // namespace morvek::shell
