/*
 * Pins down the exact bytes of canonical JSON, together with the exact parser that feeds it and
 * the base64 codec. Most checks send a text through parse_exact_json and canonical_json and
 * compare the output byte for byte. This covers number forms, string escapes and member order, and
 * the parser must keep details such as the sign of -0 for the output to come out right. Refused
 * texts must also give the same error as the ordinary JSON reader.
 */
#include "security/canonical_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "security/base64.h"
#include "security/exact_json.h"

namespace morvek {
namespace {

// A parse failure is returned as text, so it fails the comparison in the calling test with its
// reason shown.
std::string canonical_of(std::string_view text) {
  auto value = parse_exact_json(text);
  if (!value) return "parse error: " + value.error();
  return canonical_json(*value);
}

TEST(CanonicalJson, NumbersKeepTheirTextualKindAndShortestForm) {
  // A number written without fraction or exponent stays an integer while it fits 64 bits:
  // 18446744073709551615 is the largest unsigned value, and one more turns into a double. -0 also
  // becomes a double, because an integer cannot hold the sign. Doubles keep a ".0" in the plain
  // form, so 1e0 gives 1.0 and not 1.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1", "1"},
      {"0", "0"},
      {"-3", "-3"},
      {"1.0", "1.0"},
      {"1e0", "1.0"},
      {"-0", "-0.0"},
      {"-0.0", "-0.0"},
      {"0.0", "0.0"},
      {"100", "100"},
      {"100.0", "100.0"},
      {"12.5", "12.5"},
      {"-12.5", "-12.5"},
      {"0.5", "0.5"},
      {"0.1", "0.1"},
      {"123456.789", "123456.789"},
      {"0.00001", "0.00001"},
      {"0.000001", "1e-6"},
      {"1.5e-7", "1.5e-7"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e+16"},
      {"1e100", "1e+100"},
      {"-1.25e20", "-1.25e+20"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"[-0,0,-0.0,1E2]", "[-0.0,0,-0.0,100.0]"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(canonical_of(text), expected) << text;
}

// Any finite double: the canonical text reads back as the same double, in the plain form
// exactly when the exponent of its first digit is from -5 to 15.
TEST(CanonicalJson, EveryDoubleRoundTripsInTheFormItsExponentCalls) {
  // The fixed seed lets a failing run be repeated.
  std::mt19937_64 random(20260301);
  int checked = 0;
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> power(-8, 18);
  while (checked < 40000) {
    double value = 0;
    // Half the values are random bit patterns, which reach the whole exponent range. NaN and
    // infinity have no JSON form; they are skipped before the count goes up, so the loop draws
    // another pattern.
    if (checked % 2 == 0) {
      const std::uint64_t bits = random();
      std::memcpy(&value, &bits, sizeof value);
      if (!std::isfinite(value)) continue;
    } else {
      // Values near the edges of the plain form, with few and with many digits.
      value = mantissa(random) * std::pow(10.0, power(random));
      // Rounding to two decimals gives short texts, and turns values below 0.005 into zero, which
      // the next line can make negative.
      if (random() % 3 == 0) value = std::round(value * 100) / 100;
      if (random() % 2 == 0) value = -value;
    }
    ++checked;
    const std::string text = canonical_json(Json(value));
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    // Zero is handled apart because its logarithm is minus infinity. Exponents -6, -5, 15 and 16
    // are left unchecked below, since an error of one there would expect the wrong form.
    const int exponent = value == 0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(value))));
    const bool scientific = text.find('e') != std::string::npos;
    // log10 can be off by one at exact powers of ten; those are covered by the table above.
    if (exponent > -5 && exponent < 15) {
      EXPECT_FALSE(scientific) << text;
    } else if (exponent < -6 || exponent > 16) {
      EXPECT_TRUE(scientific) << text;
    }
    auto parsed = parse_exact_json(text);
    ASSERT_TRUE(parsed) << text;
    // Parsing the output must also keep its kind: 100.0 read back as an integer would print as
    // 100.
    EXPECT_EQ(canonical_json(*parsed), text);
  }
}

TEST(CanonicalJson, StringsEscapeOnlyWhatJsonRequires) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("a/b")", R"("a/b")"},
      {R"("\u001f")", R"("\u001f")"},
      {R"("\u0000\u0001\u000b")", R"("\u0000\u0001\u000b")"},
      {R"("\"\\\b\f\n\r\t")", R"("\"\\\b\f\n\r\t")"},
      {R"("\u007f")", "\"\x7f\""},
      {R"("\u4e2d文")", "\"中文\""},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {R"("\/")", R"("/")"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(canonical_of(text), expected) << text;
}

TEST(CanonicalJson, MembersSortByKeyBytesAtEveryDepthAndArraysKeepTheirOrder) {
  EXPECT_EQ(canonical_of(R"({"b":1,"a":2,"ab":3})"), R"({"a":2,"ab":3,"b":1})");
  // Upper case sorts first by bytes: Z is 0x5A and a is 0x61. In the next check é starts with
  // 0xC3, so it falls between z (0x7A) and 中 (0xE4).
  EXPECT_EQ(canonical_of(R"({"a":1,"Z":2})"), R"({"Z":2,"a":1})");
  EXPECT_EQ(canonical_of("{\"é\":1,\"z\":2,\"中\":3}"), "{\"z\":2,\"é\":1,\"中\":3}");
  EXPECT_EQ(canonical_of(R"( { "o" : { "y" : [3, 1, 2], "x" : {} }, "e" : [ ] , "n": null, "t": true, "f": false } )"),
            R"({"e":[],"f":false,"n":null,"o":{"x":{},"y":[3,1,2]},"t":true})");
  EXPECT_EQ(canonical_of(R"({"b":{"d":1,"c":2},"a":0})"), canonical_of(R"({"a":0,"b":{"c":2,"d":1}})"));
}

TEST(CanonicalJson, WithoutMemberLeavesOutOnlyTheTopLevelOne) {
  auto value = parse_exact_json(R"({"signature":{"v":1},"a":{"signature":2},"z":3})");
  ASSERT_TRUE(value);
  EXPECT_EQ(canonical_json_without(*value, "signature"), R"({"a":{"signature":2},"z":3})");
}

TEST(ExactJson, NegativeZeroIsFoundAmongStringsAndOtherNumbers) {
  // The characters -0 also occur inside strings, after an escaped quote and in the exponent of
  // 1e-0, and none of those may be taken for a negative zero.
  EXPECT_EQ(canonical_of(R"({"k":"-0 \" -0","n":-0,"m":[0,-0,"-0",1e-0,-0]})"),
            R"({"k":"-0 \" -0","m":[0,-0.0,"-0",1.0,-0.0],"n":-0.0})");
}

TEST(ExactJson, RefusesWhatTheOrdinaryReaderRefusesWithItsTexts) {
  std::string deep(300, '[');
  deep += std::string(300, ']');
  auto too_deep = parse_exact_json(deep);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "JSON 嵌套超过 256 层");
  // Exactly 256 levels are still accepted, which fixes the limit at its edge.
  EXPECT_TRUE(parse_exact_json(std::string(256, '[') + std::string(256, ']')));

  // The last two texts contain a NUL byte, so their lengths are given explicitly; otherwise the
  // view would stop at the NUL and the rest would go untested.
  for (std::string_view bad : {std::string_view(""), std::string_view("{"), std::string_view("[1,]"),
                               std::string_view("1e400"), std::string_view("\xEF\xBB\xBF{}"),
                               std::string_view("{} {}"), std::string_view("\"\xff\""), std::string_view("nul"),
                               std::string_view("{}\0{\"signature\":1}", 18), std::string_view("[\"a\0\"]", 6)}) {
    auto parsed = parse_exact_json(bad);
    EXPECT_FALSE(parsed) << bad;
    auto ordinary = parse_json_text(bad);
    ASSERT_FALSE(ordinary) << bad;
    EXPECT_EQ(parsed.error(), ordinary.error()) << bad;
  }
}

TEST(Base64, OnlyTheStrictFormDecodes) {
  // Zh== and Zm9= have the right length and padding but leave non-zero bits after the last whole
  // byte. Refusing them means each byte string has a single accepted spelling. The alphabet with -
  // and _ is refused too.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zg", std::nullopt},
      {"Zg=", std::nullopt},
      {"Zh==", std::nullopt},
      {"Zm9=", std::nullopt},
      {"Zm9v\n", std::nullopt},
      {"Zm 9v", std::nullopt},
      {"-_-_", std::nullopt},
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zg==Zg==", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto decoded = decode_base64(text);
    ASSERT_EQ(decoded.has_value(), expected.has_value()) << text;
    if (expected) {
      EXPECT_EQ(*decoded, *expected) << text;
    }
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Dropping 0 to 5 bytes gives lengths 256 down to 251, which covers all three padding cases
  // twice.
  for (std::size_t n = 0; n < 6; ++n) EXPECT_EQ(decode_base64(encode_base64(all.substr(n))), all.substr(n));
}

}  // namespace
}  // namespace morvek
