#pragma once
// The publisher's Ed25519 signature that plugin packages and registry documents carry in
// their member `signature`, checked against the trust store.
#include <string>
#include <string_view>

#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

struct SignerInfo {
  std::string key_id;
  std::string publisher;  // from the trust store, never from the signed document

  Json to_json() const { return Json{{"keyId", key_id}, {"publisher", publisher}}; }
};

inline constexpr std::size_t ed25519_signature_bytes = 64;

// The signature covers the canonical text of the whole document without its top-level
// `signature`. Errors are the fixed texts callers pass on to the page.
Result<SignerInfo> verify_plugin_signature(const Json& document, const Json& trust_store);

// The same checks with the message already written: `message` must be that canonical text.
// `document` needs only its `signature`.
Result<SignerInfo> verify_signed_message(const Json& document, std::string_view message, const Json& trust_store);

}  // namespace morvek
