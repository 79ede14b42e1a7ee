#pragma once
// Links leave the window only for the web: the page opens nothing but https addresses in the
// user's browser.
#include <string_view>

namespace morvek {

inline constexpr std::string_view external_link_refused_text = "只允许打开 HTTPS 链接。";

// True when the text parses as an absolute URL whose scheme, in any letter case, is https.
bool is_openable_external_link(std::string_view url);

}  // namespace morvek
