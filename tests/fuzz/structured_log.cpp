// A script's output with structured log lines, fed in two pieces at a place the input picks,
// as the reader threads feed it.
#include "fuzz_input.h"
#include "tasks/structured_log.h"

using namespace morvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::text_of(data + 1, size - 1);
  const std::size_t split = text.empty() ? 0 : data[0] % (text.size() + 1);
  std::size_t events = 0;
  StructuredLineScanner scanner(OutputStream::standard_output, [&events](const TaskEvent&) { ++events; });
  scanner.feed(text.substr(0, split));
  scanner.feed(text.substr(split));
  scanner.finish();
  // One event at most per line, counting the last line without a line feed.
  std::size_t lines = 1;
  for (const char c : text) lines += c == '\n';
  fuzz::require(events <= lines, "at most one event per line");
  return 0;
}
