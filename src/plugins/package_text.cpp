#include "plugins/package_text.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "plugins/manifest.h"
#include "security/base64.h"
#include "security/canonical_json.h"
#include "security/exact_json.h"
#include "security/sha256.h"
#include "util/large_buffer.h"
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
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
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
};

struct FileText {
  std::string_view path;
  std::string_view content;  // Base64, as it stands in the text
};

struct Outline {
  std::vector<std::pair<std::string_view, std::string_view>> members;  // key, value text; not `files`
  std::vector<FileText> files;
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
      if (scan.take('}')) continue;
      do {
        const auto path = scan.plain_string();
        if (!path || !scan.take(':')) return std::nullopt;
        const auto content = scan.quoted();
        if (!content) return std::nullopt;
        outline.files.push_back({*path, *content});
      } while (scan.take(','));
      if (!scan.take('}')) return std::nullopt;
    } while (scan.take(','));
    if (!scan.take('}')) return std::nullopt;
  }
  if (!scan.at_end() || !have_files) return std::nullopt;
  return outline;
}

template <class Items, class Key>
bool sorted_without_duplicates(Items& items, Key key) {
  std::ranges::sort(items, {}, key);
  return std::ranges::adjacent_find(items, {}, key) == items.end();
}

// `key` written as canonical text; the outline holds only keys that need no escaping.
void append_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

}  // namespace

std::optional<CheckedPackage> accept_plain_package(std::string_view text, const Json& trust_store) {
  std::optional<Outline> outline = read_outline(text);
  if (!outline) return std::nullopt;
  if (!sorted_without_duplicates(outline->members, &std::pair<std::string_view, std::string_view>::first) ||
      !sorted_without_duplicates(outline->files, &FileText::path))
    return std::nullopt;

  CheckedPackage checked;
  Json& shell = checked.shell;
  shell = Json::object();
  std::vector<std::string> member_texts;  // canonical, in member order
  for (const auto& [key, value_text] : outline->members) {
    auto value = parse_exact_json(value_text);
    if (!value) return std::nullopt;
    member_texts.push_back(canonical_json(*value));
    shell[std::string(key)] = std::move(*value);
  }

  const auto format = shell.find("formatVersion");
  if (format == shell.end() || !format->is_number_integer() || format->get<std::int64_t>() != 1) return std::nullopt;
  const auto manifest = shell.find("manifest");
  if (manifest == shell.end() || !validate_plugin_manifest(*manifest)) return std::nullopt;
  const auto declared = shell.find("integrity");
  if (declared == shell.end() || !declared->is_object() || declared->value("algorithm", Json()) != "sha256")
    return std::nullopt;
  const std::vector<FileText>& files = outline->files;
  if (files.empty() || files.size() > max_package_files) return std::nullopt;
  std::set<std::string> seen_lowered;
  for (const FileText& file : files)
    if (!check_package_file_path(std::string(file.path), seen_lowered)) return std::nullopt;

  // The signed text: every member but `signature` in key order, `files` among them, written
  // once; the integrity digest covers a piece of it.
  std::size_t files_size = 2 + (files.size() - 1);
  for (const FileText& file : files) files_size += file.path.size() + file.content.size() + 5;
  std::size_t message_size = 2 + files_size + 8;
  for (std::size_t i = 0; i < member_texts.size(); ++i)
    message_size += outline->members[i].first.size() + member_texts[i].size() + 4;
  std::string message;
  reserve_large(message, message_size);
  message += '{';
  std::size_t files_at = 0;
  bool files_written = false;
  const auto write_files = [&] {
    if (message.size() > 1) message += ',';
    append_key(message, "files");
    files_at = message.size();
    message += '{';
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (i > 0) message += ',';
      append_key(message, files[i].path);
      message += '"';
      message += files[i].content;
      message += '"';
    }
    message += '}';
    files_written = true;
  };
  std::string_view manifest_text;
  for (std::size_t i = 0; i < member_texts.size(); ++i) {
    const std::string_view key = outline->members[i].first;
    if (!files_written && key > "files") write_files();
    if (key == "manifest") manifest_text = member_texts[i];
    if (key == "signature") continue;
    if (message.size() > 1) message += ',';
    append_key(message, key);
    message += member_texts[i];
  }
  if (!files_written) write_files();
  message += '}';
  const std::string_view files_text = std::string_view(message).substr(files_at, files_size);

  // The digest, the decoding and the signature each read the whole package once; they run
  // side by side.
  std::string integrity;
  std::jthread digest([&] {
    Sha256 hash;
    hash.update("{\"files\":");
    hash.update(files_text);
    hash.update(",\"formatVersion\":1,\"manifest\":");
    hash.update(manifest_text);
    hash.update("}");
    integrity = hash.hex_digest();
  });
  // The decoded files go into one buffer, sized from the texts' lengths; a text whose padding
  // lies about its length fails to decode.
  std::vector<std::size_t> offsets(files.size() + 1, 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].content.size() % 4 != 0) return std::nullopt;
    offsets[i + 1] = offsets[i] + base64_decoded_size(files[i].content);
  }
  if (offsets.back() > max_unpacked_bytes) return std::nullopt;
  auto contents = std::make_shared<std::string>();
  reserve_large(*contents, offsets.back());
  contents->resize_and_overwrite(offsets.back(), [](char*, std::size_t size) { return size; });
  std::vector<char> decoded(files.size(), 0);
  std::jthread decoding([&] {
    for (std::size_t i = 0; i < files.size(); ++i)
      decoded[i] = decode_base64_into(files[i].content, contents->data() + offsets[i]);
  });
  auto signer = verify_signed_message(shell, message, trust_store);
  digest.join();
  decoding.join();
  if (!signer || declared->value("value", Json()) != integrity) return std::nullopt;
  if (std::ranges::find(decoded, 0) != decoded.end()) return std::nullopt;

  VerifiedPackage& verified = checked.verified;
  verified.files.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    verified.files.push_back(
        {std::string(files[i].path), std::string_view(*contents).substr(offsets[i], offsets[i + 1] - offsets[i])});
  verified.contents = std::move(contents);
  if (!check_package_entrypoints(*manifest, verified.files)) return std::nullopt;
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

Result<CheckedPackage> verify_package_text(std::string_view text, const Json& trust_store) {
  if (auto accepted = accept_plain_package(text, trust_store)) return std::move(*accepted);
  return verify_package_text_exactly(text, trust_store);
}

}  // namespace morvek
