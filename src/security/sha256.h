#pragma once
// SHA-256 as lower-case hexadecimal, the form in which package digests and the build's table
// of built-in plugin files are written.
#include <memory>
#include <string>
#include <string_view>

namespace morvek {

// Incremental, for texts too large to assemble first.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // A second hash that has seen what this one has: two texts with a long common beginning
  // are digested with that beginning read once.
  Sha256 fork() const;
  // The digest of everything given so far; the object is spent afterwards.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string sha256_hex(std::string_view bytes);

}  // namespace morvek
