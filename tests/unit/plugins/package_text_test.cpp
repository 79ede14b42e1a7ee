/*
 * Checks that a signed plugin package, given as JSON text, gets the same answer whichever way it
 * is read. The fixture builds and signs a package, a test respells or damages it, and the text
 * goes through accept_plain_package, verify_package_text and the comparison in
 * package_text_disagreement, where an empty string means agreement. The plain way may decline a
 * text that is still valid; verify_package_text must then give the exact answer. Later tests add
 * large texts in other member orders and a PackageTextStream fed in pieces, whose findings must
 * not alter the outcome.
 */
#include "plugins/package_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "package_text_agreement.h"
#include "security/base64.h"
#include "security/canonical_json.h"
#include "security/sha256.h"
#include "test_packages.h"

namespace morvek {
namespace {

using test::TestKey;

// The package's members and files in a random order with random white space between tokens.
std::string write_loosely(const Json& package, std::mt19937& random) {
  // The empty string stands twice among six entries, so about a third of the gaps have no space at
  // all and compact and spaced tokens mix within one text.
  static const char* const spaces[] = {"", "", " ", "\n", "\t", "\r\n  "};
  const auto space = [&] { return std::string(spaces[random() % std::size(spaces)]); };
  // Writes one object level and leaves the text of each member to the callback, so the same code
  // serves the package and, nested inside it, its files.
  const auto object = [&](const Json& value, const std::function<std::string(const Json&)>& member_text) {
    std::vector<std::string> keys;
    for (const auto& item : value.items()) keys.push_back(item.key());
    std::ranges::shuffle(keys, random);
    std::string out = "{" + space();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) out += "," + space();
      // Dumping the key through Json quotes and escapes it as the library does, which keeps names
      // with non-ASCII letters valid in the written text.
      out += Json(keys[i]).dump() + space() + ":" + space() + member_text(value[keys[i]]) + space();
    }
    return out + "}";
  };
  return space() + object(package, [&](const Json& member) {
           // The files member is recognised by its address, which works because members are passed
           // on by reference and never copied on the way. Only it is shuffled and spaced inside; a
           // member such as the manifest stays compact. The package must have a files member, as a
           // const lookup of an absent key is not allowed.
           if (&member == &package["files"]) return object(member, [](const Json& content) { return content.dump(); });
           return member.dump();
         }) + space();
}

// Holds one signing key and a trust store that knows it as "test-key". A package signed under
// another key name, such as "other-key", is therefore refused even though the same key made the
// signature.
struct PackageTextTest : ::testing::Test {
  TestKey key;
  Json trust = test::trust_store_with("test-key", key, "Pub");

  // Builds and signs a new package on each call, so a test can change its copy freely. The
  // slash.bin content gives the tables a slash to escape or to replace.
  Json package() {
    auto files = test::default_files();
    files["data/slash.bin"] = "\xff\xff\xff";  // "////" in Base64
    return test::make_package(test::test_manifest("demo", "1.0.0"), files, key);
  }
  bool plainly_accepted(std::string_view text) {
    // accept_plain_package takes over the string it is given and leaves it empty on success, so it
    // gets a copy and the caller's text can be used again.
    std::string copy(text);
    return accept_plain_package(copy, trust).has_value();
  }
  // Reduces a result to one comparable string: "ok" on success, otherwise the exact error message.
  std::string answer(std::string_view text) {
    auto checked = verify_package_text(std::string(text), trust);
    return checked ? std::string("ok") : checked.error();
  }
};

TEST_F(PackageTextTest, APlainPackageIsAcceptedAsTheExactWayAcceptsIt) {
  const std::string text = package().dump();
  ASSERT_TRUE(plainly_accepted(text));
  EXPECT_EQ(test::package_text_disagreement(text, trust), "");
  const auto checked = verify_package_text(text, trust);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_FALSE(checked->shell.contains("files"));
  // This compares with a second package() call, so it holds only while building and signing the
  // same input gives the same signature each time.
  EXPECT_EQ(checked->shell["signature"], package()["signature"]);
  EXPECT_EQ(checked->verified.files.size(), 5u);
}

// Each row gives a spelling of the package, the expected answer and whether the plain way takes
// it. Rows with "ok" and false are the fallback cases: an escaped path or a repeated member is
// declined by the plain way and still verifies.
TEST_F(PackageTextTest, SyntaxTheExactParserReadsAlikeAgrees) {
  struct Case {
    const char* name;
    std::function<std::string(const Json& package)> text;
    std::string answer;
    bool plain;  // whether the plain way accepts it
  };
  // Replaces the first occurrence only. If the searched text is absent, the result starts with
  // "not found" and is no JSON, so a row that expects "ok" or a certain message fails and names
  // itself.
  const auto replaced = [](std::string from, std::string to) {
    return [from, to](const Json& p) {
      std::string text = p.dump();
      const std::size_t at = text.find(from);
      return at == std::string::npos ? std::string("not found: ") + from : text.replace(at, from.size(), to);
    };
  };
  // Inserts just before the closing brace of the compact dump, which makes the inserted member the
  // last one. As the last duplicate wins, a second formatVersion of 2 overrides the 1 and the
  // format is refused, while a second empty files member breaks the digest.
  const auto before_end = [](std::string inserted) {
    return [inserted](const Json& p) {
      std::string text = p.dump();
      return text.insert(text.size() - 1, inserted);
    };
  };
  // Signs the package with one value and then writes that value in another spelling. The row with
  // -0.0 is signed as a number and written as -0, so it passes only if both spellings lead to the
  // same signed bytes. Signing again is enough here, as the integrity digest does not cover an
  // added member.
  const auto signed_with = [this](const char* member, Json value, std::string written) {
    return [this, member, value, written](const Json& p) {
      Json changed = p;
      changed[member] = value;
      test::resign(changed, key);
      std::string text = changed.dump();
      const std::string from = "\"" + std::string(member) + "\":" + value.dump();
      return text.replace(text.find(from), from.size(), "\"" + std::string(member) + "\":" + written);
    };
  };
  // The package object itself counts as one level: nested(255) inside it reaches exactly 256 and
  // passes, nested(256) reaches 257 and is refused. Json::array wraps the value on every turn,
  // where plain braces around a single value could be taken as a copy.
  const auto nested = [](int depth) {
    Json value = 1;
    for (int i = 0; i < depth; ++i) value = Json::array({value});
    return value;
  };
  // The NUL row gives the length 18 explicitly: 15 characters for the quoted name, one colon, one
  // digit and the NUL, which a plain literal would drop. In the duplicate file row the false
  // content "eA==" comes first and the real one last, so the package still verifies.
  const Case cases[] = {
      {"compact", [](const Json& p) { return p.dump(); }, "ok", true},
      {"pretty printed", [](const Json& p) { return p.dump(2); }, "ok", true},
      {"trailing new line", [](const Json& p) { return p.dump() + "\n"; }, "ok", true},
      {"escaped slash in a content", replaced("\"////\"", R"("\/\/\/\/")"), "ok", false},
      {"escaped key of the files", replaced("\"files\":", R"("\u0066iles":)"), "ok", false},
      {"escaped file path", replaced("\"README.md\":", R"("README\u002emd":)"), "ok", false},
      {"escaped top-level key", replaced("\"manifest\":", R"("m\u0061nifest":)"), "ok", false},
      {"duplicate member, same value", before_end(",\"formatVersion\":1"), "ok", false},
      {"duplicate member, last differs", before_end(",\"formatVersion\":2"), "不支持的插件包格式", false},
      {"duplicate file", replaced("\"README.md\":", "\"README.md\":\"eA==\",\"README.md\":"), "ok", false},
      {"duplicate files member", before_end(",\"files\":{}"), "插件完整性校验失败", false},
      {"content not a string", replaced("\"////\"", "5"), "插件完整性校验失败", false},
      {"content with a space", replaced("\"////\"", "\"// //\""), "插件完整性校验失败", false},
      {"byte order mark", [](const Json& p) { return "\xEF\xBB\xBF" + p.dump(); },
       "插件包不是有效 JSON：syntax error at line 1, column 1: unexpected byte order mark", false},
      {"NUL after the document", [](const Json& p) { return p.dump() + std::string(1, '\0'); }, "", false},
      {"NUL after a member", replaced("\"formatVersion\":1", std::string("\"formatVersion\":1\0", 18)), "", false},
      {"garbage after the document", [](const Json& p) { return p.dump() + "x"; }, "", false},
      {"truncated", [](const Json& p) { const std::string t = p.dump(); return t.substr(0, t.size() - 1); }, "", false},
      {"raw control character in a path", replaced("\"README.md\":", "\"READ\x01ME.md\":"), "", false},
      {"invalid UTF-8 in a path", replaced("\"README.md\":", "\"README\xff.md\":"), "", false},
      {"empty document", [](const Json&) { return std::string("{}"); }, "不支持的插件包格式", false},
      {"an array", [](const Json&) { return std::string("[]"); }, "不支持的插件包格式", false},
      {"signed member before the files", signed_with("aaa", "x", "\"x\""), "ok", true},
      {"signed negative zero", signed_with("extra", -0.0, "-0"), "ok", true},
      {"signed nesting just within the limit", signed_with("deep", nested(255), nested(255).dump()), "ok", true},
      {"signed nesting over the limit", signed_with("deep", nested(256), nested(256).dump()),
       "插件包不是有效 JSON：JSON 嵌套超过 256 层", false},
  };
  for (const auto& c : cases) {
    const std::string text = c.text(package());
    EXPECT_EQ(test::package_text_disagreement(text, trust), "") << c.name;
    EXPECT_EQ(plainly_accepted(text), c.plain) << c.name;
    // An empty expectation is the parser's own text, whatever it says.
    if (c.answer.empty())
      EXPECT_TRUE(answer(text).starts_with("插件包不是有效 JSON：")) << c.name << ": " << answer(text);
    else
      EXPECT_EQ(answer(text), c.answer) << c.name;
  }
}

// Every change here must make the package fail, and the message for the text must equal the one
// verify_plugin_package gives for the parsed document. No message is written out, so a reworded
// error needs no edit in this table.
TEST_F(PackageTextTest, HostilePackagesFailAsTheExactWaySays) {
  // Sealing again after adding the files makes digest and signature match, so the refusal has to
  // come from the path rules and not from the integrity check.
  const auto with_files = [this](std::map<std::string, std::string> extra) {
    return [this, extra](Json& package) {
      for (const auto& [path, bytes] : extra) package["files"][path] = encode_base64(bytes);
      test::reseal(package, key);
    };
  };
  // Serves changes to the manifest or to existing files in the same way: with the seal renewed,
  // only the changed value itself can be at fault.
  const auto resealed = [this](std::function<void(Json&)> change) {
    return [this, change](Json& package) {
      change(package);
      test::reseal(package, key);
    };
  };
  // Rows without a new seal aim at the digest, the signature or the shape of the package. Format
  // 1.0 is refused although it equals 1 as a number. "Zg" lacks its padding; "Zh==" has it, but h
  // is 33, binary 100001, and its low four bits, which carry no data, are not zero as they are in
  // "Zg==".
  const std::pair<const char*, std::function<void(Json&)>> cases[] = {
      {"format 1.0", [](Json& p) { p["formatVersion"] = 1.0; }},
      {"format 2 resigned", [this](Json& p) { p["formatVersion"] = 2; test::resign(p, key); }},
      {"no manifest", [](Json& p) { p.erase("manifest"); }},
      {"manifest invalid", resealed([](Json& p) { p["manifest"]["id"] = "A"; })},
      {"files an array", [](Json& p) { p["files"] = Json::array(); }},
      {"digest upper-case", [](Json& p) {
         std::string value = p["integrity"]["value"];
         std::ranges::transform(value, value.begin(), ::toupper);
         p["integrity"]["value"] = value;
       }},
      {"digest algorithm", [](Json& p) { p["integrity"]["algorithm"] = "sha512"; }},
      {"no integrity", [](Json& p) { p.erase("integrity"); }},
      {"file changed after sealing", [](Json& p) { p["files"]["README.md"] = encode_base64("changed"); }},
      {"unsigned member", [](Json& p) { p["extra"] = 1; }},
      {"no signature", [](Json& p) { p.erase("signature"); }},
      {"unknown key", [this](Json& p) { test::resign(p, key, "other-key"); }},
      {"signature not Base64", [](Json& p) { p["signature"]["value"] = "!!"; }},
      {"signature too short", [](Json& p) { p["signature"]["value"] = encode_base64("short"); }},
      {"no files", resealed([](Json& p) { p["files"] = Json::object(); })},
      {"traversal", with_files({{"a/../b.txt", "x"}})},
      {"absolute", with_files({{"/etc/passwd", "x"}})},
      {"cache file", with_files({{"tool.PYC", "x"}})},
      {"cache folder", with_files({{"a/__PyCache__/b", "x"}})},
      {"case collision", with_files({{"readme.md", "x"}})},
      {"unicode case collision", with_files({{"Ä.txt", "1"}, {"ä.txt", "2"}})},
      {"manifest file", with_files({{"Plugin.JSON", "{}"}})},
      {"install record", with_files({{".MORVEK-install.json", "{}"}})},
      {"bad Base64", resealed([](Json& p) { p["files"]["README.md"] = "Zg"; })},
      {"Base64 with loose bits", resealed([](Json& p) { p["files"]["README.md"] = "Zh=="; })},
      {"missing provider entry", resealed([](Json& p) {
         p["manifest"]["entrypoints"]["providers"] = {"providers/demo/Provider.json"};
       })},
      {"missing ui entry", resealed([](Json& p) { p["manifest"]["entrypoints"]["ui"] = "ui/other.html"; })},
  };
  for (const auto& [name, change] : cases) {
    // A new package for each row keeps one change from reaching the next.
    Json hostile = package();
    change(hostile);
    const std::string text = hostile.dump();
    EXPECT_FALSE(plainly_accepted(text)) << name;
    EXPECT_EQ(test::package_text_disagreement(text, trust), "") << name;
    const auto exact = verify_plugin_package(hostile, trust);
    // Stops the test here because error() on the next line may be read only from a failed result.
    ASSERT_FALSE(exact) << name;
    EXPECT_EQ(answer(text), exact.error()) << name;
  }
}

// The package's members and files in reverse key order, with spaces: every file then stands in
// the text before the files that come before it in the signed text.
std::string write_in_reverse(const Json& value) {
  // Ends the recursion: strings, numbers and whole arrays are dumped as they are, so only objects
  // are reversed, at every depth.
  if (!value.is_object()) return value.dump();
  // Json keeps its members in a map sorted by key, and items() runs forward only; the map itself
  // offers the reverse iterators.
  const auto& members = value.get_ref<const Json::object_t&>();
  std::string out = "{";
  for (auto member = members.rbegin(); member != members.rend(); ++member) {
    // The opening brace is already in the text, so a length above 1 means that a member has been
    // written and a comma is due.
    if (out.size() > 1) out += ", ";
    out += Json(member->first).dump() + ": " + write_in_reverse(member->second);
  }
  return out + "}";
}

// The small files first, in reverse key order, then the large ones in key order: only the
// small ones stand in the text before their place in the signed text.
std::string write_small_files_first(const Json& package) {
  // The limit of 4096 counts Base64 characters, not decoded bytes, so a file of 3072 bytes, which
  // encodes to exactly 4096, already goes with the large ones.
  std::vector<std::pair<std::string, std::string>> small, large;
  for (const auto& [path, content] : package["files"].items())
    (content.get_ref<const std::string&>().size() < 4096 ? small : large).emplace_back(path, content.dump());
  std::ranges::reverse(small);
  std::string out = "{\"files\": {";
  // The comma depends on the last character written, not on the group, so the list stays valid
  // JSON even when there are no small files.
  for (const auto* group : {&small, &large})
    for (const auto& [path, content] : *group) out += (out.back() == '{' ? "" : ", ") + Json(path).dump() + ": " + content;
  out += "}";
  for (const auto& [key, value] : package.items())
    if (key != "files") out += ", " + Json(key).dump() + ": " + value.dump();
  return out + "}";
}

// A text in another form than the canonical one is checked from the signed text written over
// it or, where too much of it stands out of place, apart from it; when a check fails there,
// what is left must be answered the exact way as the text as it came. Large enough that the
// contents' pages move, and written in three orders: the files as the signed text lists them;
// the small ones first, copied aside; and in reverse, written apart.
TEST_F(PackageTextTest, ALargeTextInAnotherFormIsCheckedAndAnsweredAsItCameWhenItFails) {
  // 6 MiB is 6291456 bytes, a multiple of three, so a.bin encodes to 8388608 characters without
  // padding. b.bin is one byte shorter and comes to the same length with one "=".
  std::string block(6 * 1024 * 1024, '\0');
  // The multiplier scatters the byte values, so a stretch of content moved to a wrong place does
  // not look like the right one. Zeros or a short repeating pattern would hide such a shift.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  auto files = test::default_files();
  files["data/a.bin"] = block;
  files["data/b.bin"] = block.substr(1);
  const Json sealed = test::make_package(test::test_manifest("demo", "1.0.0"), files, key);
  // The last row breaks b.bin, which follows a.bin in the signed text, and seals again. The digest
  // then matches and the fault lies in a later content, at a point where the earlier one may
  // already have been moved.
  const std::pair<const char*, std::function<void(Json&)>> cases[] = {
      {"as sealed", [](Json&) {}},
      {"a file changed after sealing", [](Json& p) { p["files"]["data/a.bin"] = encode_base64(std::string(64, 'x')); }},
      {"another signer's key", [this](Json& p) { test::resign(p, key, "other-key"); }},
      {"a content after a moved one not Base64", [this](Json& p) {
         p["files"]["data/b.bin"] = "Zg";
         test::reseal(p, key);
       }},
  };
  for (const auto& [name, change] : cases) {
    Json package = sealed;
    change(package);
    for (const std::string& text : {package.dump(2), write_small_files_first(package), write_in_reverse(package)}) {
      EXPECT_EQ(test::package_text_disagreement(text, trust), "") << name;
      // The expected answer comes from the parsed package and not from the text, so it is the same
      // for all three orders.
      const auto exact = verify_plugin_package(package, trust);
      EXPECT_EQ(answer(text), exact ? "ok" : exact.error()) << name;
      if (!exact) continue;
      std::string copy = text;
      const auto checked = accept_plain_package(copy, trust);
      ASSERT_TRUE(checked) << name;
      // An accepted text has been used up, and the decoded files below are the only data left to
      // compare.
      EXPECT_TRUE(copy.empty()) << name;
      for (const auto& [path, bytes] : {std::pair{"data/a.bin", std::string_view(block)},
                                        std::pair{"data/b.bin", std::string_view(block).substr(1)}}) {
        const auto decoded = std::ranges::find(checked->verified.files, std::string(path), &PackageFile::path);
        ASSERT_NE(decoded, checked->verified.files.end());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data.
        EXPECT_TRUE(decoded->bytes == bytes) << name << " " << path;
      }
    }
  }
}

// The text as it arrives in pieces of `piece` bytes (the last one shorter), each delivery
// seeing everything before it.
PackageTextStream streamed(std::string_view text, std::size_t piece) {
  PackageTextStream stream;
  // The size grows to the full length and never past it: 10 bytes in pieces of 4 give 4, 8 and 10.
  // An empty text gets one empty delivery. The piece must not be zero, or a text that is not empty
  // would never end the loop.
  for (std::size_t size = std::min(piece, text.size());; size = std::min(size + piece, text.size())) {
    stream.advance(text.substr(0, size));
    if (size == text.size()) return stream;
  }
}

// A stream passed to verify_package_text may save work but must not change the result. Each text
// is streamed whole and in several piece sizes, and the answers are compared with those given
// without a stream.
TEST_F(PackageTextTest, WhatTheStreamSawDecidesNothingTheWholeTextWouldNot) {
  // Leaves the old seal in place, for rows where digest or signature must fail; the next helper
  // seals again, for rows where the change itself is judged.
  const auto changed = [this](std::function<void(Json&)> change) {
    Json changed = package();
    change(changed);
    return changed.dump();
  };
  const auto sealed = [this](std::function<void(Json&)> change) {
    Json changed = package();
    change(changed);
    test::reseal(changed, key);
    return changed.dump();
  };
  struct Case {
    const char* name;
    std::string text;
    std::string answer;
    bool files_member_seen;
  };
  const std::string canonical = package().dump();
  // The stream reports the files member only where it stands first and in compact form. Sorted
  // keys put "files" ahead of the other usual members, so the canonical text qualifies, "zzz"
  // after it does no harm, and "aaa" before it or pretty printing prevents it.
  const Case cases[] = {
      {"canonical", canonical, "ok", true},
      {"a line feed after the document", canonical + "\n", "ok", true},
      {"a member after the signature", sealed([](Json& p) { p["zzz"] = {{"note", "signed"}}; }), "ok", true},
      {"pretty printed", package().dump(2), "ok", false},
      {"a member before the files", sealed([](Json& p) { p["aaa"] = 1; }), "ok", false},
      {"a content not Base64", sealed([](Json& p) { p["files"]["README.md"] = "Zg"; }), "插件文件内容不是 Base64：README.md", true},
      {"loose bits in the last group", sealed([](Json& p) { p["files"]["README.md"] = "Zh=="; }),
       "插件文件内容不是 Base64：README.md", true},
      {"padding inside a content", sealed([](Json& p) { p["files"]["README.md"] = "Zg==Zg=="; }),
       "插件文件内容不是 Base64：README.md", true},
      {"an empty content", sealed([](Json& p) { p["files"]["empty.txt"] = ""; }), "ok", true},
      {"a content changed after sealing", changed([](Json& p) { p["files"]["README.md"] = encode_base64("x"); }),
       "插件完整性校验失败", true},
      {"signed by nobody trusted", changed([this](Json& p) { test::resign(p, key, "other-key"); }),
       "签名密钥不受信任：other-key", true},
      {"an escaped path", [&] {
         // The 11 characters replaced are the nine of README.md and its two quotes.
         std::string text = canonical;
         return text.replace(text.find("\"README.md\""), 11, R"("README\u002emd")");
       }(), "ok", false},
      {"cut inside the files", canonical.substr(0, canonical.find("README.md") + 20), "", false},
  };
  // The files the stream saw whole, as path and content texts.
  const auto seen_files = [](std::string_view text, const PackageTextStream& stream) {
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& file : stream.seen_files())
      seen.emplace_back(text.substr(file.path_begin, file.path_end - file.path_begin),
                        text.substr(file.content_begin, file.content_end - file.content_begin));
    return seen;
  };
  for (const auto& c : cases) {
    const PackageTextStream whole = streamed(c.text, c.text.size());
    ASSERT_EQ(whole.files_member().has_value(), c.files_member_seen) << c.name;
    if (c.files_member_seen) {
      // A content that is not Base64 does not stop the stream from reporting the member; it only
      // clears this flag.
      EXPECT_EQ(whole.files_member()->contents_base64, !c.answer.starts_with("插件文件内容不是 Base64")) << c.name;
    }
    if (c.files_member_seen && whole.files_member()->contents_base64) {
      std::vector<std::pair<std::string, std::string>> files;
      const Json document = Json::parse(c.text);
      for (const auto& [path, content] : document["files"].items()) files.emplace_back(path, content);
      // The order can be compared directly because a member the stream reports lists its files in
      // key order, as the parsed document does.
      EXPECT_EQ(seen_files(c.text, whole), files) << c.name;
    }
    // Pieces of 1, 3 and 7 bytes cut through names, quotes and the four-character groups of Base64
    // at changing places, so state kept between deliveries is put to use.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4096}}) {
      PackageTextStream stream = streamed(c.text, piece);
      EXPECT_EQ(seen_files(c.text, stream), seen_files(c.text, whole)) << c.name << " in pieces of " << piece;
      const auto seen = stream.files_member();
      ASSERT_EQ(seen.has_value(), c.files_member_seen) << c.name << " in pieces of " << piece;
      if (seen) {
        EXPECT_EQ(seen->end, whole.files_member()->end) << c.name << " in pieces of " << piece;
        EXPECT_EQ(seen->contents_base64, whole.files_member()->contents_base64) << c.name << " in pieces of " << piece;
        // The digests are taken from forks, which leaves the hashes held by the streams as they
        // were: this stream is still handed to verify_package_text below, and the whole one serves
        // the next piece size too.
        Sha256 from_pieces = seen->hash->fork(), from_whole = whole.files_member()->hash->fork();
        EXPECT_EQ(from_pieces.hex_digest(), from_whole.hex_digest()) << c.name << " in pieces of " << piece;
      }
      const auto checked = verify_package_text(c.text, trust, &stream);
      const std::string answer = checked ? std::string("ok") : checked.error();
      EXPECT_EQ(answer, this->answer(c.text)) << c.name << " in pieces of " << piece;
      if (c.answer.empty()) EXPECT_TRUE(answer.starts_with("插件包不是有效 JSON：")) << c.name << ": " << answer;
      else EXPECT_EQ(answer, c.answer) << c.name;
      if (checked && c.answer == "ok") {
        const auto exact = verify_package_text_exactly(c.text, trust);
        ASSERT_TRUE(exact) << c.name;
        for (std::size_t i = 0; i < exact->verified.files.size(); ++i)
          EXPECT_EQ(checked->verified.files[i].bytes, exact->verified.files[i].bytes) << c.name;
      }
      // The digest covers the full text even when the document was cut short or refused, and it
      // can still be asked for after verification.
      EXPECT_EQ(stream.text_digest(), sha256_hex(c.text)) << c.name << " in pieces of " << piece;
    }
  }
}

TEST_F(PackageTextTest, RandomValidPackagesAreAcceptedPlainlyAlike) {
  // The fixed seed repeats the same packages on each run, so a failing text can be produced again.
  std::mt19937 random(20261216);
  const std::vector<std::string> names = {"a", "B.txt", "文档/说明.md", "x/y/z.bin", "data/-", "émoji 🙂.txt", "ui/app.js"};
  for (int round = 0; round < 1000; ++round) {
    auto files = test::default_files(std::to_string(round));
    const std::size_t extra = random() % 4;
    for (std::size_t i = 0; i < extra; ++i) {
      // Lengths run from 0 to 39, which takes in empty contents and all three Base64 endings.
      std::string bytes(random() % 40, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      // The index at the end keeps names apart when the same one is drawn twice: "a" becomes a0
      // and a1.
      files[names[random() % names.size()] + std::to_string(i)] = bytes;
    }
    Json package = test::make_package(test::test_manifest("demo", "1.0." + std::to_string(round)), files, key);
    // About a third of the packages carry one more signed member. It needs a new signature but no
    // new digest, and the shuffle may put it anywhere in the text.
    if (random() % 3 == 0) {
      package[random() % 2 ? "aaa" : "zzz"] = Json{{"note", "signed"}, {"n", static_cast<int>(random() % 100)}};
      test::resign(package, key);
    }
    const std::string text = write_loosely(package, random);
    ASSERT_TRUE(plainly_accepted(text)) << text;
    ASSERT_EQ(test::package_text_disagreement(text, trust), "") << text;
  }
}

}  // namespace
}  // namespace morvek
