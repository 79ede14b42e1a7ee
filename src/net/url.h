#pragma once
// URLs as the fetch and its policies see them. Parsing normalises the text the way the URL
// standard does where it matters for a policy (scheme and host lower-cased, a default port
// dropped, dot segments removed, encoded ones included), and the normalised text is what is
// handed to the HTTP client, so the address that was checked is the address requested.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace morvek {

struct ParsedUrl {
  std::string text;  // normalised; without the fragment
  std::string scheme;
  std::string user;  // as written, empty when there is none
  std::optional<std::string> password;
  std::string host;  // lower-case; an IPv6 address in brackets
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;  // percent-encoded as written, begins with `/`
  std::optional<std::string> query;     // present, possibly empty, after a `?`
  std::optional<std::string> fragment;  // present, possibly empty, after a `#`
};

// An absolute URL, or the parser's description of the fault.
Result<ParsedUrl> parse_url(std::string_view text);

}  // namespace morvek
