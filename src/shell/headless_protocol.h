#pragma once
// The input lines of the headless host, read apart from acting on them so that every line
// from outside is classified in one place.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace morvek::shell {

struct ProtocolLine {
  enum class Kind {
    blank,          // only white space: skipped
    unreadable,     // not a JSON object, and no id can be read from it: answered by a null id
    dialog_answer,  // {"rid": …, "result": …} without a `cmd`
    command,        // {"id": …, "cmd": "<name>", "args": …}
    menu,           // {"menu": "<item id>"}
    window_close,   // {"window": "close"}
    rejected,       // a line with a readable command id that cannot be run: answer `error` by `id`
    ignored,        // an object the protocol has no use for
  };
  Kind kind = Kind::blank;
  nlohmann::json message;  // the parsed line (dialog answer, command, menu)
  nlohmann::json id;       // the command's id (command, rejected)
  std::string error;       // why a line was rejected or is unreadable
};

// A number or text `id` is what lets a caller match an answer; a line that has one but cannot
// be run (a `cmd` that is not text, a member nested deeper than the limit, text that stops
// being JSON after the id) is answered by it.
ProtocolLine read_protocol_line(std::string_view text);

}  // namespace morvek::shell
