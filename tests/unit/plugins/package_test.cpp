/*
 * Builds signed packages in memory and checks what verify_plugin_package returns for them, both
 * the decoded content and the error texts. The fixture holds one key and a trust store that knows
 * it, so packages from package_with pass until a test changes them. A changed package must be
 * resealed with the same key if a rule behind the digest and signature checks is to be reached.
 * Limits are passed in, which lets the tests of file count and size work with small packages.
 */
#include "plugins/package.h"

#include <gtest/gtest.h>

#include <functional>

#include "security/base64.h"
#include "security/exact_json.h"
#include "test_packages.h"

namespace morvek {
namespace {

using test::TestKey;

struct PackageTest : ::testing::Test {
  TestKey key;
  // Initialised from key, so it has to stay declared after it: members are initialised in the
  // order of their declaration.
  Json trust = test::trust_store_with("test-key", key, "Pub");

  Json package_with(std::map<std::string, std::string> files, Json manifest = test::test_manifest("demo", "1.0.0")) {
    return test::make_package(manifest, files, key);
  }
  // Without limits given, the defaults of PackageLimits apply.
  std::string error_of(const Json& package, const PackageLimits& limits = {}) {
    auto verified = verify_plugin_package(package, trust, limits);
    return verified ? std::string("ok") : verified.error();
  }
};

TEST_F(PackageTest, AVerifiedPackageHoldsTheDecodedFilesInPathOrder) {
  const Json package = package_with(test::default_files());
  auto verified = verify_plugin_package(package, trust);
  ASSERT_TRUE(verified) << verified.error();
  std::vector<std::string> paths;
  for (const auto& file : verified->files) paths.push_back(file.path);
  // The order is by bytes, which puts the capital R of README.md before the lower-case names.
  EXPECT_EQ(paths, (std::vector<std::string>{"README.md", "providers/demo/main.py", "providers/demo/provider.json",
                                             "ui/index.html"}));
  // files[1] is providers/demo/main.py, and its bytes are the script itself, no longer the Base64
  // text stored in the package.
  EXPECT_EQ(verified->files[1].bytes, "print('hello 1')\n");
  EXPECT_EQ(verified->integrity, package["integrity"]["value"]);
  EXPECT_EQ(verified->signer.key_id, "test-key");
  EXPECT_EQ(verified->signer.publisher, "Pub");
  EXPECT_EQ(verified->manifest, package["manifest"]);
}

TEST_F(PackageTest, MemberOrderInTheTextChangesNeitherDigestNorSignature) {
  const Json package = package_with(test::default_files());
  // Written with members in reverse order, the canonical text is still the same.
  std::string reversed = "{";
  bool first = true;
  std::vector<std::string> keys;
  for (const auto& member : package.items()) keys.push_back(member.key());
  // Only the outermost members are reversed; each value is written by dump() as it was. The text
  // is put together by hand because its member order must be the one chosen here.
  for (auto name = keys.rbegin(); name != keys.rend(); ++name) {
    if (!first) reversed += ",";
    first = false;
    reversed += Json(*name).dump() + ":" + package[*name].dump();
  }
  reversed += "}";
  auto parsed = parse_exact_json(reversed);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(error_of(*parsed), "ok");
}

TEST_F(PackageTest, RulesAreTestedInTheirOrderWithTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(Json& package)> change;
    std::string expected;
  };
  // Returns a change that adds the files and then seals the package again, so that digest and
  // signature fit and the file rules get to answer. The inner lambda copies extra, because the
  // parameter is gone by the time the case runs.
  const auto with_files = [this](std::map<std::string, std::string> extra) {
    return [this, extra](Json& package) {
      for (const auto& [path, bytes] : extra) package["files"][path] = encode_base64(bytes);
      test::reseal(package, key);
    };
  };
  // Cases that don't reseal show the order of the checks. The path a/../b with the content "!!"
  // breaks file rules too, but the digest is tested first and answers. An added top-level member
  // leaves the digest matching and is caught by the signature. Management names are reserved only
  // at the root, ignoring case: Plugin.JSON is refused while docs/plugin.json is accepted.
  const Case cases[] = {
      {"format 1.0", [](Json& p) { p["formatVersion"] = 1.0; }, "不支持的插件包格式"},
      {"not an object", [](Json& p) { p = Json::array(); }, "不支持的插件包格式"},
      {"no manifest", [](Json& p) { p.erase("manifest"); }, "插件包缺少 manifest"},
      {"manifest null", [](Json& p) { p["manifest"] = nullptr; }, "plugin.json 必须是对象"},
      {"files an array", [](Json& p) { p["files"] = Json::array(); }, "插件 files 必须是对象"},
      {"upper-case digest", [](Json& p) {
         // The digest is compared with regard to case, so the same hex value in capitals does not
         // match.
         std::string value = p["integrity"]["value"];
         std::transform(value.begin(), value.end(), value.begin(), ::toupper);
         p["integrity"]["value"] = value;
       }, "插件完整性校验失败"},
      {"digest algorithm", [](Json& p) { p["integrity"]["algorithm"] = "sha512"; }, "插件完整性校验失败"},
      {"file changed after sealing", [](Json& p) { p["files"]["README.md"] = encode_base64("changed"); },
       "插件完整性校验失败"},
      {"tampered and breaking a file rule", [](Json& p) { p["files"]["a/../b"] = "!!"; }, "插件完整性校验失败"},
      {"unsigned member added", [](Json& p) { p["extra"] = 1; }, "插件签名校验失败，文件可能已被篡改"},
      {"no files", [this](Json& p) { p["files"] = Json::object(); test::reseal(p, key); }, "插件文件数量不合法"},
      {"traversal", with_files({{"a/../b.txt", "x"}}), "插件文件包含非法路径段：a/../b.txt"},
      {"absolute", with_files({{"/etc/passwd", "x"}}), "插件文件必须是 POSIX 相对路径：/etc/passwd"},
      {"backslash", with_files({{"a\\b.txt", "x"}}), "插件文件必须是 POSIX 相对路径：a\\b.txt"},
      {"device name", with_files({{"docs/CON.txt", "x"}}), "插件文件包含非法路径段：docs/CON.txt"},
      {"cache file", with_files({{"backend/__pycache__/x.cpython-312.pyc", "x"}}),
       "插件包不得包含 Python 缓存文件或目录：backend/__pycache__/x.cpython-312.pyc"},
      {"upper-case cache file", with_files({{"tool.PYC", "x"}}), "插件包不得包含 Python 缓存文件或目录：tool.PYC"},
      {"cache folder", with_files({{"a/__PyCache__/b", "x"}}), "插件包不得包含 Python 缓存文件或目录：a/__PyCache__/b"},
      {"case collision", with_files({{"readme.md", "x"}}), "插件文件路径在当前系统会发生冲突：readme.md"},
      {"unicode case collision", with_files({{"Ä.txt", "1"}, {"ä.txt", "2"}}), "插件文件路径在当前系统会发生冲突：ä.txt"},
      {"manifest file", with_files({{"Plugin.JSON", "{}"}}), "插件包不得写入管理文件：Plugin.JSON"},
      {"manifest folder", with_files({{"plugin.json/x", "{}"}}), "插件包不得写入管理文件：plugin.json/x"},
      {"install record", with_files({{".MORVEK-install.json", "{}"}}), "插件包不得写入管理文件：.MORVEK-install.json"},
      {"bad base64", [this](Json& p) { p["files"]["README.md"] = "Zg"; test::reseal(p, key); },
       "插件文件内容不是 Base64：README.md"},
      {"content not a string", [this](Json& p) { p["files"]["README.md"] = 5; test::reseal(p, key); },
       "插件文件内容不是 Base64：README.md"},
      {"missing provider entry", [this](Json& p) {
         // Entry paths must match a packaged file exactly: providers/demo/provider.json exists,
         // but Provider.json with a capital is reported missing. The manifest is covered by the
         // seal, hence the reseal.
         p["manifest"]["entrypoints"]["providers"] = {"providers/demo/Provider.json"};
         test::reseal(p, key);
       }, "Provider 入口不存在：providers/demo/Provider.json"},
      {"missing ui entry", [this](Json& p) {
         p["manifest"]["entrypoints"]["ui"] = "ui/other.html";
         test::reseal(p, key);
       }, "自定义 UI 入口不存在：ui/other.html"},
      {"names that look like caches are files", with_files({{"pyc", "x"}, {".pyc-notes", "x"}, {"docs/plugin.json", "{}"}}),
       "ok"},
  };
  for (const auto& c : cases) {
    Json package = package_with(test::default_files());
    c.change(package);
    EXPECT_EQ(error_of(package), c.expected) << c.name;
  }
}

TEST_F(PackageTest, FileCountIsBounded) {
  const PackageLimits limits{.max_files = 20};
  std::map<std::string, std::string> files = test::default_files();
  // The four default files are topped up with f/0 to f/15, which makes exactly the 20 allowed;
  // f/last is then the 21st. Their contents are empty, so the size limit plays no part.
  for (int i = 0; files.size() < limits.max_files; ++i) files["f/" + std::to_string(i)] = "";
  EXPECT_EQ(error_of(package_with(files), limits), "ok");
  files["f/last"] = "";
  EXPECT_EQ(error_of(package_with(files), limits), "插件文件数量不合法");
}

TEST_F(PackageTest, DecodedSizeMayReachButNotPassTheLimit) {
  // The limit is 2,097,152 bytes, counted after decoding, so the longer Base64 text doesn't
  // matter.
  const PackageLimits limits{.max_unpacked_bytes = 2 * 1'048'576};
  std::map<std::string, std::string> files = test::default_files();
  std::uint64_t used = 0;
  for (const auto& [path, bytes] : files) used += bytes.size();
  files["big/a.bin"] = std::string(limits.max_unpacked_bytes / 2, 'a');
  // a.bin takes half of the limit and b.bin the other half less what the default files use, so the
  // sum meets the limit exactly. No single file comes near it, which shows that sizes are added
  // up; one more byte in b.bin then goes over.
  files["big/b.bin"] = std::string(limits.max_unpacked_bytes / 2 - used, 'b');
  EXPECT_EQ(error_of(package_with(files), limits), "ok");
  files["big/b.bin"] += 'b';
  EXPECT_EQ(error_of(package_with(files), limits), "插件解包后超过 2 MB 限制");
}

}  // namespace
}  // namespace morvek
