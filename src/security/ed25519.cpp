/*
 * Turns PEM text or 32 raw bytes into an OpenSSL key handle and checks signatures with it. Both
 * factories give a value only after the key has parsed, so `verify` starts from a loaded key.
 * Copies of a key object share one handle, which is freed with the last of them.
 */
#include "security/ed25519.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <climits>

namespace morvek {

struct Ed25519PublicKey::Key {
  explicit Key(EVP_PKEY* key) : pkey(key) {}
  ~Key() { EVP_PKEY_free(pkey); }
  EVP_PKEY* pkey;
};

std::optional<Ed25519PublicKey> Ed25519PublicKey::from_pem(std::string_view pem) {
  if (pem.size() > INT_MAX) return std::nullopt;
  // The BIO reads the caller's bytes in place. A negative length would mean NUL-terminated text,
  // hence the size limit above.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return std::nullopt;
  EVP_PKEY* pkey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // A refused key leaves entries in this thread's error queue; they must not surface later
  // as the cause of an unrelated OpenSSL call.
  ERR_clear_error();
  if (!pkey) return std::nullopt;
  auto key = std::make_shared<Key>(pkey);
  // Checked after `key` took ownership, so that a parsed key of another type, such as RSA, is
  // freed on return.
  if (EVP_PKEY_get_id(pkey) != EVP_PKEY_ED25519) return std::nullopt;
  return Ed25519PublicKey(std::move(key));
}

std::optional<Ed25519PublicKey> Ed25519PublicKey::from_raw(std::string_view bytes) {
  if (bytes.size() != 32) return std::nullopt;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  ERR_clear_error();
  if (!pkey) return std::nullopt;
  return Ed25519PublicKey(std::make_shared<Key>(pkey));
}

bool Ed25519PublicKey::verify(std::string_view message, std::string_view signature) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context) return false;
  // No digest is named because Ed25519 hashes internally. Only 1 means valid; 0 and negative
  // results both count as false.
  bool valid = EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
               EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                                signature.size(),
                                reinterpret_cast<const unsigned char*>(message.data()),
                                message.size()) == 1;
  EVP_MD_CTX_free(context);
  ERR_clear_error();
  return valid;
}

}  // namespace morvek
