// The input lines of the headless host, one per line feed as the host reads them.
#include "fuzz_input.h"
#include "shell/headless_protocol.h"

using namespace morvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  while (!text.empty()) {
    // Without a line feed find returns npos, and the minimum turns that into the rest of the text,
    // so an unfinished last line is tested too.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const shell::ProtocolLine line = shell::read_protocol_line(text.substr(0, end));
    using Kind = shell::ProtocolLine::Kind;
    if (line.kind == Kind::rejected)
      fuzz::require(line.id.is_number() || line.id.is_string(), "a rejection is answered by a usable id");
    if (line.kind == Kind::command) fuzz::require(line.message["cmd"].is_string(), "a command names itself");
    if (line.kind == Kind::dialog_answer)
      fuzz::require(!line.message.contains("cmd"), "a line naming a command is no dialog answer");
    // Drops the line and its line feed. For a final "ab" end is 2, and the minimum keeps the step
    // at 2 instead of 3. An empty line still removes one character, so the loop ends.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return 0;
}
