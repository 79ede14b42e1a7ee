#pragma once
// Standard output of a table-of-contents scan goes to the page line by line, and the script's
// final JSON document is held back from the page: it can be very large and is read from the
// kept output instead.
#include <string>
#include <string_view>
#include <vector>

namespace morvek {

class TocLineFilter {
 public:
  // The complete lines that may be sent now. From the first line that opens a JSON object
  // ("{" followed by nothing, a double quote or white space) everything is held back.
  std::vector<std::string> filter(std::string_view text);
  // The end of the stream: the held-back text unless it is one JSON object, else the partial
  // last line.
  std::vector<std::string> finish();

 private:
  std::string line_buffer_;
  std::string held_back_;
};

}  // namespace morvek
