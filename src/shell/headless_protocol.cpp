#include "shell/headless_protocol.h"

#include <optional>

#include "util/json_file.h"

namespace morvek::shell {
namespace {

using Json = nlohmann::json;

bool usable_id(const Json& id) { return id.is_number() || id.is_string(); }

// Finds a top-level "id" holding a number or text without building the document, so that a
// line refused for its depth can still be answered. The events keep no stack: any depth is
// walked in constant memory.
class TopLevelId final : public nlohmann::json_sax<Json> {
 public:
  std::optional<Json> id;
  bool object = false;

  bool null() override { return scalar(Json()); }
  bool boolean(bool value) override { return scalar(value); }
  bool number_integer(number_integer_t value) override { return scalar(value); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(value); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
  bool string(string_t& value) override { return scalar(value); }
  bool binary(binary_t&) override { return scalar(Json()); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) object = true;
    open();
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1) id_is_next_ = name == "id";
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    open();
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  void open() {
    if (depth_ == 1) id_is_next_ = false;  // a nested value is no usable id
    ++depth_;
  }
  bool close() {
    --depth_;
    return true;
  }
  bool scalar(const Json& value) {
    if (depth_ == 1 && id_is_next_) id = value;
    id_is_next_ = false;
    return true;
  }

  std::size_t depth_ = 0;
  bool id_is_next_ = false;
};

ProtocolLine rejected(Json id, std::string error) {
  ProtocolLine line;
  line.kind = ProtocolLine::Kind::rejected;
  line.id = std::move(id);
  line.error = std::move(error);
  return line;
}

}  // namespace

ProtocolLine read_protocol_line(std::string_view text) {
  ProtocolLine line;
  if (text.find_first_not_of(" \t\r") == std::string_view::npos) return line;
  auto parsed = parse_json_text(text);
  if (!parsed) {
    // A caller that sent this line waits for its id: the id is read from what comes before the
    // fault (trailing text, a bad byte, a lone surrogate, a NUL, too deep a nesting), and the
    // line is answered by it, else by a null id.
    TopLevelId finder;
    const std::string_view readable = text.substr(0, text.find('\0'));
    (void)Json::sax_parse(readable.begin(), readable.end(), &finder, Json::input_format_t::json, true);
    if (finder.object && finder.id && usable_id(*finder.id))
      return rejected(std::move(*finder.id), "无法读取命令：" + parsed.error());
    line.kind = ProtocolLine::Kind::unreadable;
    line.error = "无法读取命令：" + parsed.error();
    return line;
  }
  if (!parsed->is_object()) {
    line.kind = ProtocolLine::Kind::unreadable;
    line.error = "无法读取命令：不是 JSON 对象";
    return line;
  }
  Json& message = *parsed;
  // A line that names a command is one, whatever else it carries: its caller waits for the
  // answer by its id, and taking it for a dialog answer would leave that caller waiting.
  if (message.contains("cmd") && message["cmd"].is_string()) {
    line.kind = ProtocolLine::Kind::command;
    line.id = message.contains("id") ? message["id"] : Json();
  } else if (message.contains("cmd") && message.contains("id") && usable_id(message["id"])) {
    return rejected(message["id"], "无法读取命令：cmd 必须是字符串");
  } else if (message.contains("rid")) {
    line.kind = ProtocolLine::Kind::dialog_answer;
  } else if (message.contains("menu") && message["menu"].is_string()) {
    line.kind = ProtocolLine::Kind::menu;
  } else if (message.contains("window") && message["window"] == "close") {
    line.kind = ProtocolLine::Kind::window_close;
  } else if (message.contains("id") && usable_id(message["id"])) {
    return rejected(message["id"], "无法读取命令：缺少 cmd");
  } else {
    line.kind = ProtocolLine::Kind::ignored;
  }
  line.message = std::move(message);
  return line;
}

}  // namespace morvek::shell
