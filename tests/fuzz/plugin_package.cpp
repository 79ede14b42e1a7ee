// A plugin package as it arrives (a local file or a download): parsed as exact JSON and
// verified against a trust store, then its manifest and extra members on their own.
#include "fuzz_input.h"
#include "plugins/manifest.h"
#include "plugins/package.h"
#include "security/canonical_json.h"
#include "security/exact_json.h"

using namespace morvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto package = parse_exact_json(fuzz::text_of(data, size));
  if (!package) return 0;
  const auto verified = verify_plugin_package(*package, fuzz::trust_store());
  fuzz::require(!verified, "no package verifies without a signature of the trusted key");
  const Json extras = package_extras(*package);
  for (const auto& [key, value] : extras.items()) fuzz::require(!is_core_package_member(key), "extras hold no core member");
  if (package->is_object()) {
    if (const auto manifest = package->find("manifest"); manifest != package->end())
      (void)validate_plugin_manifest(*manifest);
    if (const auto files = package->find("files"); files != package->end())
      (void)package_integrity(package->value("manifest", Json()), *files);
    (void)canonical_json_without(*package, "signature");
  }
  return 0;
}
