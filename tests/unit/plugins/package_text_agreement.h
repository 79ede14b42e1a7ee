#pragma once
// Whether the plain and the exact way of verifying a package's text agree: the plain way may
// decline anything, but what it accepts the exact way accepts with the same result.
#include <string>
#include <string_view>

#include "plugins/package_text.h"

namespace morvek::test {

// "" when they agree, else what differs.
std::string package_text_disagreement(std::string_view text, const Json& trust_store);

}  // namespace morvek::test
