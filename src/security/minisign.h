#pragma once
// minisign keys and signatures, given as Base64 of the texts of a minisign key or signature
// file. Only the prehashed form is accepted: Ed25519 over the BLAKE2b-512 digest of the file.
// The legacy form signs the whole file and leaves the global signature optional in older
// tools; it is refused.
#include <memory>
#include <string>
#include <string_view>

#include "security/ed25519.h"
#include "util/result.h"

namespace morvek {

struct MinisignPublicKey {
  std::string key_id;  // the 8 bytes that name the key in every signature it made
  Ed25519PublicKey key;
};

struct MinisignSignature {
  std::string algorithm;  // "ED" prehashed, "Ed" legacy
  std::string key_id;
  std::string signature;         // 64 bytes over the file's digest
  std::string trusted_comment;   // the text after "trusted comment: "
  std::string global_signature;  // 64 bytes over `signature` and `trusted_comment`
};

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_text);
Result<MinisignSignature> parse_minisign_signature(std::string_view base64_text);

// The algorithm, the key id and the global signature; the file itself is checked later with
// `MinisignFileDigest`. Gives the trusted comment, which may be relied on only after this.
Result<std::string> check_minisign_envelope(const MinisignPublicKey& key, const MinisignSignature& signature);

// The BLAKE2b-512 digest of a file fed in pieces.
class MinisignFileDigest {
 public:
  MinisignFileDigest();
  void update(std::string_view bytes);
  // Ends the digest and checks the signature over it.
  bool verify(const MinisignPublicKey& key, const MinisignSignature& signature);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace morvek
