/*
 * Checks that a text is exactly one JSON value, without building it. A single position moves
 * forward through the text; the main loop alternates between reading a value and handling what
 * follows it, and the helpers each consume one piece or report failure. Open containers sit on an
 * explicit stack, so nesting costs heap memory, not call depth.
 */
#include "tasks/json_check.h"

#include <vector>

namespace morvek {
namespace {

class Checker {
 public:
  explicit Checker(std::string_view text) : text_(text) {}

  bool single_value(int max_depth) {
    skip_space();
    std::vector<char> open;  // the containers around the current position
    for (;;) {
      // A value is expected here.
      if (at_end()) return false;
      const char c = text_[at_];
      if (c == '{' || c == '[') {
        // Empty containers count too: with a limit of 1, "[]" and "[1]" pass and "[[]]" fails,
        // while a bare scalar passes even at 0.
        if (static_cast<int>(open.size()) >= max_depth) return false;
        ++at_;
        skip_space();
        // An empty container is complete at once and never pushed; the loop would otherwise demand
        // a value before the closing bracket.
        if (!at_end() && text_[at_] == (c == '{' ? '}' : ']')) {
          ++at_;
        } else {
          open.push_back(c);
          // The key and its colon are consumed here, so the next round starts at the member's
          // value.
          if (c == '{' && !member_key()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: close containers or move on to the next element.
      for (;;) {
        skip_space();
        // With nothing open the value is complete, and anything but white space after it, as in "1
        // 2", fails.
        if (open.empty()) return at_end();
        if (at_end()) return false;
        const char next = text_[at_++];
        if (next == ',') {
          skip_space();
          // A trailing comma fails either way: "}" is no key, and in an array "]" is no value.
          if (open.back() == '{' && !member_key()) return false;
          break;
        }
        if (next != (open.back() == '{' ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

 private:
  bool at_end() const { return at_ >= text_.size(); }

  void skip_space() {
    while (!at_end()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
    }
  }

  bool member_key() {
    if (!string()) return false;
    skip_space();
    if (at_end() || text_[at_] != ':') return false;
    ++at_;
    skip_space();
    return true;
  }

  bool scalar() {
    const char c = text_[at_];
    if (c == '"') return string();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return number();
  }

  // Looks no further than the word: "truex" passes here and fails at the "x" in the caller.
  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  bool digits() {
    const std::size_t begin = at_;
    while (!at_end() && is_digit(text_[at_])) ++at_;
    return at_ > begin;
  }

  bool number() {
    if (text_[at_] == '-') ++at_;
    if (at_end()) return false;
    // A leading zero stands alone, so in "01" the "1" is left over and the caller refuses it.
    if (text_[at_] == '0') ++at_;
    else if (!digits()) return false;
    if (!at_end() && text_[at_] == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (!at_end() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (!at_end() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digits()) return false;
    }
    return true;
  }

  bool string() {
    if (at_end() || text_[at_] != '"') return false;
    ++at_;
    while (!at_end()) {
      // Unsigned, because bytes from 0x80 up could be negative as plain char and fail the control
      // character test below.
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (at_end()) return false;
      const char escape = text_[at_++];
      if (escape == 'u') {
        // Four hexadecimal digits are enough; surrogate halves are not matched into pairs.
        for (int i = 0; i < 4; ++i)
          if (at_end() || !is_hex(text_[at_++])) return false;
      } else if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }

  // A view only: the text must outlive the checker.
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

bool is_single_json_value(std::string_view text, int max_depth) {
  return Checker(text).single_value(max_depth);
}

}  // namespace morvek
