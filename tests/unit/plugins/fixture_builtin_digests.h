#pragma once
// The digest table of the built-in fixture plugins in tests/fixtures/plugins/builtin,
// generated at build time by the tool that generates the shipped table. Link
// morvek_fixture_builtin_digests to use it.
#include <filesystem>

#include "plugins/builtin_digests.h"

namespace morvek {

BuiltinDigestTable fixture_builtin_plugin_digests();

}  // namespace morvek
