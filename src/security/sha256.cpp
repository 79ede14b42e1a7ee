/*
 * Wraps an OpenSSL SHA-256 context that is fed with `update` and ended by `hex_digest`; `fork`
 * must come before that end. A moved-from object has no state and may only be destroyed or
 * assigned to.
 */
#include "security/sha256.h"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>

#include "util/text.h"

namespace morvek {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  // Without a digest context nothing the store verifies could be trusted; this only fails
  // when memory is exhausted.
  if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() {
  if (state_) EVP_MD_CTX_free(state_->context);
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    // `State` does not free its context itself, so the old one is released by hand before its
    // owner is replaced.
    if (state_) EVP_MD_CTX_free(state_->context);
    state_ = std::move(other.state_);
  }
  return *this;
}

Sha256 Sha256::fork() const {
  Sha256 copy;
  // Overwrites the fresh start state of `copy`; from here the two hashes continue independently.
  if (EVP_MD_CTX_copy_ex(copy.state_->context, state_->context) != 1) std::abort();
  return copy;
}

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, digest.data(), &length);
  return hex_text(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hex_digest();
}

}  // namespace morvek
