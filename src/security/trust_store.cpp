/*
 * Finds a signer's key by scanning the store's list in order. A malformed store, an unknown ID and
 * an unusable entry all give the same error.
 */
#include "security/trust_store.h"

#include <fmt/format.h>

namespace morvek {

Result<TrustedKey> find_trusted_key(const Json& trust_store, std::string_view key_id) {
  const auto untrusted = [&] { return fail(fmt::format("签名密钥不受信任：{}", key_id)); };
  if (!trust_store.is_object()) return untrusted();
  const auto keys = trust_store.find("keys");
  if (keys == trust_store.end() || !keys->is_array()) return untrusted();
  for (const Json& key : *keys) {
    // Malformed entries are passed over, so they do not hide a good key further down the list.
    if (!key.is_object()) continue;
    const auto id = key.find("id");
    if (id == key.end() || !id->is_string() || id->get_ref<const std::string&>() != key_id) continue;
    const auto algorithm = key.find("algorithm");
    const auto public_key = key.find("publicKey");
    if (algorithm == key.end() || *algorithm != "ed25519" || public_key == key.end() ||
        !public_key->is_string())
      return untrusted();
    const auto publisher = key.find("publisher");
    // A publisher that is missing or not a string becomes empty text and does not disqualify the
    // key.
    return TrustedKey{public_key->get<std::string>(),
                      publisher != key.end() && publisher->is_string() ? publisher->get<std::string>()
                                                                       : std::string()};
  }
  return untrusted();
}

}  // namespace morvek
