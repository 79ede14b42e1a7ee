#pragma once
// The keys of `plugin-trust.json` that publishers sign with. The document is kept as it was
// read at start-up; a key is looked up in it each time a signature names one.
#include <string>
#include <string_view>

#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

struct TrustedKey {
  std::string public_key_pem;
  std::string publisher;  // empty when the store names none
};

// The first key object whose `id` equals `key_id`; "签名密钥不受信任：{keyId}" when there is
// none or that key is not a usable Ed25519 entry (a later key of the same id is not tried).
Result<TrustedKey> find_trusted_key(const Json& trust_store, std::string_view key_id);

}  // namespace morvek
