#pragma once
#include <string>
#include <string_view>

namespace morvek {

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD, as a lossy
// conversion of operating-system text does.
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The system's text for an errno value.
std::string system_error_text(int error_number);

}  // namespace morvek
