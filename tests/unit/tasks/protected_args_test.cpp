/*
 * Checks how task arguments become a protected Base64 payload and come back as a JSON array, in
 * the current form and in the older "v10" form. Current payloads depend on a user key below
 * XDG_DATA_HOME, so switching that variable plays the part of another user. Legacy payloads are
 * opened in two stages: the key in `Local State` is unlocked with the current user's protection,
 * and that key then opens the payload. The fixture builds both legacy pieces itself, which lets a
 * test damage one stage at a time.
 */
#include "tasks/protected_args.h"

#include <gtest/gtest.h>

#include "platform/protected_storage.h"
#include "security/base64.h"
#include "tasks/task_args.h"
#include "test_support/env_guard.h"
#include "test_support/temp_dir.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

class ProtectedArgsTest : public ::testing::Test {
 protected:
  // Protecting creates a key folder below this path, so it must lie in the temporary folder and
  // not in the real user's data.
  void SetUp() override { env.set("XDG_DATA_HOME", (dir.path() / "desktop-data").string()); }

  // Base64 of "v10", the nonce and the sealed text under `key`, as the former build wrote it.
  static std::string legacy_payload(const std::string& key, const std::string& plain) {
    // The bytes are 3 of marker, 12 of nonce, the cipher text, which is as long as the plain text,
    // and a 16-byte tag.
    const std::string nonce(12, '\x07');
    return encode_base64("v10" + nonce + platform::aes256_gcm_seal(key, nonce, plain).value());
  }

  // `Local State` with the key protected for the current user behind "DPAPI".
  void write_local_state(const std::string& key) const {
    // The key is protected with the user key found through XDG_DATA_HOME, so the file can be
    // opened only while that variable has the same value as here.
    const std::string encrypted = encode_base64("DPAPI" + platform::protect_for_current_user(key).value());
    dir.write("data/Local State", Json{{"os_crypt", {{"encrypted_key", encrypted}}}}.dump());
  }

  // Success is turned into text too, so an unexpected success shows the restored arguments in the
  // failed comparison.
  std::string restore_error(const std::string& payload) const {
    const auto restored = restore_task_args(payload, data_dir);
    return restored ? "restored: " + restored->dump() : restored.error();
  }

  // `data_dir` is initialised from `dir`, so `dir` must stay declared before it.
  TempDir dir;
  EnvGuard env;
  fs::path data_dir = dir.path() / "data";
  // AES-256 needs exactly 32 bytes; one test drops a byte to reach the length error.
  std::string key = std::string(32, '\x2a');
};

TEST_F(ProtectedArgsTest, ArgumentsRoundTripAsTexts) {
  const Json args = Json::parse(R"(["a", 1, true, null, 2.5, {"b": [1, "c"]}, "--api-key", "秘密"])");
  // Strings stay as they are, null becomes an empty text, and other values become their compact
  // JSON text, so 2.5 comes back as "2.5" and the object as one string.
  const auto payload = protect_task_args(task_arg_texts(args));
  ASSERT_TRUE(payload) << payload.error();
  const auto blob = decode_base64(*payload);
  ASSERT_TRUE(blob);
  // The legacy marker selects the older way of opening, so a current payload must not begin with
  // it.
  EXPECT_FALSE(blob->starts_with(legacy_payload_marker));
  EXPECT_EQ(blob->find("秘密"), std::string::npos);
  EXPECT_EQ(restore_task_args(*payload, data_dir).value(),
            Json::parse(R"(["a", "1", "true", "", "2.5", "{\"b\":[1,\"c\"]}", "--api-key", "秘密"])"));
  // Without arguments the plain text is "[]"; white space around a payload is no part of it.
  EXPECT_EQ(restore_task_args("\n " + protect_task_args({}).value() + "\t", data_dir).value(), Json::array());
  // A blank payload means no arguments and is not an error, although there is nothing to decrypt.
  EXPECT_EQ(restore_task_args(" \n\t ", data_dir).value(), Json::array());
  EXPECT_EQ(restore_task_args("", data_dir).value(), Json::array());
}

TEST_F(ProtectedArgsTest, AnotherUsersOrCopiedPayloadCannotBeRestored) {
  const std::string payload = protect_task_args({"--token", "abc"}).value();
  // Another user, or the data folder copied to another account: a different key folder.
  env.set("XDG_DATA_HOME", (dir.path() / "someone-else").string());
  // The new folder holds no key yet, and restoring does not create one, so the reason is a missing
  // key.
  EXPECT_EQ(restore_error(payload), "任务参数解密失败：DPAPI 解密失败：当前用户没有安全存储密钥");
  // Protecting anything creates a key in the new folder. The same payload now fails because that
  // key is a different one.
  ASSERT_TRUE(protect_task_args({}));
  EXPECT_EQ(restore_error(payload), "任务参数解密失败：DPAPI 解密失败：数据由其他用户或其他设备的密钥加密");

  env.set("XDG_DATA_HOME", (dir.path() / "desktop-data").string());
  std::string blob = *decode_base64(payload);
  // One flipped bit is enough for the authenticated encryption to refuse the whole blob.
  blob[blob.size() - 3] = static_cast<char>(blob[blob.size() - 3] ^ 0x10);
  EXPECT_EQ(restore_error(encode_base64(blob)), "任务参数解密失败：DPAPI 解密失败：数据已被篡改或损坏");
  // The untouched payload still opens, so the failed attempts did not replace the first user's
  // key.
  EXPECT_EQ(restore_error(payload), "restored: [\"--token\",\"abc\"]");
}

TEST_F(ProtectedArgsTest, ProtectingFailsWhenTheKeyStoreIsUnsafe) {
  // The folder is made beforehand and opened to everybody, so protecting meets an existing folder
  // that it must refuse instead of creating its own.
  fs::create_directories(dir.path() / "desktop-data" / "morvek-keys");
  fs::permissions(dir.path() / "desktop-data" / "morvek-keys", fs::perms::all);
  const auto payload = protect_task_args({"a"});
  ASSERT_FALSE(payload);
  EXPECT_TRUE(payload.error().starts_with(
      "当前系统无法使用安全存储，任务参数不会写入历史记录：DPAPI 加密失败：安全存储密钥目录的类型、所有者或权限不安全"))
      << payload.error();
}

TEST_F(ProtectedArgsTest, LegacyPayloadsOpenWithTheKeyOfLocalState) {
  write_local_state(key);
  // The 3 stays a number here, while arguments protected in the current form come back as texts.
  EXPECT_EQ(restore_task_args(legacy_payload(key, R"(["--url", "https://example.com", 3])"), data_dir).value(),
            Json::parse(R"(["--url", "https://example.com", 3])"))
      << "legacy elements come back as they were stored";
}

TEST_F(ProtectedArgsTest, EveryRestoreFailureHasItsReason) {
  const std::string good = legacy_payload(key, "[]");
  // "[]" gives 3 + 12 + 2 + 16 = 33 bytes, which Base64 encodes without padding. One more
  // character gives 34 bytes and the "==" that the case below removes.
  const std::string padded = legacy_payload(key, "[1]");
  ASSERT_TRUE(padded.ends_with("=="));
  const std::string good_bytes = *decode_base64(good);
  std::string wrong_tag = good_bytes;
  // The last byte belongs to the tag, so the nonce and the cipher text stay intact.
  wrong_tag.back() = static_cast<char>(wrong_tag.back() ^ 1);
  const std::string protected_key = platform::protect_for_current_user(key).value();
  const auto local_state = [](const std::string& encrypted_key) {
    return Json{{"os_crypt", {{"encrypted_key", encrypted_key}}}}.dump();
  };

  struct Case {
    const char* name;
    std::string payload;
    std::optional<std::string> local_state;  // none: no file
    std::string reason;
  };
  // The cases follow the order of the checks, and each one passes those before it. A nonce of 12
  // bytes and a tag of 16 need 28 bytes after "v10": 27 fail on the format, while 28 get as far as
  // the missing `Local State`.
  const std::vector<Case> cases = {
      {"not base64", "not base64!", {}, "任务参数不是有效 Base64"},
      {"padding removed", padded.substr(0, padded.find('=')), local_state(encode_base64("DPAPI" + protected_key)),
       "任务参数不是有效 Base64"},
      {"v10 and 27 bytes", encode_base64("v10" + std::string(27, 'x')), {}, "Electron 安全存储数据格式无效"},
      {"v10 and 28 bytes without Local State", encode_base64("v10" + std::string(28, 'x')), {},
       "无法读取 Electron 安全存储配置"},
      {"Local State not JSON", good, "{os_crypt", "Electron 安全存储配置格式无效"},
      {"no os_crypt", good, R"({"other": {}})", "Electron 安全存储配置缺少密钥"},
      {"encrypted_key no text", good, R"({"os_crypt": {"encrypted_key": 5}})", "Electron 安全存储配置缺少密钥"},
      {"encrypted_key not base64", good, local_state("%%%"), "Electron 安全存储密钥格式无效"},
      {"no DPAPI prefix", good, local_state(encode_base64(protected_key)), "Electron 安全存储密钥格式无效"},
      {"key not ours", good, local_state(encode_base64("DPAPI" + std::string(60, 'k'))),
       "无法解锁 Electron 安全存储密钥"},
      {"key of 31 bytes", good,
       local_state(encode_base64("DPAPI" + platform::protect_for_current_user(key.substr(1)).value())),
       "Electron 安全存储密钥长度无效"},
      {"wrong tag", encode_base64(wrong_tag), local_state(encode_base64("DPAPI" + protected_key)),
       "Electron 安全存储数据解密失败"},
      {"plain text no array", legacy_payload(key, R"({"a": 1})"), local_state(encode_base64("DPAPI" + protected_key)),
       "任务参数不是 JSON 数组"},
      {"current form, not ours", encode_base64("MKPS?" + std::string(40, 'z')), {},
       "DPAPI 解密失败：数据不是本机安全存储的格式"},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    // The file of the previous case must not serve a case that expects none.
    fs::remove(data_dir / "Local State", ignored);
    if (c.local_state) dir.write("data/Local State", *c.local_state);
    EXPECT_EQ(restore_error(c.payload), "任务参数解密失败：" + c.reason) << c.name;
  }
  // A plain text that is no JSON gives the reader's own description after the prefix.
  dir.write("data/Local State", local_state(encode_base64("DPAPI" + protected_key)));
  // The decryption succeeds and only the JSON is cut short, so the exact text is the parser's and
  // only its presence is checked.
  const std::string not_json = restore_error(legacy_payload(key, "[1,"));
  EXPECT_TRUE(not_json.starts_with("任务参数解密失败：")) << not_json;
  EXPECT_GT(not_json.size(), std::string("任务参数解密失败：").size());
  EXPECT_FALSE(not_json.starts_with("restored"));
}

}  // namespace
}  // namespace morvek
