#pragma once
// A provider is one platform operation offered to the user, described by the provider.json
// in a folder named after its id. Parsing checks a definition against the folder it came
// from and turns it into the manifest the page receives: the same object with the host's
// members filled in, every script reference replaced by its command text and the guide
// document read in.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "net/repository.h"
#include "providers/provider_entry.h"
#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

inline constexpr std::uint64_t max_guide_markdown_bytes = 524'288;  // 512 KiB

// 2 to 64 bytes of ASCII letters, digits, "_" and "-", beginning with a letter or digit.
bool is_valid_provider_id(std::string_view id);

// The first check that fails gives its message. `provider_dir` is absolute; `source_kind` is
// one of the four source kinds; `entry` is none for a provider of a providers folder. Reads
// the guide document and never writes.
Result<Json> parse_provider_manifest(const Json& definition, const std::filesystem::path& provider_dir,
                                     std::string_view source_kind, const PluginProviderEntry* entry,
                                     const RepositoryConfig& repository);

}  // namespace morvek
