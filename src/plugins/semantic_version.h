#pragma once
#include <string_view>

namespace morvek {

// True when the text follows the Semantic Versioning 2.0.0 grammar exactly: three decimal
// numbers without leading zeros that fit 64 bits, an optional pre-release after "-" and
// optional build metadata after "+". No "v", no surrounding spaces.
bool is_semantic_version(std::string_view text);

}  // namespace morvek
