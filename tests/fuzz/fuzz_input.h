#pragma once
// What every fuzz driver shares: the input as text, and a check that ends the run loudly so
// the fuzzer keeps the input that broke a rule.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

namespace morvek::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// An invariant of the parser under test; breaking it is a finding like a crash.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

// A well-formed trust store whose key signed nothing the fuzzer can produce: every check up
// to the signature runs, and a forged signature must never pass.
inline const nlohmann::json& trust_store() {
  static const nlohmann::json store = {
      {"keys",
       {{{"id", "fuzz-key"},
         {"algorithm", "ed25519"},
         {"publisher", "Fuzz"},
         {"publicKey", "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAc1seV+DJT8AONpTR4wQuitcJtpsyLJGuqOBsCMHPCNQ=\n-----END PUBLIC KEY-----\n"}}}}};
  return store;
}

}  // namespace morvek::fuzz
