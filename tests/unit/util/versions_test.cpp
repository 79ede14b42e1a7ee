/*
 * Checks the version comparison in three layers: semantic version precedence, build metadata as a
 * tie-break, and a plain byte comparison when either text is no valid version. Orders are tested
 * in both directions, so a comparison that contradicts itself when its arguments are swapped
 * fails.
 */
#include "util/versions.h"

#include <gtest/gtest.h>

namespace morvek {
namespace {

// Each list is in strictly ascending order; every pair is checked both ways.
void expect_ascending(const std::vector<std::string_view>& versions) {
  for (std::size_t i = 0; i < versions.size(); ++i)
    for (std::size_t j = 0; j < versions.size(); ++j) {
      // The positions give the expected order: 0 against 2 is less, 2 against 0 greater, and a
      // version against itself equal.
      const auto expected = i <=> j;
      EXPECT_EQ(compare_versions(versions[i], versions[j]), expected) << versions[i] << " vs " << versions[j];
    }
}

TEST(CompareVersions, OrdersBySemanticVersionPrecedence) {
  // Numeric parts compare as numbers, so beta.2 comes before beta.11, and they rank below parts
  // with letters. A release follows all its pre-releases.
  expect_ascending({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                    "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"});
  // The last major number is the largest that fits in 64 bits; one more does not parse, as the
  // fallback table shows.
  expect_ascending({"0.9.9", "1.9.0", "1.10.0", "2.0.0", "18446744073709551615.0.0"});
  // A numeric pre-release part may exceed 64 bits and still compares by value. The part "-" is not
  // numeric, so it ranks above every number.
  expect_ascending({"1.0.0-2", "1.0.0-10", "1.0.0-99999999999999999999999", "1.0.0--", "1.0.0-a"});
}

TEST(CompareVersions, BreaksTiesByBuildMetadata) {
  // Equal numbers are ordered by their leading zeros, so 0 comes before 00, and 1.a before 001.b
  // although a precedes b.
  expect_ascending({"1.0.0", "1.0.0+0", "1.0.0+00", "1.0.0+1", "1.0.0+1.a", "1.0.0+001.b", "1.0.0+a",
                    "1.0.0+a.1", "1.0.0+b"});
  // The pre-release decides first; that z sorts after a has no effect.
  expect_ascending({"1.0.0-rc.1+z", "1.0.0+a"});
  EXPECT_EQ(compare_versions("2.0.0", "2.0.0"), std::strong_ordering::equal);
  EXPECT_EQ(compare_versions("2.0.0-rc.1+b.7", "2.0.0-rc.1+b.7"), std::strong_ordering::equal);
}

TEST(CompareVersions, FallsBackToBytesWhenEitherSideDoesNotParse) {
  // One invalid side is enough for the byte comparison: 10.0 comes before 9.0 because 1 sorts
  // before 9.
  const std::tuple<std::string_view, std::string_view, std::strong_ordering> cases[] = {
      {"1.0", "1.0.0", std::strong_ordering::less},
      {"10.0", "9.0", std::strong_ordering::less},
      {"v2.0.0", "10.0.0", std::strong_ordering::greater},
      {"1.0.0-01", "1.0.0-1", std::strong_ordering::less},
      {"01.0.0", "1.0.0", std::strong_ordering::less},
      {" 1.0.0", "1.0.0", std::strong_ordering::less},
      {"1.0.0-", "1.0.0", std::strong_ordering::greater},
      {"1.0.0+", "1.0.0", std::strong_ordering::greater},
      {"18446744073709551616.0.0", "2.0.0", std::strong_ordering::less},
      {"1.0.0.\xc3\xa9", "1.0.0.a", std::strong_ordering::greater},  // bytes compare unsigned
      {"", "0.0.0", std::strong_ordering::less},
      {"x", "x", std::strong_ordering::equal},
  };
  for (const auto& [a, b, expected] : cases) {
    EXPECT_EQ(compare_versions(a, b), expected) << a << " vs " << b;
    EXPECT_EQ(compare_versions(b, a), 0 <=> expected) << b << " vs " << a;
  }
}

}  // namespace
}  // namespace morvek
