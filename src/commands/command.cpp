/*
 * Holds the non-template half of command handling: decoding of arguments, the texts of rejections
 * and the final answer. required_arg and optional_arg call the convert specialisation for their
 * type; its error, worded by wrong_type, is then wrapped by invalid_args_text with the key and
 * command. Conversions are strict: no value is coerced from another JSON type.
 */
#include "commands/command.h"

namespace morvek::commands {

// The text names the key before the command, the reverse of the parameters; all three are string
// views, so a call with them swapped still compiles.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string json_type_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string: return fmt::format("string {}", value.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Binary and discarded values end here.
    default: return "value";
  }
}

namespace detail {
namespace {

std::unexpected<std::string> wrong_type(const Json& value, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", json_type_text(value), expected));
}

}  // namespace

template <>
Result<std::string> convert<std::string>(const Json& value) {
  if (!value.is_string()) return wrong_type(value, "a string");
  return value.get<std::string>();
}

template <>
Result<bool> convert<bool>(const Json& value) {
  if (!value.is_boolean()) return wrong_type(value, "a boolean");
  return value.get<bool>();
}

// Passes any value through, null included, for handlers that inspect the JSON themselves.
template <>
Result<Json> convert<Json>(const Json& value) {
  return value;
}

template <>
Result<Json::object_t> convert<Json::object_t>(const Json& value) {
  if (!value.is_object()) return wrong_type(value, "a map");
  return value.get<Json::object_t>();
}

template <>
Result<std::vector<std::string>> convert<std::vector<std::string>>(const Json& value) {
  if (!value.is_array()) return wrong_type(value, "a sequence");
  std::vector<std::string> items;
  for (const auto& item : value) {
    // One bad element rejects the whole list, and the text names that element: ["a", 3] gives
    // invalid type: integer `3`, expected a string.
    if (!item.is_string()) return wrong_type(item, "a string");
    items.push_back(item.get<std::string>());
  }
  return items;
}

template <>
Result<std::uint64_t> convert<std::uint64_t>(const Json& value) {
  // Refuses negative and fractional numbers, and also 1.0, which parses as floating point.
  if (!value.is_number_unsigned()) return wrong_type(value, "u64");
  return value.get<std::uint64_t>();
}

}  // namespace detail

std::string handler_failure_text(const std::string& command, const char* cause) {
  std::string text = "命令 " + command + " 执行失败";
  // A null cause, which fenced passes for exceptions not derived from std::exception, leaves the
  // text without a reason.
  if (cause) text += std::string("：") + cause;
  return text;
}

void answer(shell::Responder& responder, Result<Json> answer) {
  if (answer) responder.resolve(std::move(*answer));
  else responder.reject(std::move(answer.error()));
}

Json failure(std::string error) { return Json{{"success", false}, {"error", std::move(error)}}; }

}  // namespace morvek::commands
