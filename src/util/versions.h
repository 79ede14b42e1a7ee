#pragma once
#include <compare>
#include <string_view>

namespace morvek {

// Semantic Versioning 2.0.0 precedence when both texts follow its grammar exactly, with build
// metadata as the last tie-break (so no two different versions compare equal); otherwise the
// two texts in byte order. Mixing parsed and unparsed texts makes this no strict weak
// ordering, so it must not be handed to a sort over such a mix.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace morvek
