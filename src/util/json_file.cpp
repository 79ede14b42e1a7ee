#include "util/json_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <vector>

#include "util/text.h"

namespace morvek {
namespace {

// A string literal this long is read here rather than by the library's lexer, which keeps every
// character of a token twice while reading it (the raw text for its error messages and the
// decoded text) and grows both by doubling: a string of 64 MiB took four times its size beside
// the text. Shorter strings cost the lexer little and stay its own.
constexpr std::size_t long_string_bytes = 4096;

// A long string literal: its content lies between the quotes at `open` and `close`; `ordinal`
// counts the string tokens before it, keys included.
struct LongString {
  std::size_t open;
  std::size_t close;
  std::size_t ordinal;
  std::string value;
};

// The four hexadecimal digits at `at`, or none.
std::optional<char32_t> hex_quad(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  char32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<char32_t>(digit);
  }
  return value;
}

void append_utf8(std::string& out, char32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// The value of a string literal's content (between its quotes, which it does not hold), or
// none where the library's lexer would refuse it. Refusing more than the lexer would only cost
// memory, since the text is then parsed by the library alone; accepting more would change what
// is read.
std::optional<std::string> decoded_string(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  std::size_t plain = 0;  // start of the bytes not yet copied
  std::size_t at = 0;
  while (at < content.size()) {
    const auto c = static_cast<unsigned char>(content[at]);
    if (c >= 0x20 && c < 0x80 && c != '\\') {
      ++at;
      continue;
    }
    if (c >= 0x80) {
      // The library's lexer takes the same sequences as well formed.
      const std::size_t length = utf8_sequence_length(content.substr(at));
      if (length == 0) return std::nullopt;
      at += length;
      continue;
    }
    if (c != '\\' || at + 1 >= content.size()) return std::nullopt;  // a control character
    out.append(content, plain, at - plain);
    const char escaped = content[at + 1];
    at += 2;
    switch (escaped) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto point = hex_quad(content, at);
        if (!point || (*point >= 0xDC00 && *point <= 0xDFFF)) return std::nullopt;
        at += 4;
        if (*point >= 0xD800 && *point <= 0xDBFF) {
          // A high surrogate stands only before an escaped low one.
          if (content.substr(at, 2) != "\\u") return std::nullopt;
          const auto low = hex_quad(content, at + 2);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
          at += 6;
          point = 0x10000 + ((*point - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, *point);
        break;
      }
      default:
        return std::nullopt;
    }
    plain = at;
  }
  out.append(content, plain, at - plain);
  return out;
}

// The long string literals of the text, decoded, in order, found the way the lexer finds
// string tokens: outside a string a quote opens one, inside it a backslash takes the next
// character with it and a quote closes it. Where the text is JSON this is where the lexer
// finds them; where it is not, the parse fails either way. None when a long one would be
// refused, so that the library alone reads the text and names the fault.
std::optional<std::vector<LongString>> long_strings(std::string_view text) {
  std::vector<LongString> found;
  std::size_t ordinal = 0;
  for (std::size_t at = text.find('"'); at != std::string_view::npos; at = text.find('"', at)) {
    const std::size_t open = at++;
    while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
    if (at >= text.size()) break;  // not closed: the library names the fault
    const std::size_t close = at++;
    if (close - open - 1 >= long_string_bytes) {
      auto value = decoded_string(text.substr(open + 1, close - open - 1));
      if (!value) return std::nullopt;
      found.push_back({open, close, ordinal, std::move(*value)});
    }
    ++ordinal;
  }
  return found;
}

// Walks the text as the lexer is to see it: the content of each long string is stepped over,
// so that the lexer reads an empty string there and holds none of it.
class SkippingCursor {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  SkippingCursor() = default;
  SkippingCursor(std::string_view text, std::size_t at, const std::vector<LongString>* skipped)
      : text_(text.data()), at_(at), skipped_(skipped) {}

  const char& operator*() const { return text_[at_]; }
  SkippingCursor& operator++() {
    ++at_;
    if (next_ < skipped_->size() && at_ == (*skipped_)[next_].open + 1) at_ = (*skipped_)[next_++].close;
    return *this;
  }
  SkippingCursor operator++(int) {
    SkippingCursor before = *this;
    ++*this;
    return before;
  }
  bool operator==(const SkippingCursor& other) const { return at_ == other.at_; }

 private:
  const char* text_ = nullptr;
  std::size_t at_ = 0;
  const std::vector<LongString>* skipped_ = nullptr;
  std::size_t next_ = 0;
};

// Builds the document from the parser's events the way the library's own builder does, with
// three differences: a nesting deeper than max_json_depth stops the parse, the text of a
// string is moved out of the parser's buffer rather than copied, and a long string stepped over
// by the parser takes the value decoded beforehand.
class DocumentBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit DocumentBuilder(std::vector<LongString>* long_strings = nullptr) : long_strings_(long_strings) {}

  Json root;
  std::optional<std::string> error;
  bool too_deep = false;

  bool null() override { return place(Json()); }
  bool boolean(bool value) override { return place(Json(value)); }
  bool number_integer(number_integer_t value) override { return place(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return place(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return place(Json(value)); }
  bool string(string_t& value) override { return place(Json(std::move(take_long(value)))); }
  bool binary(binary_t& value) override { return place(Json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& name) override {
    key_ = std::move(take_long(name));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& fault) override {
    error = fault.what();
    return false;
  }

 private:
  // A value goes into the innermost open container; the elements of the containers below it
  // do not change while it is open, so the pointers to them on the stack stay valid.
  Json* put(Json value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // A repeated key keeps its last value, as the library's builder does.
    Json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }
  bool place(Json value) {
    put(std::move(value));
    return true;
  }
  bool open(Json container) {
    if (open_.size() >= static_cast<std::size_t>(max_json_depth)) {
      too_deep = true;
      return false;
    }
    open_.push_back(put(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
  // The parser reports every string token, key or value, in the order of the text: the one
  // whose ordinal a long string carries is the empty string it was read as.
  string_t& take_long(string_t& read) {
    const std::size_t ordinal = strings_seen_++;
    if (!long_strings_ || next_long_ == long_strings_->size()) return read;
    LongString& next = (*long_strings_)[next_long_];
    if (next.ordinal != ordinal) return read;
    ++next_long_;
    return next.value;
  }

  std::vector<Json*> open_;
  std::string key_;
  std::vector<LongString>* long_strings_;
  std::size_t next_long_ = 0;
  std::size_t strings_seen_ = 0;
};

// Parses the characters from `first` to `last` into a document.
template <class Cursor>
Result<Json> build_document(Cursor first, Cursor last, DocumentBuilder& builder) {
  try {
    if (Json::sax_parse(first, last, &builder)) return std::move(builder.root);
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
  if (builder.too_deep) return fail(fmt::format("JSON 嵌套超过 {} 层", max_json_depth));
  return fail(builder.error.value_or("JSON 解析失败"));
}

}  // namespace

std::optional<std::string> json_text_flaw(std::string_view text) {
  // RFC 8259 text has no byte-order mark; the library would skip one silently.
  if (text.starts_with("\xEF\xBB\xBF")) return "syntax error at line 1, column 1: unexpected byte order mark";
  // The library takes a NUL byte for the end of the input and would accept whatever follows
  // it; a NUL is never valid in JSON text, not even inside a string.
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  const std::string_view before = text.substr(0, nul);
  const std::size_t line_start = before.rfind('\n');
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t column = nul - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
  return fmt::format("syntax error at line {}, column {}: unexpected NUL byte", line, column);
}

Result<Json> parse_json_text(std::string_view text) {
  if (auto flaw = json_text_flaw(text)) return fail(std::move(*flaw));
  if (auto found = long_strings(text); found && !found->empty()) {
    DocumentBuilder builder(&*found);
    auto parsed = build_document(SkippingCursor(text, 0, &*found), SkippingCursor(text, text.size(), &*found), builder);
    if (parsed) return parsed;
    // Else the library reads the text whole, so that its description of the fault names the
    // place in the text as sent; what was built so far is let go first.
  }
  DocumentBuilder builder;
  return build_document(text.begin(), text.end(), builder);
}


}  // namespace morvek
