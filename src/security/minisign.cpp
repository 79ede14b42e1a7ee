/*
 * Decodes minisign keys and signatures and checks them in two stages. The envelope check ties a
 * signature to the key and vouches for the trusted comment; the file's bytes then go through
 * `update`, and `verify` checks the signature over their digest. The signature parser looks only
 * at layout and lengths, so its result proves nothing until both stages have passed.
 */
#include "security/minisign.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <vector>

#include "security/base64.h"

namespace morvek {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::size_t key_id_bytes = 8;
constexpr std::size_t key_bytes = 32;
constexpr std::size_t signature_bytes = 64;

// The lines of a minisign file: separated by line feeds, the last one may end with one too.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. A final line feed adds no empty line, so
  // `a`, LF, `b`, LF gives two lines; a carriage return stays part of its line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_text) {
  const auto text = decode_base64(base64_text);
  if (!text) return fail("公钥不是有效的 Base64 文本");
  const auto lines = lines_of(*text);
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) return fail("公钥不是 minisign 公钥文件");
  const auto body = decode_base64(lines[1]);
  // The body is 42 bytes: 2 for the algorithm, 8 for the key ID and 32 for the key. A key says
  // `Ed` even when its signatures are prehashed and say `ED`.
  if (!body || body->size() != 2 + key_id_bytes + key_bytes || body->substr(0, 2) != "Ed")
    return fail("公钥不是 minisign Ed25519 公钥");
  auto key = Ed25519PublicKey::from_raw(std::string_view(*body).substr(2 + key_id_bytes));
  if (!key) return fail("公钥不是有效的 Ed25519 公钥");
  return MinisignPublicKey{body->substr(2, key_id_bytes), std::move(*key)};
}

Result<MinisignSignature> parse_minisign_signature(std::string_view base64_text) {
  const auto text = decode_base64(base64_text);
  if (!text) return fail("更新签名不是有效的 Base64 文本");
  const auto lines = lines_of(*text);
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
    return fail("更新签名不是 minisign 签名文件");
  const auto body = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  if (!body || body->size() != 2 + key_id_bytes + signature_bytes || !global || global->size() != signature_bytes)
    return fail("更新签名不是 minisign 签名文件");
  // The 74 bytes are cut at offsets 2 and 10. The algorithm is stored unjudged, so that the
  // envelope check can name the legacy form in its error.
  MinisignSignature signature;
  signature.algorithm = body->substr(0, 2);
  signature.key_id = body->substr(2, key_id_bytes);
  signature.signature = body->substr(2 + key_id_bytes);
  signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  signature.global_signature = *global;
  return signature;
}

Result<std::string> check_minisign_envelope(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (signature.algorithm == "Ed") return fail("更新签名使用旧的 minisign 格式（Ed），已拒绝");
  if (signature.algorithm != "ED") return fail("更新签名的算法不受支持");
  if (signature.key_id != key.key_id) return fail("更新签名的密钥 ID 与内置公钥不一致");
  // The signed message is the 64 signature bytes directly followed by the comment, without its
  // prefix or line feed.
  if (!key.key.verify(signature.signature + signature.trusted_comment, signature.global_signature))
    return fail("更新签名的可信注释校验失败");
  return signature.trusted_comment;
}

// A failed start or update sticks in `failed`: later updates do nothing and `verify` gives false.
struct MinisignFileDigest::State {
  State() : context(EVP_MD_CTX_new()) {
    if (!context || EVP_DigestInit_ex(context, EVP_blake2b512(), nullptr) != 1) failed = true;
  }
  ~State() { EVP_MD_CTX_free(context); }
  EVP_MD_CTX* context;
  bool failed = false;
  bool finished = false;
};

// Copies of the object share this state, so bytes fed to one count for all of them.
MinisignFileDigest::MinisignFileDigest() : state_(std::make_shared<State>()) {}

void MinisignFileDigest::update(std::string_view bytes) {
  if (state_->failed || state_->finished) return;
  if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) state_->failed = true;
}

bool MinisignFileDigest::verify(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (state_->failed || state_->finished || signature.algorithm != "ED") return false;
  // The context cannot be finalised twice, so a second `verify` gives false even for a good
  // signature. A refused algorithm returns before this line and leaves the digest open.
  state_->finished = true;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool done = EVP_DigestFinal_ex(state_->context, digest, &length) == 1;
  ERR_clear_error();
  if (!done) return false;
  return key.key.verify(std::string_view(reinterpret_cast<const char*>(digest), length), signature.signature);
}

}  // namespace morvek
