/*
 * Turns one guideAssets entry into a typed GuideAsset, or refuses it with a message for the first
 * rule it breaks.
 */
#include "providers/guide_asset.h"

#include <algorithm>
#include <optional>

namespace morvek {
namespace {

bool is_lower_sha256(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A count written as a whole number without fraction; a negative one is refused like a
// fraction.
std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  // The JSON parser stores non-negative literals as unsigned; the signed branch serves values that
  // code built from signed integers. 3.0 is a float and gives nullopt.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

Result<GuideAsset> validate_guide_asset(const Json& value) {
  if (!value.is_object()) return fail("guideAssets 条目必须是对象");
  // Three members with these three names leave no room for a fourth. It also guarantees the
  // lookups below, as operator[] on a const object must not be given a missing key.
  if (value.size() != 3 || !value.contains("mime") || !value.contains("bytes") || !value.contains("sha256"))
    return fail("guideAssets 条目必须精确声明 mime/bytes/sha256");
  const Json& mime = value["mime"];
  if (!mime.is_string() || mime.get_ref<const std::string&>() != "image/png")
    return fail("guideAssets.mime 只允许 image/png");
  const auto bytes = non_negative_integer(value["bytes"]);
  // Both ends are inclusive: 3145728 passes, 0 and 3145729 do not.
  if (!bytes || *bytes < 1 || *bytes > max_remote_guide_image_bytes) return fail("guideAssets.bytes 超出限制");
  if (!is_lower_sha256(value["sha256"])) return fail("guideAssets.sha256 必须是小写 SHA-256");
  return GuideAsset{mime.get<std::string>(), *bytes, value["sha256"].get<std::string>()};
}

}  // namespace morvek
