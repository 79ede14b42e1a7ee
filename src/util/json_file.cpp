#include "util/json_file.h"

#include <fmt/format.h>

#include "platform/files.h"
#include "util/path_fold.h"
#include "util/text.h"

namespace morvek {
namespace {

struct TooDeep {};

}  // namespace

Result<Json> parse_json_text(std::string_view text) {
  const auto limit_depth = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= max_json_depth)
      throw TooDeep{};
    return true;
  };
  // RFC 8259 text has no byte-order mark; the library would skip one silently.
  if (text.starts_with("\xEF\xBB\xBF"))
    return fail("syntax error at line 1, column 1: unexpected byte order mark");
  try {
    return Json::parse(text.begin(), text.end(), limit_depth);
  } catch (const Json::exception& error) {
    return fail(error.what());
  } catch (const TooDeep&) {
    return fail(fmt::format("JSON 嵌套超过 {} 层", max_json_depth));
  }
}

Result<Json> read_json_file(const std::filesystem::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return fail(fmt::format("读取 {} 失败：{}", path_text(path), bytes.error()));
  auto value = parse_json_text(*bytes);
  if (!value) return fail(fmt::format("解析 {} 失败：{}", path_text(path), value.error()));
  return value;
}

}  // namespace morvek
