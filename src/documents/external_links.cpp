/*
 * Accepts a link only when it parses and its scheme is https.
 */
#include "documents/external_links.h"

#include "net/url.h"

namespace morvek {

bool is_openable_external_link(std::string_view url) {
  const auto parsed = parse_url(url);
  return parsed && parsed->scheme == "https";
}

}  // namespace morvek
