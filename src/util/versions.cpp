/*
 * Two version texts are ordered by parsing each into three numbers and two identifier lists, then
 * comparing these from the most to the least significant until one differs. If either text does
 * not parse, both are compared as raw bytes instead. The parsed lists point into the input texts,
 * so they serve only for the duration of one comparison.
 */
#include "util/versions.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace morvek {
namespace {

// An empty list means the part was absent: parse_identifiers refuses empty text, so a part that is
// present has at least one identifier.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string_view> pre_release;
  std::vector<std::string_view> build;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// A decimal number without leading zeros that fits in 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap unnoticed. With
    // 1844674407370955161 read so far, a next digit of 5 gives exactly UINT64_MAX and passes,
    // while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// With the flag set, 01 is refused but 0 and 01a are accepted; without it, all three are.
std::optional<std::vector<std::string_view>> parse_identifiers(std::string_view text,
                                                               bool numeric_without_zero) {
  std::vector<std::string_view> identifiers;
  std::size_t start = 0;
  // The equal case gives one more round after a trailing dot, so "1." yields an empty identifier
  // and is refused. After a proper last identifier, start is one past the size and the loop ends.
  while (start <= text.size()) {
    const std::size_t dot = std::min(text.find('.', start), text.size());
    const std::string_view identifier = text.substr(start, dot - start);
    if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), is_identifier_char))
      return std::nullopt;
    if (numeric_without_zero && all_digits(identifier) && identifier.size() > 1 &&
        identifier.front() == '0')
      return std::nullopt;
    identifiers.push_back(identifier);
    start = dot + 1;
  }
  return identifiers;
}

std::optional<Version> parse_version(std::string_view text) {
  Version version;
  // The build part must come off first because it may contain hyphens: 1.0.0+a-b has no
  // pre-release. In what remains the first hyphen starts the pre-release and later ones belong to
  // it, so 1.0.0-a-b has the pre-release a-b.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre_release = parse_identifiers(text.substr(dash + 1), true);
    if (!pre_release) return std::nullopt;
    version.pre_release = std::move(*pre_release);
    text = text.substr(0, dash);
  }
  std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return version;
}

// Digit strings of any length by value: without leading zeros the longer is the greater.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  return a.compare(b) <=> 0;
}

// Numbers go by value and rank below identifiers that hold a letter or hyphen: 2, then 10, then
// 1a.
std::strong_ordering compare_pre_release_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) return compare_numeric(a, b);
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_bytes(a, b);
}

std::strong_ordering compare_build_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Build identifiers may have leading zeros, which compare_numeric cannot handle, so they are
    // removed first; a string of zeros becomes empty and ranks as the smallest value.
    const auto strip = [](std::string_view digits) {
      const std::size_t first = digits.find_first_not_of('0');
      return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
    };
    if (const auto by_value = compare_numeric(strip(a), strip(b)); by_value != 0) return by_value;
    // Equal values can still differ in their zeros. Ranking the longer higher keeps them distinct:
    // 1, then 01, then 2.
    return a.size() <=> b.size();
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_bytes(a, b);
}

// The first differing pair decides. If one list is the start of the other, the shorter ranks
// lower, as alpha before alpha.1.
template <class CompareIdentifier>
std::strong_ordering compare_lists(const std::vector<std::string_view>& a,
                                   const std::vector<std::string_view>& b,
                                   CompareIdentifier compare) {
  const std::size_t shared = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < shared; ++i)
    if (const auto order = compare(a[i], b[i]); order != 0) return order;
  return a.size() <=> b.size();
}

std::strong_ordering compare_parsed(const Version& a, const Version& b) {
  if (const auto order = a.major <=> b.major; order != 0) return order;
  if (const auto order = a.minor <=> b.minor; order != 0) return order;
  if (const auto order = a.patch <=> b.patch; order != 0) return order;
  // A release ranks above its pre-releases; an empty build list ranks below any other.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (const auto order = compare_lists(a.pre_release, b.pre_release, compare_pre_release_identifier);
      order != 0)
    return order;
  // Reached only when everything else is equal, so 1.0.0 ranks below 1.0.0+1.
  return compare_lists(a.build, b.build, compare_build_identifier);
}

}  // namespace

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const auto parsed_a = parse_version(a);
  const auto parsed_b = parse_version(b);
  // One text that does not parse sends both to the byte comparison, where v1.10.0 ranks below
  // v1.9.0 because 1 sorts before 9.
  if (parsed_a && parsed_b) return compare_parsed(*parsed_a, *parsed_b);
  // char_traits<char> compares like memcmp: bytes as unsigned, a prefix first.
  return compare_bytes(a, b);
}

}  // namespace morvek
