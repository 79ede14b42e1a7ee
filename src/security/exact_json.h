#pragma once
// Reading signed documents from outside (packages, registries, installed manifests) so that
// their canonical text is the one their publisher signed.
#include <string_view>

#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

// As parse_json_text (same nesting limit, same error texts), except that the integer `-0`
// is kept as the double -0.0. The JSON library reads it as the integer 0, whose canonical
// text differs from the publisher's "-0.0".
Result<Json> parse_exact_json(std::string_view text);

}  // namespace morvek
