/*
 * Checks that a document's `signature` names a trusted key and holds for the document's message.
 * Both public functions share one routine and differ only in where the message comes from: written
 * out from the document or handed in by the caller. The checks go from the signature's form to its
 * key and then to the signature itself, and the first failure decides the error text.
 */
#include "security/plugin_signature.h"

#include "security/base64.h"
#include "security/canonical_json.h"
#include "security/ed25519.h"
#include "security/trust_store.h"

namespace morvek {
namespace {

// The message is asked for only once the signature and its key passed, so a document without
// a usable signature is not written out in full.
template <class Message>
Result<SignerInfo> verify_signature(const Json* signature, const Json& trust_store, const Message& message) {
  // A missing algorithm reads as null, which differs from the expected string and is refused with
  // the same error.
  if (!signature || signature->value("algorithm", Json()) != "ed25519")
    return fail("插件内容没有有效的 Ed25519 签名");

  const auto key_id = signature->find("keyId");
  if (key_id == signature->end() || !key_id->is_string() || key_id->get_ref<const std::string&>().empty())
    return fail("插件签名缺少 keyId");
  const auto value = signature->find("value");
  if (value == signature->end() || !value->is_string()) return fail("插件签名缺少签名值");
  const std::string& id = key_id->get_ref<const std::string&>();

  const TrustedKey trusted = MORVEK_TRY(find_trusted_key(trust_store, id));
  const auto public_key = Ed25519PublicKey::from_pem(trusted.public_key_pem);
  if (!public_key) return fail("签名密钥不受信任：" + id);
  const auto signature_bytes = decode_base64(value->get_ref<const std::string&>());
  if (!signature_bytes) return fail("插件签名不是有效 Base64");
  if (signature_bytes->size() != ed25519_signature_bytes) return fail("插件签名长度无效");

  // Whatever `message()` returns lives until this full expression ends, so the view passed to
  // `verify` stays valid.
  if (!public_key->verify(message(), *signature_bytes)) return fail("插件签名校验失败，文件可能已被篡改");
  return SignerInfo{id, trusted.publisher};
}

// Points into `document`, which must outlive the result. A document that is no object, a missing
// member and a member that is no object all give null, and so the same error.
const Json* signature_member(const Json& document) {
  if (!document.is_object()) return nullptr;
  const auto found = document.find("signature");
  return found != document.end() && found->is_object() ? &*found : nullptr;
}

}  // namespace

Result<SignerInfo> verify_plugin_signature(const Json& document, const Json& trust_store) {
  return verify_signature(signature_member(document), trust_store,
                          [&] { return canonical_json_without(document, "signature"); });
}

Result<SignerInfo> verify_signed_message(const Json& document, std::string_view message, const Json& trust_store) {
  return verify_signature(signature_member(document), trust_store, [&] { return message; });
}

}  // namespace morvek
