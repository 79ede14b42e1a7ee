#include "plugins/package_text.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/large_buffer.h"
#include "plugins/manifest.h"
#include "security/base64.h"
#include "security/canonical_json.h"
#include "security/exact_json.h"
#include "security/sha256.h"
#include "util/text.h"

namespace morvek {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads the document's outline: its own object, the members of `files` and, for every other
// member, only where its value's text begins and ends.
class PlainScanner {
 public:
  explicit PlainScanner(std::string_view text) : text_(text) {}

  bool take(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }

  std::size_t position() const { return pos_; }
  // Whether any white space stood between the tokens read.
  bool spaced() const { return spaced_; }

  // A string that needs no decoding: no escape, no control character, valid UTF-8.
  std::optional<std::string_view> plain_string() {
    const auto text = quoted();
    if (!text) return std::nullopt;
    for (const char c : *text)
      if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (!is_valid_utf8(*text)) return std::nullopt;
    return text;
  }

  // The characters up to the next quote, unchecked: a file's content, which must be Base64
  // and so is checked whole by decoding it.
  std::optional<std::string_view> quoted() {
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != '"') return std::nullopt;
    const std::size_t start = pos_ + 1;
    const void* quote = std::memchr(text_.data() + start, '"', text_.size() - start);
    if (!quote) return std::nullopt;
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(quote) - text_.data());
    pos_ = end + 1;
    return text_.substr(start, end - start);
  }

  // The text of one value of any kind, and how deeply its containers nest. Its syntax is left
  // to the exact parser, which must then read exactly this text as one value.
  std::optional<std::string_view> value_extent(int& depth) {
    skip_space();
    const std::size_t start = pos_;
    depth = 0;
    int open = 0;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        if (!skip_string()) return std::nullopt;
        if (open == 0) break;
        continue;
      }
      if (c == '{' || c == '[') {
        depth = std::max(depth, ++open);
      } else if (c == '}' || c == ']') {
        if (open == 0) break;  // the end of the enclosing object: a scalar ended here
        if (--open == 0) {
          ++pos_;
          break;
        }
      } else if (open == 0 && (c == ',' || is_space(c))) {
        break;
      }
      ++pos_;
    }
    if (open != 0 || pos_ == start) return std::nullopt;
    const std::string_view value = text_.substr(start, pos_ - start);
    // The exact parser may end its input at a NUL; a value is read the same alone or in the
    // document only without one.
    if (value.find('\0') != std::string_view::npos) return std::nullopt;
    return value;
  }

 private:
  void skip_space() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    spaced_ = spaced_ || pos_ != start;
  }

  bool skip_string() {
    ++pos_;
    while (pos_ < text_.size()) {
      const std::size_t stop = text_.find_first_of("\"\\", pos_);
      if (stop == std::string_view::npos) return false;
      if (text_[stop] == '\\') {
        pos_ = stop + 2;
        continue;
      }
      pos_ = stop + 1;
      return true;
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool spaced_ = false;
};

struct FileText {
  std::string_view path;
  std::string_view content;  // Base64, as it stands in the text
};

struct Outline {
  std::vector<std::pair<std::string_view, std::string_view>> members;  // key, value text; not `files`
  std::vector<FileText> files;
  std::size_t files_begin = 0, files_end = 0;  // the `files` object's text
  std::size_t end = 0;                         // after the document's closing brace
  bool compact = false;                        // no white space outside the members' values
};

std::optional<Outline> read_outline(std::string_view text) {
  PlainScanner scan(text);
  Outline outline;
  bool have_files = false;
  if (!scan.take('{')) return std::nullopt;
  if (!scan.take('}')) {
    do {
      const auto key = scan.plain_string();
      if (!key || !scan.take(':')) return std::nullopt;
      if (*key != "files") {
        int depth = 0;
        const auto value = scan.value_extent(depth);
        // The document's own object is one level above the member's.
        if (!value || depth + 1 > max_json_depth) return std::nullopt;
        outline.members.emplace_back(*key, *value);
        continue;
      }
      if (have_files || !scan.take('{')) return std::nullopt;
      have_files = true;
      outline.files_begin = scan.position() - 1;
      if (!scan.take('}')) {
        do {
          const auto path = scan.plain_string();
          if (!path || !scan.take(':')) return std::nullopt;
          const auto content = scan.quoted();
          if (!content) return std::nullopt;
          outline.files.push_back({*path, *content});
        } while (scan.take(','));
        if (!scan.take('}')) return std::nullopt;
      }
      outline.files_end = scan.position();
    } while (scan.take(','));
    if (!scan.take('}')) return std::nullopt;
  }
  // White space after the document is no part of any member, nor of the signed text.
  outline.end = scan.position();
  outline.compact = !scan.spaced();
  if (!scan.at_end() || !have_files) return std::nullopt;
  return outline;
}

// Sorts the items by `key`; false when two are equal. `was_sorted` tells whether the text
// already had them in that order.
template <class Items, class Key>
bool sort_without_duplicates(Items& items, Key key, bool& was_sorted) {
  was_sorted = std::ranges::is_sorted(items, {}, key);
  if (!was_sorted) std::ranges::sort(items, {}, key);
  return std::ranges::adjacent_find(items, {}, key) == items.end();
}

// Runs that decode a package's files side by side.
constexpr std::size_t decoding_runs = 4;

// How the canonical text of a package begins; the integrity digest's input begins alike.
constexpr std::string_view files_opening = "{\"files\":{";

// The integrity digest's input after the `files` object.
std::string finish_integrity(Sha256& hash, std::string_view manifest_text) {
  hash.update(",\"formatVersion\":1,\"manifest\":");
  hash.update(manifest_text);
  hash.update("}");
  return hash.hex_digest();
}

// The member `signature` taken out of a canonical text, so that what remains is the signed
// message, read where it stands; put back when this ends. Only the members after it move.
class SignatureCut {
 public:
  SignatureCut(std::string& text, std::size_t begin, std::size_t end, std::size_t document_end)
      : text_(text), begin_(begin), cut_(text.substr(begin, end - begin)), message_size_(document_end - cut_.size()) {
    std::memmove(text_.data() + begin, text_.data() + end, text_.size() - end);
  }
  ~SignatureCut() {
    std::memmove(text_.data() + begin_ + cut_.size(), text_.data() + begin_, text_.size() - cut_.size() - begin_);
    std::memcpy(text_.data() + begin_, cut_.data(), cut_.size());
  }
  SignatureCut(const SignatureCut&) = delete;
  SignatureCut& operator=(const SignatureCut&) = delete;

  std::string_view message() const { return std::string_view(text_).substr(0, message_size_); }

 private:
  std::string& text_;
  std::size_t begin_;
  std::string cut_;
  std::size_t message_size_;
};

// Consecutive ranges [first, last) of items whose `sizes` add up to about the same, one
// for each of a few runs side by side; every range holds at least one item.
std::vector<std::pair<std::size_t, std::size_t>> runs_of(const std::vector<std::size_t>& sizes) {
  std::size_t total = 0;
  for (const std::size_t size : sizes) total += size;
  const std::size_t run_bytes = total / decoding_runs + 1;
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t first = 0; first < sizes.size();) {
    std::size_t last = first, bytes = 0;
    while (last < sizes.size() && (last == first || bytes < run_bytes)) bytes += sizes[last++];
    runs.emplace_back(first, last);
    first = last;
  }
  return runs;
}

bool all_strict_base64(const std::vector<FileText>& files) {
  std::vector<std::size_t> sizes;
  for (const FileText& file : files) sizes.push_back(file.content.size());
  std::atomic<bool> strict = true;
  {
    std::vector<std::jthread> runs;
    for (const auto& [first, last] : runs_of(sizes))
      runs.emplace_back([&, first, last] {
        for (std::size_t i = first; i < last && strict; ++i)
          if (!is_strict_base64(files[i].content)) strict = false;
      });
  }
  return strict;
}

// Where the signed text puts its pieces, written from the start of the buffer: the members
// before `files`, the `files` object, the members after it, each canonically, the
// signature left out.
struct SignedLayout {
  std::size_t files_at = 0, files_size = 0, size = 0;
  // Whether a file's member stands in the text before the place it goes to: written over the
  // text, it would be overwritten before its turn.
  std::vector<bool> behind;
  std::size_t behind_bytes = 0;
};

SignedLayout signed_layout(std::string_view text, const Outline& outline, const std::vector<std::string>& member_texts,
                           std::size_t files_index, std::size_t signature_index) {
  SignedLayout layout;
  std::size_t at = 1;
  const auto member = [&](std::size_t i) {
    if (i == signature_index) return;
    at += (at > 1) + outline.members[i].first.size() + 3 + member_texts[i].size();
  };
  for (std::size_t i = 0; i < files_index; ++i) member(i);
  at += (at > 1) + 8;  // "files":
  layout.files_at = at++;
  for (std::size_t i = 0; i < outline.files.size(); ++i) {
    at += i > 0;
    // Here the file's member begins, at its path's quote.
    const FileText& file = outline.files[i];
    layout.behind.push_back(at >= static_cast<std::size_t>(file.path.data() - text.data()));
    if (layout.behind.back()) layout.behind_bytes += file.path.size() + file.content.size();
    at += file.path.size() + file.content.size() + 5;
  }
  layout.files_size = ++at - layout.files_at;
  for (std::size_t i = files_index; i < outline.members.size(); ++i) member(i);
  layout.size = at + 1;
  return layout;
}

// Writes the signed text into `out`: over `text` from its start when `out` is its buffer,
// else into a buffer of the layout's size. Points `files` at their members there and answers
// where the signature would stand in it. Over the text, every piece moves towards the start,
// over what was already read, except the files' members that stand behind their place: they
// are copied aside first, their pages in the text given back meanwhile and each copy as soon
// as it is written. Into a buffer of its own, each content's pages in the text are given back
// once it is copied. Either way the package stays held about once. The keys, too short to
// matter, are all copied aside.
std::size_t write_signed_text(std::string& text, char* const out, const Outline& outline, std::vector<FileText>& files,
                              const std::vector<std::string>& member_texts, std::size_t files_index,
                              std::size_t signature_index, const SignedLayout& layout) {
  const bool over = out == text.data();
  const bool release = text.capacity() >= large_buffer_bytes;
  const auto give_back = [&](std::string_view piece) {
    if (release) release_pages(text.data() + (piece.data() - text.data()), piece.size());
  };
  std::vector<std::string> keys;
  for (const auto& member : outline.members) keys.emplace_back(member.first);
  std::vector<std::optional<std::string>> aside(files.size());
  for (std::size_t i = 0; i < files.size() && over; ++i) {
    if (!layout.behind[i]) continue;
    aside[i].emplace(files[i].path).append(files[i].content);
    give_back(files[i].content);
  }

  std::size_t at = 0, signature_at = 0;
  const auto put = [&](std::string_view piece) {
    std::memmove(out + at, piece.data(), piece.size());
    at += piece.size();
  };
  const auto put_member = [&](std::size_t i) {
    if (i == signature_index) {
      signature_at = at;
      return;
    }
    if (at > 1) put(",");
    put("\"");
    put(keys[i]);
    put("\":");
    put(member_texts[i]);
  };
  const auto put_files = [&] {
    if (at > 1) put(",");
    put("\"files\":{");
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (i > 0) put(",");
      std::string_view path = files[i].path, content = files[i].content;
      if (aside[i]) {
        path = std::string_view(*aside[i]).substr(0, path.size());
        content = std::string_view(*aside[i]).substr(path.size());
      }
      put("\"");
      files[i].path = std::string_view(out + at, path.size());
      put(path);
      put("\":\"");
      files[i].content = std::string_view(out + at, content.size());
      put(content);
      put("\"");
      if (!over) give_back(content);
      aside[i].reset();
    }
    put("}");
  };
  put("{");
  for (std::size_t i = 0; i < files_index; ++i) put_member(i);
  put_files();
  for (std::size_t i = files_index; i < keys.size(); ++i) put_member(i);
  put("}");
  return signature_at;
}

}  // namespace

void PackageTextStream::advance(std::string_view text) {
  scan(text);
  if (expect_ == Expect::done && !files_hash_) {
    text_hash_.update(text.substr(hashed_, pos_ - hashed_));
    hashed_ = pos_;
    files_hash_ = text_hash_.fork();
  }
  text_hash_.update(text.substr(hashed_));
  hashed_ = text.size();
}

std::string PackageTextStream::text_digest() { return text_hash_.hex_digest(); }

std::optional<PackageTextStream::FilesMember> PackageTextStream::files_member() const {
  if (!files_hash_) return std::nullopt;
  return FilesMember{pos_, &*files_hash_, contents_base64_};
}

void PackageTextStream::scan(std::string_view text) {
  // A token split between two deliveries is read again whole once the rest arrived; the long
  // ones (paths and contents) are followed across deliveries instead, so that the scan stays
  // one pass whatever the pieces.
  const auto one_of = [&](char c) {
    if (text[pos_] != c) return false;
    ++pos_;
    return true;
  };
  while (pos_ < text.size()) {
    switch (expect_) {
      case Expect::start:
        if (text.size() < files_opening.size()) {
          if (!files_opening.starts_with(text)) expect_ = Expect::declined;
          return;
        }
        expect_ = text.starts_with(files_opening) ? Expect::path_or_end : Expect::declined;
        pos_ = files_opening.size();
        break;
      case Expect::path_or_end:
        if (one_of('}')) expect_ = Expect::done;
        else expect_ = one_of('"') ? Expect::path : Expect::declined;
        path_begin_ = pos_;
        break;
      case Expect::path_open:
        expect_ = one_of('"') ? Expect::path : Expect::declined;
        path_begin_ = pos_;
        break;
      case Expect::path: {
        // A path that the plain way reads is free of escapes and control characters; a quote
        // inside one would end it here but not in the outline.
        const std::size_t quote = std::min(text.find('"', pos_), text.size());
        for (; pos_ < quote; ++pos_)
          if (text[pos_] == '\\' || static_cast<unsigned char>(text[pos_]) < 0x20) expect_ = Expect::declined;
        if (expect_ == Expect::declined || pos_ == text.size()) break;
        path_end_ = pos_++;
        expect_ = Expect::colon;
        break;
      }
      case Expect::colon:
        if (text.size() - pos_ < 2) return;
        expect_ = text.substr(pos_, 2) == ":\"" ? Expect::content : Expect::declined;
        pos_ += 2;
        content_start_ = checked_ = pos_;
        break;
      case Expect::content: {
        const void* found = std::memchr(text.data() + pos_, '"', text.size() - pos_);
        // The last four characters may be the padded final group: checked once it is known.
        const std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data())
                                      : text.size();
        const std::size_t whole_groups_end = std::max(end, checked_ + 4) - 4;
        if (whole_groups_end > checked_) {
          contents_base64_ = contents_base64_ && base64_alphabet_only(text.substr(checked_, whole_groups_end - checked_));
          checked_ = whole_groups_end;
        }
        if (!found) {
          pos_ = text.size();
          break;
        }
        const std::size_t length = end - content_start_;
        contents_base64_ = contents_base64_ && length % 4 == 0 &&
                           (length == 0 || is_strict_base64(text.substr(end - 4, 4)));
        if (contents_base64_ && seen_files_.size() < max_package_files)
          seen_files_.push_back({path_begin_, path_end_, content_start_, end});
        pos_ = end + 1;
        expect_ = Expect::comma_or_end;
        break;
      }
      case Expect::comma_or_end:
        if (one_of('}')) expect_ = Expect::done;
        else expect_ = one_of(',') ? Expect::path_open : Expect::declined;
        break;
      case Expect::done:
      case Expect::declined:
        return;
    }
  }
}

std::optional<CheckedPackage> accept_plain_package(std::string& text, const Json& trust_store,
                                                   const PackageTextStream* stream) {
  std::optional<Outline> outline = read_outline(text);
  if (!outline) return std::nullopt;
  bool members_in_order = false, files_in_order = false;
  // Where `files` stood among the other members.
  std::size_t members_before_files = 0;
  for (const auto& [key, value] : outline->members)
    if (key.data() < text.data() + outline->files_begin) ++members_before_files;
  if (!sort_without_duplicates(outline->members, &std::pair<std::string_view, std::string_view>::first,
                               members_in_order) ||
      !sort_without_duplicates(outline->files, &FileText::path, files_in_order))
    return std::nullopt;

  CheckedPackage checked;
  Json& shell = checked.shell;
  shell = Json::object();
  std::vector<std::string> member_texts;  // canonical, in member order
  bool members_canonical = true;
  for (const auto& [key, value_text] : outline->members) {
    auto value = parse_exact_json(value_text);
    if (!value) return std::nullopt;
    member_texts.push_back(canonical_json(*value));
    members_canonical = members_canonical && member_texts.back() == value_text;
    shell[std::string(key)] = std::move(*value);
  }

  const auto format = shell.find("formatVersion");
  if (format == shell.end() || !format->is_number_integer() || format->get<std::int64_t>() != 1) return std::nullopt;
  const auto manifest = shell.find("manifest");
  if (manifest == shell.end() || !validate_plugin_manifest(*manifest)) return std::nullopt;
  const auto declared = shell.find("integrity");
  if (declared == shell.end() || !declared->is_object() || declared->value("algorithm", Json()) != "sha256")
    return std::nullopt;
  std::vector<FileText>& files = outline->files;
  if (files.empty() || files.size() > max_package_files) return std::nullopt;
  std::set<std::string> seen_lowered;
  for (const FileText& file : files)
    if (!check_package_file_path(std::string(file.path), seen_lowered)) return std::nullopt;
  VerifiedPackage& verified = checked.verified;
  verified.files.reserve(files.size());
  for (const FileText& file : files) verified.files.push_back({std::string(file.path), {}});
  if (!check_package_entrypoints(*manifest, verified.files)) return std::nullopt;
  // A text whose padding lies about its length is not strict Base64, which is checked below.
  std::uint64_t unpacked_bytes = 0;
  for (const FileText& file : files) {
    if (file.content.size() % 4 != 0) return std::nullopt;
    unpacked_bytes += base64_decoded_size(file.content);
  }
  if (unpacked_bytes > max_unpacked_bytes) return std::nullopt;

  const auto member_index = [&](std::string_view key) {
    const auto found = std::ranges::lower_bound(outline->members, key, {}, &std::pair<std::string_view, std::string_view>::first);
    return static_cast<std::size_t>(found - outline->members.begin());
  };
  const std::size_t files_index = member_index("files");
  const std::size_t signature_index = member_index("signature");
  const std::string_view manifest_text = member_texts[member_index("manifest")];
  const bool has_signature =
      signature_index < outline->members.size() && outline->members[signature_index].first == "signature";
  // The canonical text itself: then the signed message is the text without its signature, and
  // the `files` object as it stands is the one the digest covers.
  const bool canonical = outline->compact && members_in_order && files_in_order && members_canonical &&
                         members_before_files == files_index && has_signature;

  std::optional<SignatureCut> cut;
  std::string_view message, files_text;
  // The signed text of a text that could not hold it, and where the signature would go back
  // into the signed text.
  std::string written_apart;
  std::optional<std::size_t> signature_at;
  bool contents_base64 = false;
  if (canonical) {
    const auto& [key, value] = outline->members[signature_index];
    // `files` comes first, so the signature has a comma before it.
    const std::size_t begin = static_cast<std::size_t>(key.data() - text.data()) - 2;
    const std::size_t end = static_cast<std::size_t>(value.data() + value.size() - text.data());
    cut.emplace(text, begin, end, outline->end);
    message = cut->message();
    files_text = std::string_view(text).substr(outline->files_begin, outline->files_end - outline->files_begin);
  } else {
    // The signed text is written over the text itself where only a few of its files stand
    // behind their place, as a writer in key order or nearly so leaves them: then no second
    // buffer of the package's size is faulted in, which takes longer than the install's own
    // work. Otherwise it is written into a buffer of its own. The contents are checked first,
    // while the text still stands as it came: a text declined before it is rewritten is left
    // alone.
    if (!has_signature || !all_strict_base64(files)) return std::nullopt;
    const SignedLayout layout = signed_layout(text, *outline, member_texts, files_index, signature_index);
    const auto write = [&](char* out) {
      signature_at = write_signed_text(text, out, *outline, files, member_texts, files_index, signature_index, layout);
    };
    if (layout.size > text.size() || layout.behind_bytes > text.size() / 8) {
      reserve_large(written_apart, layout.size);
      written_apart.resize_and_overwrite(layout.size, [&](char* out, std::size_t size) {
        write(out);
        return size;
      });
      message = written_apart;
    } else {
      write(text.data());
      message = std::string_view(text).substr(0, layout.size);
    }
    contents_base64 = true;
    files_text = message.substr(layout.files_at, layout.files_size);
  }
  // A text rewritten into its signed text and then declined becomes the same package again,
  // its signature put back in key order, for the exact way to answer it as it would the text.
  const auto put_signature_back = [&] {
    if (!signature_at) return;
    std::string member = ",\"signature\":" + member_texts[signature_index];
    std::string package;
    package.reserve(message.size() + member.size());
    package.append(message.substr(0, *signature_at)).append(member).append(message.substr(*signature_at));
    text = std::move(package);
  };

  // The digest with the contents' Base64 and the signature each read the whole package once;
  // they run side by side, unless the digest and the check were made while the text arrived.
  std::string integrity;
  const auto streamed = stream ? stream->files_member() : std::nullopt;
  std::jthread contents_check;
  if (canonical && streamed && streamed->end == outline->files_end) {
    checked.files_as_streamed = true;
    Sha256 hash = streamed->hash->fork();
    integrity = finish_integrity(hash, manifest_text);
    contents_base64 = streamed->contents_base64;
  } else {
    contents_check = std::jthread([&] {
      Sha256 hash;
      hash.update("{\"files\":");
      hash.update(files_text);
      integrity = finish_integrity(hash, manifest_text);
      if (canonical)
        contents_base64 = std::ranges::all_of(files, [](const FileText& file) { return is_strict_base64(file.content); });
    });
  }
  auto signer = verify_signed_message(shell, message, trust_store);
  if (contents_check.joinable()) contents_check.join();
  cut.reset();
  if (!signer || declared->value("value", Json()) != integrity || !contents_base64) {
    put_signature_back();
    return std::nullopt;
  }

  // Every check passed: the files are decoded into the text's own buffer, in the order of
  // their texts, in a few runs side by side. Each run writes from where its first content
  // begins; every content decodes to less than its text, so a run's bytes never reach a
  // content it has not read yet, nor the next run's.
  std::vector<std::size_t> in_text_order(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) in_text_order[i] = i;
  std::ranges::sort(in_text_order, {}, [&](std::size_t i) { return files[i].content.data(); });
  std::vector<std::size_t> sizes(files.size()), offsets(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) sizes[i] = base64_decoded_size(files[i].content);
  std::vector<std::size_t> sizes_in_text_order;
  for (const std::size_t i : in_text_order) sizes_in_text_order.push_back(sizes[i]);
  // The files are decoded where their contents now stand: in the text, or in the signed text
  // written apart from it.
  std::string& holder = written_apart.empty() ? text : written_apart;
  char* const buffer = holder.data();
  std::vector<std::jthread> runs;
  for (const auto& [first, last] : runs_of(sizes_in_text_order)) {
    runs.emplace_back([&, first, last] {
      std::size_t written = static_cast<std::size_t>(files[in_text_order[first]].content.data() - buffer);
      for (std::size_t k = first; k < last; ++k) {
        const std::size_t i = in_text_order[k];
        offsets[i] = written;
        (void)decode_base64_into(files[i].content, buffer + written);
        written += sizes[i];
      }
    });
  }
  runs.clear();
  auto contents = std::make_shared<std::string>(std::move(holder));
  std::string().swap(text);
  for (std::size_t i = 0; i < files.size(); ++i)
    verified.files[i].bytes = std::string_view(*contents).substr(offsets[i], sizes[i]);
  verified.contents = std::move(contents);
  verified.integrity = std::move(integrity);
  verified.manifest = *manifest;
  verified.signer = std::move(*signer);
  return checked;
}

Result<CheckedPackage> verify_package_text_exactly(std::string_view text, const Json& trust_store) {
  auto package = parse_exact_json(text);
  if (!package) return fail("插件包不是有效 JSON：" + package.error());
  VerifiedPackage verified = MORVEK_TRY(verify_plugin_package(*package, trust_store));
  package->erase("files");
  return CheckedPackage{std::move(verified), std::move(*package)};
}

Result<CheckedPackage> verify_package_text(std::string text, const Json& trust_store, const PackageTextStream* stream) {
  if (auto accepted = accept_plain_package(text, trust_store, stream)) return std::move(*accepted);
  return verify_package_text_exactly(text, trust_store);
}

}  // namespace morvek
