#pragma once
// The update manifest `latest.json`: {version, pub_date, notes, platforms: {"linux-x86_64":
// {url, signature}}}.
#include <string>
#include <string_view>

#include "shell/updater.h"

namespace morvek::shell {

// The offer the manifest describes for this platform, newer or not.
Result<UpdateOffer> parse_update_manifest(std::string_view text);

// An RFC 3339 time as date, time of day without a leading zero on the hour, the fraction of
// the second without trailing zeros but at least one digit, and the offset with seconds:
// "2026-03-01T08:15:30Z" gives "2026-03-01 8:15:30.0 +00:00:00".
Result<std::string> format_publication_time(std::string_view rfc3339);

}  // namespace morvek::shell
