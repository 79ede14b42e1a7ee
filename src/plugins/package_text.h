#pragma once
// Verifying a package from its text, as read from a file or a download. Most packages are
// written plainly by their publisher's tools; those are checked straight from the text, each
// file's Base64 read where it stands and, when the text is the canonical one, the signed
// message read in place, and their files are decoded into the text's own buffer once every
// check passed. Anything else, and every package that fails a check, goes the exact way: the
// whole document parsed and verify_plugin_package, which alone words every failure.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/package.h"
#include "security/sha256.h"
#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

struct CheckedPackage {
  VerifiedPackage verified;
  Json shell;  // the package's top-level members except `files`
  // The package's files are those the stream given saw, in the order it saw them.
  bool files_as_streamed = false;
};

// What can be checked of a package's text while it still arrives, one pass over the bytes:
// its SHA-256 and, for a text that begins with its `files` member written compactly (the
// publisher's canonical text does), the integrity digest's part over that member and whether
// every file's content is strict Base64. Nothing is decided here; the plain way uses what it
// finds.
class PackageTextStream {
 public:
  // `text` is everything received so far; earlier calls saw a beginning of it.
  void advance(std::string_view text);
  // The SHA-256 of everything seen, as lower-case hexadecimal; the stream is spent.
  std::string text_digest();

  // Once `advance` saw a compact `files` member through to its end: where it ends in the
  // text, the digest state over the text up to there (which is how the integrity digest's
  // input begins) and whether every content was strict Base64.
  struct FilesMember {
    std::size_t end = 0;
    const Sha256* hash = nullptr;
    bool contents_base64 = false;
  };
  std::optional<FilesMember> files_member() const;

  // A file of the `files` member whose content arrived whole, as offsets into the text.
  struct SeenFile {
    std::size_t path_begin = 0, path_end = 0;
    std::size_t content_begin = 0, content_end = 0;
  };
  // The files seen whole so far, in the order of the text, while every content was strict
  // Base64, and no more than a package may hold: what can be written out before the package
  // is whole, should it prove to be the one that is installed.
  const std::vector<SeenFile>& seen_files() const { return seen_files_; }

 private:
  enum class Expect { start, path_or_end, path_open, path, colon, content, comma_or_end, done, declined };
  void scan(std::string_view text);

  Sha256 text_hash_;
  std::size_t hashed_ = 0;
  std::optional<Sha256> files_hash_;
  Expect expect_ = Expect::start;
  std::size_t pos_ = 0;            // the scan's position in the text
  std::size_t content_start_ = 0;  // of the content being read
  std::size_t checked_ = 0;        // its characters before this one are of the alphabet
  std::size_t path_begin_ = 0;     // of the path being read, then of the content's path
  std::size_t path_end_ = 0;
  bool contents_base64_ = true;
  std::vector<SeenFile> seen_files_;
};

// What parse_exact_json and verify_plugin_package answer; a text that does not parse fails
// with "插件包不是有效 JSON：{the parser's text}". `stream`, when given, has seen the whole text.
Result<CheckedPackage> verify_package_text(std::string text, const Json& trust_store,
                                           const PackageTextStream* stream = nullptr);

// The two ways apart, so that they can be held side by side. The plain way only ever accepts:
// none for anything but plain syntax (an escape, a duplicate member, a content that is not
// Base64, invalid UTF-8, nesting at the limit) and for any failed check. A text declined
// before its signature is checked is left as it was; a text not written canonically is by
// then rewritten into its signed text, and is declined as that package's canonical text, which
// the exact way answers alike. When it accepts, the decoded files live in the buffer that `text`
// held (for a text whose files stand far from key order, in the signed text written apart
// from it), and `text` is left empty.
std::optional<CheckedPackage> accept_plain_package(std::string& text, const Json& trust_store,
                                                   const PackageTextStream* stream = nullptr);
Result<CheckedPackage> verify_package_text_exactly(std::string_view text, const Json& trust_store);

}  // namespace morvek
