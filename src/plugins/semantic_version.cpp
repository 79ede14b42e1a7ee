/*
 * Checks version text by cutting it from the right: build metadata goes first, then the
 * pre-release, and what remains must be three dotted numbers. One identifier checker serves both
 * optional parts, with a flag for the stricter zero rule of the pre-release. Text is only viewed,
 * never copied or converted.
 */
#include "plugins/semantic_version.h"

#include <algorithm>
#include <cstdint>

namespace morvek {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

bool is_number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the sum cannot wrap: after 1844674407370955161 a digit 5 still
    // fits and gives UINT64_MAX, while a digit 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

bool are_identifiers(std::string_view text, bool numeric_without_zero) {
  std::size_t start = 0;
  for (;;) {
    // Without another dot, find gives npos and min turns it into the end of the text. A trailing
    // dot leaves an empty last identifier, so "a." is refused.
    const std::size_t dot = std::min(text.find('.', start), text.size());
    const std::string_view identifier = text.substr(start, dot - start);
    if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), is_identifier_char))
      return false;
    if (numeric_without_zero && all_digits(identifier) && identifier.size() > 1 && identifier.front() == '0')
      return false;
    if (dot == text.size()) return true;
    start = dot + 1;
  }
}

}  // namespace

bool is_semantic_version(std::string_view text) {
  // "+" must be cut before "-" is looked for, since metadata may hold hyphens: in "1.0.0+a-b"
  // there is no pre-release.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    if (!are_identifiers(text.substr(plus + 1), false)) return false;
    text = text.substr(0, plus);
  }
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    if (!are_identifiers(text.substr(dash + 1), true)) return false;
    text = text.substr(0, dash);
  }
  for (int part = 0; part < 3; ++part) {
    const std::size_t dot = part < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos || !is_number(text.substr(0, dot))) return false;
    text = part < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return true;
}

}  // namespace morvek
