#pragma once
// Ed25519 (RFC 8032) verification with public keys given as PEM SubjectPublicKeyInfo blocks.
#include <memory>
#include <optional>
#include <string_view>

namespace morvek {

class Ed25519PublicKey {
 public:
  // None unless the text holds a PEM public-key block of an Ed25519 key.
  static std::optional<Ed25519PublicKey> from_pem(std::string_view pem);
  // None unless the bytes are the 32 bytes of a raw Ed25519 public key.
  static std::optional<Ed25519PublicKey> from_raw(std::string_view bytes);

  bool verify(std::string_view message, std::string_view signature) const;

 private:
  struct Key;
  explicit Ed25519PublicKey(std::shared_ptr<Key> key) : key_(std::move(key)) {}
  std::shared_ptr<Key> key_;
};

}  // namespace morvek
