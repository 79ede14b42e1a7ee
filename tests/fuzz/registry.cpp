// A registry document as the network delivers it, through the validation that stands
// between it and the plugin centre.
#include "fuzz_input.h"
#include "plugins/registry.h"

using namespace morvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::text_of(data, size);
  for (const char* channel : {"stable", "experimental"}) {
    const auto registry = validate_plugin_registry(body, fuzz::trust_store(), channel);
    fuzz::require(!registry, "no registry validates without a signature of the trusted key");
  }
  return 0;
}
