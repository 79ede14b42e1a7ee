#pragma once
// Standard output of a table-of-contents scan goes to the page line by line, and the script's
// final JSON document is held back from the page: it can be very large and is read from the
// kept output instead. Neither the partial line nor the held-back text may grow without bound,
// though: a script that writes without end costs bounded memory, as the output tail does.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace morvek {

// Why the filter stopped keeping text whole.
enum class TocOverflow {
  line,       // a line grew past the bound before its line feed came
  held_back,  // the held-back text grew past the bound
};

struct TocOutput {
  std::function<void(std::string text)> text;          // a piece to send, in order
  std::function<void(TocOverflow overflow)> overflow;  // to tell the user, before the pieces
};

class TocLineFilter {
 public:
  // A line or a held-back text that passes `max_bytes` is sent on in pieces of at most
  // `piece_bytes` (cut between characters), after one overflow report; the rest of such a line
  // goes out as it arrives. No piece is longer than `max_bytes`.
  TocLineFilter(std::size_t max_bytes, std::size_t piece_bytes, TocOutput output);

  // Sends the complete lines that may go now. From the first line that opens a JSON object
  // ("{" followed by nothing, a double quote or white space) everything is held back.
  void filter(std::string_view text);
  // The end of the stream: the held-back text unless it is one JSON object, else the partial
  // last line.
  void finish();

 private:
  void take_lines(std::size_t searched);
  void release_held_back();
  void send_in_pieces(std::string_view text);

  std::size_t max_bytes_;
  std::size_t piece_bytes_;
  TocOutput output_;
  std::string line_buffer_;
  std::string held_back_;
  // The head of the current line was cut off and sent: the rest of it passes as it comes, and
  // is never taken for the start of the held-back part.
  bool in_cut_line_ = false;
};

}  // namespace morvek
