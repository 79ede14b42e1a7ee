#pragma once
// Verifying a package from its text, as read from a file or a download. Most packages are
// written plainly by their publisher's tools; those are checked straight from the text, each
// file's Base64 read where it stands and the signed text written once. Anything else, and
// every package that fails a check, goes the exact way: the whole document parsed and
// verify_plugin_package, which alone words every failure.
#include <optional>
#include <string_view>

#include "plugins/package.h"
#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

struct CheckedPackage {
  VerifiedPackage verified;
  Json shell;  // the package's top-level members except `files`
};

// What parse_exact_json and verify_plugin_package answer; a text that does not parse fails
// with "插件包不是有效 JSON：{the parser's text}".
Result<CheckedPackage> verify_package_text(std::string_view text, const Json& trust_store);

// The two ways apart, so that they can be held side by side. The plain way only ever accepts:
// none for anything but plain syntax (an escape, a duplicate member, a content that is not
// Base64, invalid UTF-8, nesting at the limit) and for any failed check.
std::optional<CheckedPackage> accept_plain_package(std::string_view text, const Json& trust_store);
Result<CheckedPackage> verify_package_text_exactly(std::string_view text, const Json& trust_store);

}  // namespace morvek
