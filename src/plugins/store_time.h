#pragma once
#include <string>

namespace morvek {

// The current UTC time as RFC 3339 text with the offset "+00:00" and 0, 3, 6 or 9 digits of
// the second's fraction, the fewest that show it exactly: 2026-03-01T08:15:30.125+00:00.
std::string rfc3339_now();

}  // namespace morvek
