#pragma once
// The build's table of built-in plugin files: one row for every file of every plugin in the
// resource root's `plugins` folder as it ships, generated from that folder at build time.
#include <span>
#include <string_view>

namespace morvek {

struct BuiltinFileDigest {
  std::string_view plugin_id;
  std::string_view path;    // POSIX relative path inside the plugin's folder
  std::string_view sha256;  // lower-case hexadecimal
};

using BuiltinDigestTable = std::span<const BuiltinFileDigest>;

// The table compiled into this program.
BuiltinDigestTable builtin_plugin_digests();

}  // namespace morvek
