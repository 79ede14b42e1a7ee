// Outside JSON through both readers: the ordinary one and the exact one that signed documents
// use must accept and refuse alike, and the canonical text of a value reads back to itself.
#include "fuzz_input.h"
#include "security/canonical_json.h"
#include "security/exact_json.h"
#include "util/json_file.h"

using namespace morvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const auto ordinary = parse_json_text(text);
  const auto exact = parse_exact_json(text);
  fuzz::require(ordinary.has_value() == exact.has_value(), "both readers accept the same texts");
  if (!exact) {
    fuzz::require(ordinary.error() == exact.error(), "both readers give the same fault");
    return 0;
  }
  fuzz::require(!json_text_flaw(text), "an accepted text has no NUL and no byte-order mark");
  const std::string canonical = canonical_json(*exact);
  const auto reread = parse_exact_json(canonical);
  fuzz::require(reread.has_value(), "canonical text is JSON");
  fuzz::require(canonical_json(*reread) == canonical, "canonical text reads back to itself");
  return 0;
}
