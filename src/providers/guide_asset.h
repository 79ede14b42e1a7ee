#pragma once
// The declaration of a remote guide image: a provider names its size and digest, and the
// image is shown only when the download matches both.
#include <cstdint>
#include <string>

#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

inline constexpr std::uint64_t max_remote_guide_image_bytes = 3'145'728;  // 3 MiB

struct GuideAsset {
  std::string mime;
  std::uint64_t bytes = 0;
  std::string sha256;  // lower-case hexadecimal
};

// Exactly {mime: "image/png", bytes: 1 to 3 MiB, sha256: 64 lower-case hex digits}.
Result<GuideAsset> validate_guide_asset(const Json& value);

}  // namespace morvek
