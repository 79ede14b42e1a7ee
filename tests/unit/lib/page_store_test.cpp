/*
 * Compares the pages built into the program with the folder they come from, and checks what is
 * derived from them: script hashes, MIME types, keys for request paths and the content security
 * policy. The expected hashes are computed here from the served bytes with OpenSSL and a small
 * base64 encoder, so the store is not measured against its own results.
 */
#include "shell/page_store.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace morvek::shell {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64(const unsigned char* data, std::size_t size) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Packs three bytes into 24 bits and cuts them into four groups of six. Missing bytes count as
  // zero and their places become "=": the single byte 4d gives "TQ==".
  for (std::size_t i = 0; i < size; i += 3) {
    unsigned chunk = data[i] << 16;
    if (i + 1 < size) chunk |= data[i + 1] << 8;
    if (i + 2 < size) chunk |= data[i + 2];
    out += alphabet[(chunk >> 18) & 63];
    out += alphabet[(chunk >> 12) & 63];
    out += i + 1 < size ? alphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < size ? alphabet[chunk & 63] : '=';
  }
  return out;
}

// Gives the form a policy expects, single quotes included.
std::string script_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return "'sha256-" + base64(digest, sizeof digest) + "'";
}

TEST(PageStore, HoldsEveryFileOfThePageFolderAndNothingElse) {
  const auto& store = embedded_page_store();
  // Filled from the disk while the store is asked for each file, then compared with the store's
  // own list. The first step finds missing or altered files, the second finds surplus ones.
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(MORVEK_RENDERER_DIR)) {
    if (!entry.is_regular_file()) continue;
    const std::string key = "/" + fs::relative(entry.path(), MORVEK_RENDERER_DIR).generic_string();
    on_disk.insert(key);
    const auto served = store.get(key);
    ASSERT_TRUE(served) << key;
    EXPECT_EQ(*served, read_file(entry.path())) << key;
  }
  std::set<std::string> stored;
  for (const auto& entry : store.entries()) stored.insert(std::string(entry.key));
  EXPECT_EQ(stored, on_disk);
  // Two empty sets would be equal as well, so a few known files are asked for by name.
  EXPECT_TRUE(stored.count("/index.html"));
  EXPECT_TRUE(stored.count("/vendor/vditor/dist/index.min.js"));
  EXPECT_TRUE(stored.count("/vendor/vditor/LICENSE.txt"));
}

TEST(PageStore, HashesEachScriptOnce) {
  const auto& store = embedded_page_store();
  // A multiset ignores the order but keeps repeats, so a script hashed twice or left out is
  // noticed.
  std::multiset<std::string> expected;
  for (const auto& entry : store.entries())
    if (entry.key.ends_with(".js")) expected.insert(script_hash(*store.get(entry.key)));
  const auto hashes = store.hashes_for("/index.html");
  EXPECT_EQ(std::multiset<std::string>(hashes.begin(), hashes.end()), expected);
  // 8 characters for the opening quote and "sha256-", 44 for the 32 bytes in base64 and 1 for the
  // closing quote make 53.
  for (const auto& hash : hashes) EXPECT_EQ(hash.size(), 53u) << hash;
}

TEST(PageStore, LooksKeysUpExactly) {
  const auto& store = embedded_page_store();
  // Even "/" finds nothing here; turning it into "/index.html" is the work of page_key_for_path,
  // which has to come first.
  for (const char* key : {"/Index.html", "index.html", "/index.html/", "/missing.js", "", "/"})
    EXPECT_FALSE(store.get(key)) << key;
}

TEST(PageStore, TurnsRequestPathsIntoKeys) {
  const struct {
    const char* path;
    const char* key;
  } cases[] = {
      {"/index.html?x=1", "/index.html"},
      {"/styles.css#top", "/styles.css"},
      {"/a/b.js?v=2#f", "/a/b.js"},
      {"/", "/index.html"},
      {"", "/index.html"},
  };
  // The query and the fragment are cut off, and an empty path or a bare slash means the start
  // page.
  for (const auto& c : cases) EXPECT_EQ(page_key_for_path(c.path), c.key) << c.path;
}

TEST(PageStore, AnswersMimeTypesByExtension) {
  const struct {
    const char* key;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},       {"/app.js", "text/javascript"},
      {"/styles.css", "text/css"},        {"/assets/icon.png", "image/png"},
      {"/x/font.woff2", "font/woff2"},    {"/x/data.json", "application/json"},
      {"/x/image.SVG", "image/svg+xml"},  {"/x/LICENSE", "application/octet-stream"},
      {"/x.y/file", "application/octet-stream"},
  };
  // Capitals in the extension do not matter, and a dot in a folder name such as "/x.y/file" does
  // not make an extension.
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.key), c.type) << c.key;
}

TEST(PageStore, AddsScriptHashesToThePolicy) {
  const auto& store = embedded_page_store();
  const std::string base = "default-src 'self'; script-src 'self'; style-src 'self'";
  const std::string policy = policy_for_document(base, store, "/index.html");
  const auto hashes = store.hashes_for("/index.html");
  // Needed before front() below, which must not be called on an empty list.
  ASSERT_FALSE(hashes.empty());
  // The hashes go behind the sources script-src already has, and the directives on either side
  // stay as they were.
  EXPECT_TRUE(policy.starts_with("default-src 'self'; script-src 'self' " + hashes.front())) << policy;
  EXPECT_TRUE(policy.ends_with("; style-src 'self'")) << policy;
}

// The plugin frame takes nothing of the page's policy: no 'self', and no hash, which would
// switch its 'unsafe-inline' off.
TEST(PageStore, ThePluginFrameHasThePluginPolicyAlone) {
  const auto& store = embedded_page_store();
  ASSERT_TRUE(store.get(plugin_frame_document).has_value());
  // The policy passed in contains 'self' on purpose, so anything taken over from it would be found
  // below.
  const std::string policy = policy_for_document("default-src 'self'; script-src 'self'", store, plugin_frame_document);
  EXPECT_EQ(policy, plugin_frame_policy);
  EXPECT_EQ(policy.find("'self'"), std::string::npos);
  EXPECT_EQ(policy.find("sha256"), std::string::npos);
  EXPECT_NE(policy.find("sandbox allow-scripts"), std::string::npos);
}

}  // namespace
}  // namespace morvek::shell
