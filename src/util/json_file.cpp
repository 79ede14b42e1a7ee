#include "util/json_file.h"

#include <fmt/format.h>

#include <algorithm>

#include "util/text.h"

namespace morvek {
namespace {

struct TooDeep {};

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
  const auto limit_depth = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= max_json_depth)
      throw TooDeep{};
    return true;
  };
  if (auto flaw = json_text_flaw(text)) return fail(std::move(*flaw));
  try {
    return Json::parse(text.begin(), text.end(), limit_depth);
  } catch (const Json::exception& error) {
    return fail(error.what());
  } catch (const TooDeep&) {
    return fail(fmt::format("JSON 嵌套超过 {} 层", max_json_depth));
  }
}


}  // namespace morvek
