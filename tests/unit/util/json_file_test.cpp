/*
 * Checks the JSON reader at two levels: files read from a temporary folder, and texts parsed
 * directly. Where the reader should agree with the JSON library, the library's own result for the
 * same text is the expected value, so both values and error messages are compared. The reader is
 * stricter in two ways, which have their own expectations: nesting beyond max_json_depth and NUL
 * bytes are refused. File failures carry the path and the cause.
 */
#include "util/json_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/read_json.h"
#include "test_support/temp_dir.h"

namespace morvek {
namespace {

// Searching backwards from position 0 leaves only one place to match, so the rest of the text is
// not scanned.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST(ReadJsonFile, ReadsOneValue) {
  TempDir dir;
  // The leading space and the final newline are part of the test: white space around the value
  // must not count as a second value.
  const auto path = dir.write("a.json", " {\"b\": [1, 2]}\n");
  const auto value = read_json_file(path);
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["b"][1], 2);
}

TEST(ReadJsonFile, ReportsParseFailuresWithThePath) {
  TempDir dir;
  // Contents with a NUL give their byte length, since a string built from the literal alone would
  // stop at the NUL and test only what precedes it.
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"two values", "{} {}"},
      {"byte order mark", "\xEF\xBB\xBF{}"},
      {"truncated", "{\"a\":"},
      {"too deep", std::string(max_json_depth + 1, '[') + std::string(max_json_depth + 1, ']')},
      // The library reads a NUL as the end of its input and would take what follows unread.
      {"NUL after the value", std::string("{}\0{\"a\": 1}", 11)},
      {"NUL as trailing white space", std::string("{} \0", 4)},
      {"NUL inside a string", std::string("{\"a\": \"x\0y\"}", 12)},
  };
  for (const auto& c : cases) {
    // Every case overwrites the same file, so the expected path stays the same and no earlier
    // content is left behind.
    const auto path = dir.write("bad.json", c.content);
    const auto value = read_json_file(path);
    ASSERT_FALSE(value) << c.name;
    EXPECT_TRUE(starts_with(value.error(), "解析 " + path.string() + " 失败：")) << value.error();
  }
}

TEST(ReadJsonFile, NulIsNamedWhereItStandsAndWhiteSpaceAfterTheValueStaysValid) {
  const auto value = parse_json_text(std::string("{\n  \"a\": 1\n}\0", 14));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), "syntax error at line 3, column 2: unexpected NUL byte");
  for (const char* text : {"{} ", "{}\n", "{}\r\n\t "}) EXPECT_TRUE(parse_json_text(text)) << text;
}

TEST(ReadJsonFile, AcceptsNestingUpToTheLimit) {
  // Exactly max_json_depth arrays, one inside the other, pass; the "too deep" row above has one
  // more and is refused.
  const std::string text = std::string(max_json_depth, '[') + std::string(max_json_depth, ']');
  EXPECT_TRUE(parse_json_text(text));
}

TEST(ReadJsonFile, HugeNestingIsRefusedNotACrash) {
  // A parser that called itself for each bracket could run out of stack here. The brackets are
  // never closed either, so only the refusal is checked and not its wording.
  const std::string text(400'000, '[');
  const auto value = parse_json_text(text);
  ASSERT_FALSE(value);
}

// What the library makes of a text by itself: the value, or its description of the fault.
Result<Json> library_reading(const std::string& text) {
  // The library throws on bad input; turning that into a result lets both readings be compared in
  // the same way.
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
}

void expect_read_as_the_library_reads(const std::string& text, const std::string& name) {
  const auto ours = parse_json_text(text);
  const auto library = library_reading(text);
  // A failed assertion leaves only this helper, so the caller goes on with its next case. Past
  // this point both readings succeeded or both failed, which the comparisons below need.
  ASSERT_EQ(ours.has_value(), library.has_value()) << name << ": " << (ours ? library.error() : ours.error());
  if (ours) EXPECT_TRUE(*ours == *library) << name;
  else EXPECT_EQ(ours.error(), library.error()) << name;
}

// Strings long enough to be decoded apart from the library's lexer must come out as the lexer
// makes them, and be refused where it refuses them, with its own words and positions.
TEST(ParseJsonText, ALongStringReadsAsTheLibraryReadsIt) {
  // At 6000 bytes the filler alone is beyond the 4096 at which a string counts as long, so every
  // case takes the path for long strings wherever its content stands.
  const std::string filler(6000, 'x');
  // The rows do not say whether they are valid, because the library decides that. A new row needs
  // only a name and its content.
  const struct {
    const char* name;
    std::string content;  // between the quotes, somewhere in a long string
  } cases[] = {
      {"plain text", "abc"},
      {"every short escape", R"(\" \\ \/ \b \f \n \r \t)"},
      {"escapes side by side and at the ends", R"(\n\n\"\\)"},
      {"Chinese and a character beyond the plane", "墨维克 文档 \xF0\x9F\x98\x80"},
      {"the highest and lowest of each length", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"escaped code points in either case", R"(\u0041\u00e9\u00E9\u4E2D\uffff\u0000)"},
      {"an escaped surrogate pair", R"(\uD83D\uDE00\ud83d\ude00)"},
      {"a lone high surrogate", R"(\uD83D)"},
      {"a high surrogate before text", R"(\uD83Dx)"},
      {"a high surrogate before another high one", R"(\uD83D\uD83D)"},
      {"a lone low surrogate", R"(\uDE00)"},
      {"a short code point escape", R"(\u12)"},
      {"a code point escape with no hex digit", R"(\u12G4)"},
      {"an unknown escape", R"(\x41)"},
      {"an escaped apostrophe", R"(\')"},
      {"a raw tab", "a\tb"},
      {"a raw line feed", "a\nb"},
      {"a raw unit separator", "\x1F"},
      {"a lone continuation byte", "\x80"},
      {"an overlong two-byte form", "\xC0\xAF"},
      {"an overlong three-byte form", "\xE0\x80\xAF"},
      {"a surrogate in UTF-8", "\xED\xA0\x80"},
      {"an overlong four-byte form", "\xF0\x80\x80\xAF"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"a byte that never leads", "\xF5\x80\x80\x80"},
      {"a sequence cut short by the next character", "\xE4\xB8x"},
      {"a sequence cut short by the closing quote", "\xE4\xB8"},
  };
  for (const auto& item : cases) {
    const std::string at_start = item.content + filler;
    const std::string at_end = filler + item.content;
    const std::string in_middle = filler + item.content + filler;
    expect_read_as_the_library_reads("\"" + at_start + "\"", std::string(item.name) + ", at the start of a top-level string");
    expect_read_as_the_library_reads("{\"a\": \"" + at_end + "\"}", std::string(item.name) + ", at the end of a member");
    expect_read_as_the_library_reads("[1, \"" + in_middle + "\", \"z\"]", std::string(item.name) + ", inside an element");
    expect_read_as_the_library_reads("{\"" + in_middle + "\": true}", std::string(item.name) + ", in a key");
  }
}

// Long and short strings, keys and values, mixed in one document: each long one lands where
// it stands, and the document as a whole is the library's.
TEST(ParseJsonText, LongStringsLandWhereTheyStand) {
  const std::string a(5000, 'a');
  const std::string b = std::string(4096, 'b');  // exactly as long as a long string begins
  const std::string c = std::string(4095, 'c');  // one short of it
  // In the row with escapes at the edges, the first string ends in an escaped backslash, so the
  // quote after it does close the string; looking only at the byte before the quote would take it
  // for an escaped one. In the last row the quotes around the colon are escaped, so the whole is a
  // single string and no key.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"long values among short ones",
       "{\"id\": 7, \"cmd\": \"write\", \"args\": {\"path\": \"x.md\", \"content\": \"" + a + "\", \"more\": [\"" + b +
           "\", \"\", \"" + c + "\", \"" + a + "\"]}}"},
      {"long keys", "{\"" + a + "\": \"" + b + "\", \"" + b + "\": {\"" + c + "\": \"" + a + "\"}}"},
      {"a long key given twice keeps its last value", "{\"" + a + "\": 1, \"s\": \"" + b + "\", \"" + a + "\": \"" + b + "x\"}"},
      {"quotes and backslashes escaped at the edge of long strings",
       "[\"\\\\" + a + "\\\\\", \"\\\"" + b + "\\\"\", \"\\\\\\\"" + c + "\"]"},
      {"white space around every token", " \r\n\t[ \"" + a + "\" ,\n{ \"k\" : \"" + b + "\" } ]\n"},
      {"a string that looks like a key's quote in text", "[\"" + a + "\\\": \\\"" + b + "\"]"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const auto ours = parse_json_text(item.text);
    ASSERT_TRUE(ours) << ours.error();
    EXPECT_TRUE(*ours == Json::parse(item.text));
  }
}

// A text that is no JSON is described by the library at the place of the fault in the text as
// sent, long strings and all.
TEST(ParseJsonText, AFaultBesideLongStringsIsNamedWhereItStandsInTheText) {
  const std::string a(5000, 'a');
  // Each long string puts thousands of bytes before or around the fault, so a position counted in
  // anything but the original text would be far off. In the fourth row the quote before the run of
  // a's closes "x, ", which leaves the run outside any string and the fault at its first letter.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"text after the value", "{\"a\": \"" + a + "\"} x"},
      {"a missing comma", "[\"" + a + "\" \"" + a + "\"]"},
      {"a long string never closed", "[\"" + a},
      {"a long string after an unclosed short one", "[\"x, \"" + a + "\"]"},
      {"a number stuck to a long string", "[1\"" + a + "\"]"},
      {"a long string as a bare word", "[tru\"" + a + "\"]"},
      {"too deep after a long string", "[\"" + a + "\"," + std::string(max_json_depth, '[') + std::string(max_json_depth + 1, ']')},
      {"a long key without its value", "{\"" + a + "\"}"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const auto ours = parse_json_text(item.text);
    ASSERT_FALSE(ours);
    const auto library = library_reading(item.text);
    // Only the "too deep" row is valid to the library: the outer array and max_json_depth more
    // make one level too many, and all are closed. There the message has to be the reader's own.
    if (!library) EXPECT_EQ(ours.error(), library.error());
    else EXPECT_EQ(ours.error(), fmt::format("JSON 嵌套超过 {} 层", max_json_depth));
  }
}

TEST(ReadJsonFile, OnlyARegularFileIsReadAndAFifoDoesNotWaitForAWriter) {
  TempDir dir;
  const auto fifo = dir.path() / "state.json";
  // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
  // here, so a reader that simply opened the path would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto from_fifo = read_json_file(fifo);
  ASSERT_FALSE(from_fifo);
  EXPECT_EQ(from_fifo.error(), "读取 " + fifo.string() + " 失败：不是普通文件");
  // A folder is refused with the system's own text, unlike the FIFO, which gets the reader's
  // wording.
  const auto from_folder = read_json_file(dir.path());
  ASSERT_FALSE(from_folder);
  EXPECT_EQ(from_folder.error(), "读取 " + dir.path().string() + " 失败：Is a directory");
}

TEST(ReadJsonFile, ReportsAMissingFileAsAReadFailure) {
  TempDir dir;
  // The path is only composed and nothing is written there, so the folder exists but the file does
  // not.
  const auto path = dir.path() / "missing.json";
  const auto value = read_json_file(path);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), "读取 " + path.string() + " 失败：No such file or directory");
}

}  // namespace
}  // namespace morvek
