/*
 * Parses JSON text into a document through parser events, keeping the sign of an integer written
 * `-0`. `parse_exact_json` first screens the text, then the builder places each value and counts
 * the number events. Only when an integer zero arrives does the token scanner catch up with that
 * count to see how the number was written. Builder and scanner must walk the same text, since
 * events and tokens are matched by position alone.
 */
#include "security/exact_json.h"

#include <fmt/format.h>

#include <vector>

namespace morvek {
namespace {

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Finds number tokens in the text in document order, skipping strings. The parser reports
// numbers in the same order, so the n-th number event is the n-th token.
class NumberTokens {
 public:
  explicit NumberTokens(std::string_view text) : text_(text) {}

  std::string_view next() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        skip_string();
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        // A token starts only at `-` or a digit, so the `e` in `true` is passed over, while
        // `-1.5e+3` is taken whole.
        const std::size_t start = pos_;
        while (pos_ < text_.size() && is_number_char(text_[pos_])) ++pos_;
        return text_.substr(start, pos_ - start);
      } else {
        ++pos_;
      }
    }
    return {};
  }

 private:
  // Expects `pos_` on the opening quote and leaves it just after the closing one, or at or past
  // the end of the text if there is none.
  void skip_string() {
    ++pos_;
    while (pos_ < text_.size()) {
      const std::size_t stop = text_.find_first_of("\"\\", pos_);
      if (stop == std::string_view::npos) {
        pos_ = text_.size();
        return;
      }
      if (text_[stop] == '\\') {
        // Steps over the escaped character too, so that an escaped quote does not end the string.
        pos_ = stop + 2;
        continue;
      }
      pos_ = stop + 1;
      return;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Builds the document from the parser's events, as the library's own builder does, with the
// nesting limit and the negative-zero rule added.
class ExactBuilder {
 public:
  using string_t = Json::string_t;
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using binary_t = Json::binary_t;

  explicit ExactBuilder(std::string_view text) : tokens_(text) {}

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(number_integer_t value) {
    // Counted before the check, because the scan runs up to and including this number. In `[5,-0]`
    // the zero is event 2: the scan reads `5`, then `-0`, and -0.0 is stored.
    ++numbers_seen_;
    if (value == 0 && zero_was_negative()) return add(-0.0);
    return add(value);
  }
  bool number_unsigned(number_unsigned_t value) {
    ++numbers_seen_;
    return add(value);
  }
  bool number_float(number_float_t value, const string_t&) {
    ++numbers_seen_;
    return add(value);
  }
  bool string(string_t& value) { return add(std::move(value)); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& name) {
    // The member is null until its value event fills it. Keys of a nested object overwrite this
    // pointer, but the outer object's next event is then a new key or its end.
    pending_member_ = &(*stack_.back())[name];
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = error.what();
    return false;
  }

  Json& root() { return root_; }
  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

 private:
  bool zero_was_negative() {
    std::string_view token;
    while (numbers_scanned_ < numbers_seen_) {
      token = tokens_.next();
      ++numbers_scanned_;
    }
    return token == "-0";
  }

  template <class V>
  Json* place(V&& value) {
    if (stack_.empty()) {
      root_ = Json(std::forward<V>(value));
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.get_ref<Json::array_t&>().emplace_back(std::forward<V>(value));
      return &top.get_ref<Json::array_t&>().back();
    }
    *pending_member_ = Json(std::forward<V>(value));
    return pending_member_;
  }

  template <class V>
  bool add(V&& value) {
    place(std::forward<V>(value));
    return true;
  }

  bool open(Json container) {
    // With a limit of N, the container that would be number N+1 open at once is refused; closed
    // siblings do not count.
    if (stack_.size() >= static_cast<std::size_t>(max_json_depth)) {
      too_deep_ = true;
      return false;
    }
    // The pointer stays valid while the container is open, since its parent gains no further
    // element until this one is popped.
    stack_.push_back(place(std::move(container)));
    return true;
  }

  NumberTokens tokens_;
  std::size_t numbers_seen_ = 0;
  std::size_t numbers_scanned_ = 0;
  Json root_;
  std::vector<Json*> stack_;
  Json* pending_member_ = nullptr;
  bool too_deep_ = false;
  std::string error_;
};

}  // namespace

Result<Json> parse_exact_json(std::string_view text) {
  if (auto flaw = json_text_flaw(text)) return fail(std::move(*flaw));
  ExactBuilder builder(text);
  try {
    if (Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true))
      return std::move(builder.root());
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
  // Asked first, because stopping for depth reports no parse error and leaves `error()` empty.
  if (builder.too_deep()) return fail(fmt::format("JSON 嵌套超过 {} 层", max_json_depth));
  return fail(builder.error());
}

}  // namespace morvek
