#pragma once
// The one text of a JSON value over which package digests and signatures are computed: no
// white space, object members in ascending byte order of their keys, strings escaped only
// where JSON requires it, integers in decimal, doubles in their shortest round-trip form.
// Publishers' tools produce the same bytes, so the forms are fixed exactly and never left to
// the JSON library's own printing.
#include <string>
#include <string_view>

#include "util/json_file.h"

namespace morvek {

class Sha256;

// Assembles canonical text piece by piece. With a hash the text is fed to it as it grows
// instead of being kept, so a large document is digested without a second copy in memory.
class CanonicalWriter {
 public:
  explicit CanonicalWriter(Sha256* hash = nullptr) : hash_(hash) {}

  // Text that is already canonical (punctuation, keys written by the caller).
  void raw(std::string_view text);
  void string(std::string_view text);
  void value(const Json& value);
  // `object`'s members except `skipped`, as if it were not there.
  void object_without(const Json& object, std::string_view skipped);

  // The text written (empty when hashing); hands everything pending to the hash.
  std::string finish();

 private:
  void number(double value);
  void flush_if_large();

  Sha256* hash_;
  std::string out_;
};

std::string canonical_json(const Json& value);

// The canonical text of an object without one of its top-level members: the message a
// signature covers is the document without its `signature`.
std::string canonical_json_without(const Json& object, std::string_view skipped);

}  // namespace morvek
