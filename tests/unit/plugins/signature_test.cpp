/*
 * Checks how a signed document is verified against a trust store. The fixture signs one document
 * with a fresh key and builds a store that holds the key's public half under the same id. One test
 * reads the signer back from a good document; the other spoils copies of document or store and
 * expects an exact error for each. Its rows run from the shape of the signature through key
 * lookup, Base64 and length to the cryptographic check.
 */
#include "security/plugin_signature.h"

#include <gtest/gtest.h>

#include <functional>

#include "security/base64.h"
#include "test_packages.h"

namespace morvek {
namespace {

using test::TestKey;

struct SignatureTest : ::testing::Test {
  // The document must be complete before resign, because the signature covers everything outside
  // the signature member. The note puts text beyond ASCII into the signed bytes.
  SignatureTest() {
    document = Json{{"schemaVersion", 1}, {"plugins", {{"a", {{"version", "1.0.0"}}}}}, {"note", "文档"}};
    test::resign(document, key, "k1");
    trust = test::trust_store_with("k1", key, "Publisher One");
  }
  TestKey key;
  TestKey other;
  Json document;
  Json trust;
};

TEST_F(SignatureTest, AcceptsTheSignedDocumentAndNamesThePublisherOfTheTrustStore) {
  auto signer = verify_plugin_signature(document, trust);
  ASSERT_TRUE(signer) << signer.error();
  EXPECT_EQ(signer->key_id, "k1");
  EXPECT_EQ(signer->publisher, "Publisher One");

  // The extra signature members don't disturb verification, as that member is left out of the
  // signed bytes. For the same reason a publisher written there proves nothing: with none in the
  // trust store the result is empty, not "someone else".
  trust["keys"][0].erase("publisher");
  document["signature"]["comment"] = "not covered";
  document["signature"]["publisher"] = "someone else";
  signer = verify_plugin_signature(document, trust);
  ASSERT_TRUE(signer) << signer.error();
  EXPECT_EQ(signer->publisher, "");
}

TEST_F(SignatureTest, RefusesEveryBrokenSignatureWithItsText) {
  const std::string value = document["signature"]["value"];
  // The raw signature has 64 bytes, which is 88 characters in Base64 and ends in two padding
  // signs. Cutting two characters in a row below therefore removes just the padding.
  const std::string raw = *decode_base64(value);
  struct Case {
    const char* name;
    std::function<void(Json& doc, Json& trust)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"not an object", [](Json& d, Json&) { d = Json::array(); }, "插件内容没有有效的 Ed25519 签名"},
      {"no signature", [](Json& d, Json&) { d.erase("signature"); }, "插件内容没有有效的 Ed25519 签名"},
      {"signature text", [](Json& d, Json&) { d["signature"] = "x"; }, "插件内容没有有效的 Ed25519 签名"},
      {"capital E", [](Json& d, Json&) { d["signature"]["algorithm"] = "Ed25519"; }, "插件内容没有有效的 Ed25519 签名"},
      {"no key id", [](Json& d, Json&) { d["signature"].erase("keyId"); }, "插件签名缺少 keyId"},
      {"empty key id", [](Json& d, Json&) { d["signature"]["keyId"] = ""; }, "插件签名缺少 keyId"},
      {"numeric key id", [](Json& d, Json&) { d["signature"]["keyId"] = 1; }, "插件签名缺少 keyId"},
      {"no value", [](Json& d, Json&) { d["signature"].erase("value"); }, "插件签名缺少签名值"},
      {"unknown key", [](Json& d, Json&) { d["signature"]["keyId"] = "k2"; }, "签名密钥不受信任：k2"},
      {"trust store without keys", [](Json&, Json& t) { t = Json::array(); }, "签名密钥不受信任：k1"},
      {"first key of the id unusable",
       [this](Json&, Json& t) {
         // Put in front of the good key under the same id. The first match decides, so
         // verification must not go on to the usable key behind it.
         Json first = test::trust_store_with("k1", other)["keys"][0];
         first["algorithm"] = "rsa";
         t["keys"].insert(t["keys"].begin(), first);
       },
       "签名密钥不受信任：k1"},
      {"key not PEM", [](Json&, Json& t) { t["keys"][0]["publicKey"] = "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"; },
       "签名密钥不受信任：k1"},
      {"key not a string", [](Json&, Json& t) { t["keys"][0]["publicKey"] = 5; }, "签名密钥不受信任：k1"},
      {"value without padding", [&](Json& d, Json&) { d["signature"]["value"] = value.substr(0, value.size() - 2); },
       "插件签名不是有效 Base64"},
      {"value with a line break", [&](Json& d, Json&) { d["signature"]["value"] = value.substr(0, 44) + "\n" + value.substr(44); },
       "插件签名不是有效 Base64"},
      {"url-safe value",
       [&](Json& d, Json&) {
         // Bytes chosen so that both special characters appear: three 0xfb bytes encode as "+/v7",
         // and the final 0xff as "/w==". The length is a valid 64, so only the URL-safe alphabet
         // can be the reason for refusal.
         std::string bytes(64, '\xfb');
         bytes.back() = '\xff';
         std::string safe = encode_base64(bytes);
         std::replace(safe.begin(), safe.end(), '+', '-');
         std::replace(safe.begin(), safe.end(), '/', '_');
         d["signature"]["value"] = safe;
       },
       "插件签名不是有效 Base64"},
      {"63 bytes", [&](Json& d, Json&) { d["signature"]["value"] = encode_base64(raw.substr(0, 63)); }, "插件签名长度无效"},
      {"65 bytes", [&](Json& d, Json&) { d["signature"]["value"] = encode_base64(raw + "x"); }, "插件签名长度无效"},
      {"member added deep inside", [](Json& d, Json&) { d["plugins"]["a"]["extra"] = true; },
       "插件签名校验失败，文件可能已被篡改"},
      {"member added at the top", [](Json& d, Json&) { d["added"] = nullptr; }, "插件签名校验失败，文件可能已被篡改"},
      {"signed by another key", [this](Json& d, Json&) { test::resign(d, other, "k1"); },
       "插件签名校验失败，文件可能已被篡改"},
  };
  for (const auto& c : cases) {
    // Each row works on copies, so the next one starts again from the correctly signed document
    // and its store.
    Json doc = document;
    Json store = trust;
    c.change(doc, store);
    auto signer = verify_plugin_signature(doc, store);
    ASSERT_FALSE(signer) << c.name;
    EXPECT_EQ(signer.error(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace morvek
