/*
 * Exercises the encrypted blobs and the key file behind them directly, with key folders in a
 * temporary directory. Protecting creates the folder and its `user.key` on first use and later
 * seals under the same key; opening only reads them. Before the key is used, the type and
 * permissions of folder and file are checked, so the tests change one property at a time and
 * expect the matching message. The AES-GCM functions below this layer are compared with a
 * published vector.
 */
#include "platform/protected_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "test_support/env_guard.h"
#include "test_support/temp_dir.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;
using platform::protect_data;
using platform::unprotect_data;

// The status of the path itself is taken, without following a link, and the mask leaves only the
// permission bits.
fs::perms mode_of(const fs::path& path) {
  return fs::symlink_status(path).permissions() & fs::perms::mask;
}

TEST(ProtectedStorage, RoundTripMakesAPrivateKeyOutsideTheBlob) {
  TempDir dir;
  const fs::path keys = dir.path() / "share" / "morvek-keys";
  // Neither "share" nor the folder inside it exists yet; both are created here, and both must be
  // open to the owner alone.
  const auto blob = protect_data(keys, "[\"a\",\"秘密\"]");
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_TRUE(blob->starts_with(platform::protected_blob_marker));
  EXPECT_FALSE(blob->starts_with("v10"));
  EXPECT_EQ(blob->find("秘密"), std::string::npos);
  EXPECT_EQ(mode_of(keys), fs::perms::owner_all);
  EXPECT_EQ(mode_of(dir.path() / "share"), fs::perms::owner_all);
  EXPECT_EQ(mode_of(keys / "user.key"), fs::perms::owner_read | fs::perms::owner_write);
  // The file is exactly the raw key, with no header or line end.
  EXPECT_EQ(fs::file_size(keys / "user.key"), platform::aes256_key_bytes);
  // One entry means that creating the key left no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(keys), fs::directory_iterator()), 1);

  EXPECT_EQ(unprotect_data(keys, *blob).value_or("failed"), "[\"a\",\"秘密\"]");
  // The key is made once: a second blob is sealed under the same key, with a fresh nonce.
  const auto again = protect_data(keys, "[\"a\",\"秘密\"]");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *blob);
  EXPECT_EQ(unprotect_data(keys, *again).value_or("failed"), "[\"a\",\"秘密\"]");
  // An empty text is valid input. "failed" stands for an error, so an empty result cannot be
  // mistaken for one.
  EXPECT_EQ(unprotect_data(keys, *protect_data(keys, "")).value_or("failed"), "");
}

TEST(ProtectedStorage, ForeignTamperedAndStrangeBlobsAreRefused) {
  TempDir dir;
  const fs::path mine = dir.path() / "mine";
  const fs::path other = dir.path() / "other";
  const std::string blob = *protect_data(mine, "[\"token\"]");
  // The other folder needs a key of its own; without one the next check would report a missing key
  // instead of a different one.
  ASSERT_TRUE(protect_data(other, "x"));

  EXPECT_EQ(unprotect_data(other, blob).error(), "数据由其他用户或其他设备的密钥加密");
  EXPECT_EQ(unprotect_data(dir.path() / "nobody", blob).error(), "当前用户没有安全存储密钥");
  EXPECT_FALSE(fs::exists(dir.path() / "nobody")) << "opening never makes a key";

  // One bit is flipped at places near both ends of the blob. The reason must be damage, not a
  // foreign key or an unknown format.
  for (std::size_t at : {blob.size() - 1, blob.size() - 20, std::size_t{14}, std::size_t{30}}) {
    std::string tampered = blob;
    tampered[at] = static_cast<char>(tampered[at] ^ 0x01);
    EXPECT_EQ(unprotect_data(mine, tampered).error(), "数据已被篡改或损坏") << at;
  }
  // An empty text, the legacy marker, a blob cut to 40 bytes and a marker in lower case are
  // refused for their form, although the right key is present.
  for (const std::string& strange : {std::string(), std::string("v10") + std::string(40, 'x'), blob.substr(0, 40),
                                    std::string(blob).replace(0, 4, "mkps")})
    EXPECT_EQ(unprotect_data(mine, strange).error(), "数据不是本机安全存储的格式");
}

TEST(ProtectedStorage, AKeyFolderOthersCouldReachIsRefused) {
  TempDir dir;
  const fs::path keys = dir.path() / "keys";
  const std::string blob = *protect_data(keys, "[]");

  // Access for the group alone is enough for a refusal, both when protecting and when opening.
  fs::permissions(keys, fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
  EXPECT_TRUE(protect_data(keys, "[]").error().starts_with("安全存储密钥目录的类型、所有者或权限不安全"));
  EXPECT_TRUE(unprotect_data(keys, blob).error().starts_with("安全存储密钥目录的类型、所有者或权限不安全"));
  // The folder is put right again so that the next refusal can come only from the key file.
  fs::permissions(keys, fs::perms::owner_all);

  fs::permissions(keys / "user.key", fs::perms::others_read, fs::perm_options::add);
  EXPECT_TRUE(unprotect_data(keys, blob).error().starts_with("安全存储密钥文件的类型、所有者、权限或长度无效"));
  fs::permissions(keys / "user.key", fs::perms::owner_read | fs::perms::owner_write);

  // A key folder that is a link could be swapped for another user's folder.
  const fs::path link = dir.path() / "link";
  // The link leads to a folder that passes every check, so the refusal is due to the link alone.
  fs::create_directory_symlink(keys, link);
  EXPECT_TRUE(unprotect_data(link, blob).error().starts_with("安全存储密钥目录的类型、所有者或权限不安全"));
  const fs::path key_link_dir = dir.path() / "key-link";
  fs::create_directory(key_link_dir, dir.path());
  // This folder is real and private, so it is accepted and the failure comes from the linked key
  // file inside it.
  fs::permissions(key_link_dir, fs::perms::owner_all);
  fs::create_symlink(keys / "user.key", key_link_dir / "user.key");
  EXPECT_TRUE(unprotect_data(key_link_dir, blob).error().starts_with("无法读取安全存储密钥"));

  // With the permissions restored the first blob opens again: the refusals changed neither key nor
  // folder.
  EXPECT_EQ(unprotect_data(keys, blob).value_or("failed"), "[]");
}

TEST(ProtectedStorage, KeyFolderFollowsTheDesktopDataFolder) {
  EnvGuard env;
  // The slash at the end must not show up in the resulting path.
  env.set("XDG_DATA_HOME", "/srv/data/");
  EXPECT_EQ(platform::user_key_dir().value(), fs::path("/srv/data/morvek-keys"));
  env.set("HOME", "/home/someone");
  // A relative value is ignored as if the variable were unset, and the folder below HOME is used.
  env.set("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(platform::user_key_dir().value(), fs::path("/home/someone/.local/share/morvek-keys"));
  env.unset("XDG_DATA_HOME");
  EXPECT_EQ(platform::user_key_dir().value(), fs::path("/home/someone/.local/share/morvek-keys"));
}

TEST(ProtectedStorage, AesGcmMatchesAKnownVector) {
  // The published GCM test case with a 256-bit key, a 96-bit nonce, 60 bytes of plain text
  // and 20 bytes of additional data.
  const auto bytes = [](std::string_view hex) {
    // Two hex digits make one byte, so "fe" becomes 254, stored as a char. The text must have an
    // even number of digits.
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
  };
  const std::string key = bytes("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const std::string nonce = bytes("cafebabefacedbaddecaf888");
  const std::string plain = bytes(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
  const std::string aad = bytes("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  // The sealed form is the 60 bytes of cipher text followed by the 16-byte tag on the second line.
  const std::string expected = bytes(
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
      "76fc6ece0f4e1768cddf8853bb2d551b");
  EXPECT_EQ(platform::aes256_gcm_seal(key, nonce, plain, aad).value(), expected);
  EXPECT_EQ(platform::aes256_gcm_open(key, nonce, expected, aad).value(), plain);
  // The additional data is authenticated though not encrypted, so leaving out its first byte makes
  // opening fail.
  EXPECT_FALSE(platform::aes256_gcm_open(key, nonce, expected, aad.substr(1)));
  // 15 bytes cannot even hold the tag. The last check uses a key of 31 bytes, which is refused
  // rather than filled up.
  EXPECT_FALSE(platform::aes256_gcm_open(key, nonce, expected.substr(0, 15)));
  EXPECT_FALSE(platform::aes256_gcm_seal(key.substr(1), nonce, plain));
}

}  // namespace
}  // namespace morvek
