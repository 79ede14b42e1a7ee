#include "util/json_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "util/text.h"

namespace morvek {
namespace {

// Builds the document from the parser's events the way the library's own builder does, with
// two differences: a nesting deeper than max_json_depth stops the parse, and the text of a
// string is moved out of the parser's buffer rather than copied, so that a string of many
// megabytes is not held twice at the end of its parse.
class DocumentBuilder final : public nlohmann::json_sax<Json> {
 public:
  Json root;
  std::optional<std::string> error;
  bool too_deep = false;

  bool null() override { return place(Json()); }
  bool boolean(bool value) override { return place(Json(value)); }
  bool number_integer(number_integer_t value) override { return place(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return place(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return place(Json(value)); }
  bool string(string_t& value) override { return place(Json(std::move(value))); }
  bool binary(binary_t& value) override { return place(Json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& name) override {
    key_ = std::move(name);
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

  std::vector<Json*> open_;
  std::string key_;
};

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
  DocumentBuilder builder;
  try {
    if (Json::sax_parse(text.begin(), text.end(), &builder)) return std::move(builder.root);
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
  if (builder.too_deep) return fail(fmt::format("JSON 嵌套超过 {} 层", max_json_depth));
  return fail(builder.error.value_or("JSON 解析失败"));
}


}  // namespace morvek
