/*
 * Turns the text of an update manifest into an offer for this platform, and rewrites its
 * publication time into the form the offer carries. The parser checks the members one after
 * another and returns at the first problem, so a caller gets either a complete offer or an error.
 * It judges form alone: whether the version is newer and whether the signature holds is decided
 * later by the Updater.
 */
#include "shell/updater/update_manifest.h"

#include <fmt/format.h>

#include "net/url.h"
#include "plugins/semantic_version.h"
#include "util/json_file.h"

namespace morvek::shell {
namespace {

// The bounds check comes first, so callers may pass positions beyond the end. `value` may hold a
// partial number after a failure.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// `month` must be 1 to 12, as it indexes the table. 2000 and 2024 are leap years, 1900 is not.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// Missing and non-string members both give null. The pointer refers into `object`, which must
// outlive it.
const Json* text_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &*found;
}

}  // namespace

Result<std::string> format_publication_time(std::string_view text) {
  const auto bad = [&] { return fail(fmt::format("发布时间不是 RFC 3339 时间：{}", text)); };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test precedes the direct indexing, which reaches position 16, and `||` stops at the
  // first failure.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second))
    return bad();
  // The month is checked before days_in_month uses it. A leap second written as 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59)
    return bad();
  std::size_t at = 19;
  // Kept as text, so nothing is rounded: ".250" becomes "25", while ".000" and an absent fraction
  // both become "0".
  std::string fraction;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') fraction += text[at++];
    if (fraction.empty() || fraction.size() > 9) return bad();
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  std::string offset;
  // All remaining text must form the zone, so a missing zone or trailing characters are refused.
  const std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") {
    offset = "+00:00:00";
  } else {
    int offset_hours = 0, offset_minutes = 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, offset_hours) ||
        zone[3] != ':' || !digits(zone, 4, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59)
      return bad();
    offset = fmt::format("{}{:02}:{:02}:00", zone[0], offset_hours, offset_minutes);
  }
  // The time is reshaped, not converted to UTC: "2026-03-01T08:05:09.250+02:00" gives "2026-03-01
  // 8:05:09.25 +02:00:00".
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}", year, month, day, hour, minute, second, fraction,
                     offset);
}

Result<UpdateOffer> parse_update_manifest(std::string_view text) {
  const Json manifest = MORVEK_TRY(parse_json_text(text));
  if (!manifest.is_object()) return fail("更新清单不是 JSON 对象");
  const Json* version = text_member(manifest, "version");
  if (!version) return fail("更新清单缺少 version");
  UpdateOffer offer;
  offer.version = version->get<std::string>();
  // One leading "v" is dropped, so "v1.4.0" is offered as "1.4.0"; the error below quotes the
  // original text.
  if (offer.version.starts_with('v')) offer.version.erase(0, 1);
  if (!is_semantic_version(offer.version)) return fail("更新清单的版本号无效：" + version->get<std::string>());
  // A null counts as absent here and for the notes, but a value of the wrong type rejects the
  // whole manifest.
  if (const auto found = manifest.find("pub_date"); found != manifest.end() && !found->is_null()) {
    if (!found->is_string()) return fail("更新清单的 pub_date 不是文本");
    offer.published_at = MORVEK_TRY(format_publication_time(found->get<std::string>()));
  }
  if (const auto found = manifest.find("notes"); found != manifest.end() && !found->is_null()) {
    if (!found->is_string()) return fail("更新清单的 notes 不是文本");
    offer.notes = found->get<std::string>();
  }
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return fail("更新清单缺少 platforms");
  // Entries for other platforms are not examined, so a faulty one does not block this update.
  const auto entry = platforms->find(std::string(update_platform));
  if (entry == platforms->end() || !entry->is_object())
    return fail(fmt::format("更新清单没有 {} 平台的更新包", update_platform));
  const Json* url = text_member(*entry, "url");
  const Json* signature = text_member(*entry, "signature");
  if (!url || !signature) return fail(fmt::format("更新清单的 {} 条目缺少 url 或 signature", update_platform));
  offer.url = url->get<std::string>();
  // Copied without being parsed; download_and_install checks it before the download starts.
  offer.signature = signature->get<std::string>();
  const ParsedUrl parsed = MORVEK_TRY(parse_url(offer.url));
  if (parsed.scheme != "https") return fail("更新包地址必须使用 HTTPS：" + offer.url);
  return offer;
}

}  // namespace morvek::shell
