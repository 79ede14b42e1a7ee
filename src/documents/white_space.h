#pragma once
#include <string_view>

namespace morvek {

// The text without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace morvek
