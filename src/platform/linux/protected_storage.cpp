/*
 * Encrypts text with AES-256-GCM under a key kept in a private folder of the current user, and
 * decrypts it again. Sealing creates the folder and the key when they are missing; opening creates
 * neither and fails without them. A blob carries an id of its key ahead of the nonce, ciphertext
 * and tag, which lets opening tell a blob of another key from a damaged one. The key is read from
 * disk when needed and not cached here, so processes that use the same folder share it through the
 * file alone.
 */
#include "platform/protected_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "platform/environment.h"
#include "util/path_fold.h"
#include "util/text.h"

namespace morvek::platform {
namespace {

constexpr std::string_view key_dir_name = "morvek-keys";
constexpr std::string_view key_file_name = "user.key";
constexpr std::size_t key_id_bytes = 8;
constexpr std::size_t blob_header_bytes = protected_blob_marker.size() + key_id_bytes;
// The size of a blob sealed from empty text: header, nonce and tag with no ciphertext between
// them. The fixed-offset cuts in unprotect_data rely on at least this much.
constexpr std::size_t min_blob_bytes = blob_header_bytes + aes_gcm_nonce_bytes + aes_gcm_tag_bytes;

constexpr std::string_view not_ours_text = "数据不是本机安全存储的格式";
constexpr std::string_view no_key_text = "当前用户没有安全存储密钥";
constexpr std::string_view foreign_text = "数据由其他用户或其他设备的密钥加密";
constexpr std::string_view tampered_text = "数据已被篡改或损坏";

struct Descriptor {
  int fd = -1;
  // Closes on the early error returns too; -1, from a failed open, is skipped.
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The allocation can fail, so users test ctx before the first cipher call; freeing a null context
// does nothing.
struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

int length_of(std::string_view text) { return static_cast<int>(text.size()); }

// Closed to everyone but the current user, who owns it.
bool private_to_user(const struct stat& info) {
  // The mask picks the group and other bits: 0600 leaves 0 and passes, 0640 leaves 0040 and fails.
  return info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
}

// Creates missing parents first by calling itself: with only ~/.local present, "share" is made,
// then the key folder in it. Anything already at the path counts as success, whatever its type or
// mode, so check_key_dir has to follow.
Status make_private_dir(const std::filesystem::path& dir) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    if (errno != ENOENT) return fail(system_error_text(errno));
    // Folders made on the way get the same closed mode, as the desktop's data folder should.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
      struct stat parent {};
      // stat follows links, so a parent reached through a link to a folder counts as present.
      if (::stat(dir.parent_path().c_str(), &parent) != 0) MORVEK_CHECK(make_private_dir(dir.parent_path()));
    }
    // EEXIST means another process made the folder after the lstat above, which is as good.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_error_text(errno));
  }
  return {};
}

// The key folder as it must be: a real folder, not a link, of the current user and closed to
// everyone else. A folder another user could write to could have its key swapped.
Status check_key_dir(const std::filesystem::path& dir) {
  struct stat info {};
  // lstat describes a link itself, so a link to a proper folder still fails the S_ISDIR test.
  if (::lstat(dir.c_str(), &info) != 0) return fail(system_error_text(errno));
  if (!S_ISDIR(info.st_mode) || !private_to_user(info))
    return fail(fmt::format("安全存储密钥目录的类型、所有者或权限不安全：{}", path_text(dir)));
  return {};
}

// Keeps "no key yet" apart from a failed read, so that protect_data makes a new key only when the
// file does not exist, not when it is unreadable or has wrong permissions.
enum class KeyState { found, missing };

struct LoadedKey {
  KeyState state = KeyState::missing;
  std::string key;
};

Result<LoadedKey> read_key(const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / key_file_name;
  // With O_NOFOLLOW a link in place of the key fails with ELOOP, not ENOENT, and so is an error
  // rather than a missing key.
  Descriptor descriptor{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (descriptor.fd < 0) {
    if (errno == ENOENT) return LoadedKey{};
    return fail(fmt::format("无法读取安全存储密钥 {}：{}", path_text(file), system_error_text(errno)));
  }
  struct stat info {};
  // Examines the opened descriptor, not the path, so the file checked is the one read even if the
  // name is replaced meanwhile.
  if (::fstat(descriptor.fd, &info) != 0) return fail(system_error_text(errno));
  if (!S_ISREG(info.st_mode) || !private_to_user(info) ||
      info.st_size != static_cast<off_t>(aes256_key_bytes))
    return fail(fmt::format("安全存储密钥文件的类型、所有者、权限或长度无效：{}", path_text(file)));
  std::string key(aes256_key_bytes, '\0');
  std::size_t done = 0;
  while (done < key.size()) {
    const ssize_t n = ::read(descriptor.fd, key.data() + done, key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error_text(errno));
    // The size was right at fstat, so an early end means the file shrank since.
    if (n == 0) return fail(fmt::format("安全存储密钥文件长度无效：{}", path_text(file)));
    done += static_cast<std::size_t>(n);
  }
  return LoadedKey{KeyState::found, std::move(key)};
}

// One write may take only part of the bytes; the view shrinks by what was taken until nothing is
// left.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A new key is written whole to a private temporary file and then linked under its name, so
// that no reader ever sees a part of it, and of two processes that make one at the same time
// the first link wins and the other uses that key.
Status create_key(const std::filesystem::path& dir) {
  const std::string key = MORVEK_TRY(random_bytes(aes256_key_bytes));
  const std::string tag = MORVEK_TRY(random_bytes(6));
  std::string suffix;
  for (const char c : tag) suffix += fmt::format("{:02x}", static_cast<unsigned char>(c));
  // Six random bytes give twelve hex digits, so process 4242 gets a name like
  // ".user.key.4242.0a1b2c3d4e5f.tmp" in the same folder, as a hard link cannot cross file
  // systems.
  const std::filesystem::path temporary =
      dir / fmt::format(".{}.{}.{}.tmp", key_file_name, ::getpid(), suffix);
  Status outcome;
  {
    // O_EXCL refuses a name that already exists, and mode 0600 is what read_key later demands of
    // the linked file.
    Descriptor descriptor{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (descriptor.fd < 0) return fail(system_error_text(errno));
    outcome = write_all(descriptor.fd, key);
    // The content must reach the disk before the name does, or a crash could leave a key file that
    // is empty or cut short.
    if (outcome && ::fsync(descriptor.fd) != 0) outcome = fail(system_error_text(errno));
  }
  // link, unlike rename, does not replace an existing file. EEXIST therefore counts as success:
  // the other key stays, and this one goes away with the temporary file.
  if (outcome && ::link(temporary.c_str(), (dir / key_file_name).c_str()) != 0 && errno != EEXIST)
    outcome = fail(system_error_text(errno));
  ::unlink(temporary.c_str());
  if (!outcome) return outcome;
  // Flushes the new directory entry. This is best effort: a failure here is not reported, since
  // the key is already in place.
  Descriptor folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd >= 0) ::fsync(folder.fd);
  return {};
}

Result<std::string> sha256_bytes(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    return fail("无法计算密钥标识");
  return std::string(reinterpret_cast<const char*>(digest), size);
}

// Names the key without revealing it, so that a blob sealed under another key is told apart
// from one that was changed.
Result<std::string> key_id_of(std::string_view key) {
  // The id is the first 8 bytes of SHA-256 over this line and the key. Changing the text changes
  // the ids, and existing blobs would then be refused as foreign.
  std::string input = "morvek protected storage key id\n";
  input += key;
  const std::string digest = MORVEK_TRY(sha256_bytes(input));
  return digest.substr(0, key_id_bytes);
}

// Serves both as the clear start of the blob and as the additional data of the cipher, which ties
// the ciphertext to it.
std::string header_for(std::string_view key_id) {
  std::string header(protected_blob_marker);
  header += key_id;
  return header;
}

}  // namespace

Result<std::filesystem::path> user_key_dir() {
  // An unset or relative XDG_DATA_HOME is passed over: "/data" gives /data/morvek-keys, while
  // "data" falls back to .local/share under the home folder.
  if (const auto data_home = env_var("XDG_DATA_HOME"); data_home && std::filesystem::path(*data_home).is_absolute())
    return lexically_normalize_path(std::filesystem::path(*data_home) / key_dir_name);
  const auto home = home_dir();
  if (!home || !home->is_absolute()) return fail("无法确定当前用户的数据目录");
  return lexically_normalize_path(*home / ".local" / "share" / key_dir_name);
}

Result<std::string> protect_data(const std::filesystem::path& key_dir, std::string_view plain) {
  MORVEK_CHECK(make_private_dir(key_dir));
  MORVEK_CHECK(check_key_dir(key_dir));
  LoadedKey loaded = MORVEK_TRY(read_key(key_dir));
  if (loaded.state == KeyState::missing) {
    MORVEK_CHECK(create_key(key_dir));
    // Reads the key back instead of using the one just made, because another process may have
    // linked its own first.
    loaded = MORVEK_TRY(read_key(key_dir));
    if (loaded.state == KeyState::missing) return fail(std::string(no_key_text));
  }
  const std::string header = header_for(MORVEK_TRY(key_id_of(loaded.key)));
  // Fresh for each call: GCM loses its protection when a nonce repeats under one key. Equal texts
  // thus give different blobs.
  const std::string nonce = MORVEK_TRY(random_bytes(aes_gcm_nonce_bytes));
  const std::string sealed = MORVEK_TRY(aes256_gcm_seal(loaded.key, nonce, plain, header));
  return header + nonce + sealed;
}

Result<std::string> unprotect_data(const std::filesystem::path& key_dir, std::string_view blob) {
  if (blob.size() < min_blob_bytes || !blob.starts_with(protected_blob_marker))
    return fail(std::string(not_ours_text));
  struct stat info {};
  // Tested ahead of check_key_dir so that an absent folder is reported as a missing key, not as a
  // bare system error.
  if (::lstat(key_dir.c_str(), &info) != 0) {
    if (errno == ENOENT) return fail(std::string(no_key_text));
    return fail(system_error_text(errno));
  }
  MORVEK_CHECK(check_key_dir(key_dir));
  const LoadedKey loaded = MORVEK_TRY(read_key(key_dir));
  if (loaded.state == KeyState::missing) return fail(std::string(no_key_text));
  const std::string header = header_for(MORVEK_TRY(key_id_of(loaded.key)));
  // Compared before decrypting, since a wrong key would otherwise look the same as damaged data.
  if (blob.substr(0, blob_header_bytes) != header) return fail(std::string(foreign_text));
  const std::string_view nonce = blob.substr(blob_header_bytes, aes_gcm_nonce_bytes);
  auto plain = aes256_gcm_open(loaded.key, nonce, blob.substr(blob_header_bytes + aes_gcm_nonce_bytes), header);
  if (!plain) return fail(std::string(tampered_text));
  return plain;
}

Result<std::string> protect_for_current_user(std::string_view plain) {
  return protect_data(MORVEK_TRY(user_key_dir()), plain);
}

Result<std::string> unprotect_for_current_user(std::string_view blob) {
  return unprotect_data(MORVEK_TRY(user_key_dir()), blob);
}

// Returns the ciphertext with the tag appended, the layout aes256_gcm_open expects.
Result<std::string> aes256_gcm_seal(std::string_view key, std::string_view nonce, std::string_view plain,
                                    std::string_view additional_data) {
  // OpenSSL takes the key as a bare pointer and reads its full length, so a short one would be
  // read past its end.
  if (key.size() != aes256_key_bytes || nonce.size() != aes_gcm_nonce_bytes) return fail("AES-GCM 密钥或随机数长度无效");
  CipherContext cipher;
  if (!cipher.ctx) return fail("无法创建加密上下文");
  int written = 0;
  std::string out(plain.size() + aes_gcm_tag_bytes, '\0');
  auto* data = reinterpret_cast<unsigned char*>(out.data());
  // The cipher is chosen first, then the nonce length, and only then are key and nonce loaded, as
  // the length must be known by that time.
  if (EVP_EncryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, length_of(nonce), nullptr) != 1 ||
      EVP_EncryptInit_ex(cipher.ctx, nullptr, nullptr, bytes_of(key), bytes_of(nonce)) != 1)
    return fail("无法初始化 AES-GCM 加密");
  // A null output marks the input as additional data, which has to go in before the text.
  if (!additional_data.empty() &&
      EVP_EncryptUpdate(cipher.ctx, nullptr, &written, bytes_of(additional_data), length_of(additional_data)) != 1)
    return fail("AES-GCM 加密失败");
  int total = 0;
  if (!plain.empty()) {
    if (EVP_EncryptUpdate(cipher.ctx, data, &written, bytes_of(plain), length_of(plain)) != 1)
      return fail("AES-GCM 加密失败");
    total = written;
  }
  if (EVP_EncryptFinal_ex(cipher.ctx, data + total, &written) != 1) return fail("AES-GCM 加密失败");
  total += written;
  // The tag exists only after the final step. For 5 bytes of text total is 5, so it lands right
  // behind them.
  if (EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(aes_gcm_tag_bytes), data + total) != 1)
    return fail("AES-GCM 加密失败");
  out.resize(static_cast<std::size_t>(total) + aes_gcm_tag_bytes);
  return out;
}

Result<std::string> aes256_gcm_open(std::string_view key, std::string_view nonce, std::string_view sealed,
                                    std::string_view additional_data) {
  if (key.size() != aes256_key_bytes || nonce.size() != aes_gcm_nonce_bytes) return fail("AES-GCM 密钥或随机数长度无效");
  if (sealed.size() < aes_gcm_tag_bytes) return fail("AES-GCM 数据过短");
  const std::string_view cipher_text = sealed.substr(0, sealed.size() - aes_gcm_tag_bytes);
  // A copy, because the control call below takes a pointer to non-const data.
  std::string tag(sealed.substr(cipher_text.size()));
  CipherContext cipher;
  if (!cipher.ctx) return fail("无法创建解密上下文");
  int written = 0;
  std::string out(cipher_text.size() + 16, '\0');
  auto* data = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_DecryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, length_of(nonce), nullptr) != 1 ||
      EVP_DecryptInit_ex(cipher.ctx, nullptr, nullptr, bytes_of(key), bytes_of(nonce)) != 1)
    return fail("无法初始化 AES-GCM 解密");
  if (!additional_data.empty() &&
      EVP_DecryptUpdate(cipher.ctx, nullptr, &written, bytes_of(additional_data), length_of(additional_data)) != 1)
    return fail("AES-GCM 解密失败");
  int total = 0;
  if (!cipher_text.empty()) {
    if (EVP_DecryptUpdate(cipher.ctx, data, &written, bytes_of(cipher_text), length_of(cipher_text)) != 1)
      return fail("AES-GCM 解密失败");
    total = written;
  }
  if (EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) != 1)
    return fail("AES-GCM 解密失败");
  // Compares the tag set above with the computed one. Until this succeeds the bytes in out are
  // unverified, so a failure returns none of them.
  if (EVP_DecryptFinal_ex(cipher.ctx, data + total, &written) <= 0) return fail("AES-GCM 认证失败");
  total += written;
  out.resize(static_cast<std::size_t>(total));
  return out;
}

Result<std::string> random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  // A count of zero gives an empty string without asking the generator.
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    return fail("系统随机数源不可用");
  return bytes;
}

}  // namespace morvek::platform
