// A provider.json from a plugin or the user's providers folder, through the parser that
// turns it into the manifest the page shows and runs.
#include "app_state/app_config.h"
#include "fuzz_input.h"
#include "providers/provider_manifest.h"

using namespace morvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto definition = parse_json_text(fuzz::text_of(data, size));
  if (!definition) return 0;
  static const RepositoryConfig repository = default_app_config().repository;
  // A folder that does not exist: a guide the definition names is looked for and not found.
  static const std::filesystem::path folder = "/nonexistent/morvek-fuzz/provider";
  static const PluginProviderEntry entry{"fuzz-plugin", "1.0.0", "/nonexistent/morvek-fuzz", {"network"}, "", true, false};
  for (const std::string_view kind : {source_kind_user, source_kind_plugin}) {
    const auto manifest =
        parse_provider_manifest(*definition, folder, kind, kind == source_kind_plugin ? &entry : nullptr, repository);
    if (manifest) fuzz::require(manifest->is_object(), "a parsed manifest is an object");
  }
  return 0;
}
