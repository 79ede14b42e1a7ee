/*
 * Turns a task's argument list into protected text and back. Protecting goes from the list to
 * compact JSON, to a blob sealed by the platform, to Base64; restoring undoes these steps in
 * reverse and chooses how to open the decoded bytes by how they begin. Bytes with the legacy
 * marker need a key, itself unwrapped from a JSON settings file, and are opened with AES-GCM;
 * other bytes go straight to the platform call. Both ways end in the same JSON parse and array
 * test.
 */
#include "tasks/protected_args.h"

#include "platform/protected_storage.h"
#include "security/base64.h"
#include "security/checked_file.h"
#include "util/unicode_space.h"

namespace morvek {
namespace {

constexpr std::string_view protect_failure = "当前系统无法使用安全存储，任务参数不会写入历史记录：";
constexpr std::string_view restore_failure = "任务参数解密失败：";
constexpr std::string_view local_state_name = "Local State";
constexpr std::string_view legacy_key_marker = "DPAPI";
// The shortest legacy payload has an empty ciphertext: marker, nonce and tag only.
constexpr std::size_t legacy_min_bytes =
    legacy_payload_marker.size() + platform::aes_gcm_nonce_bytes + platform::aes_gcm_tag_bytes;

std::unexpected<std::string> restore_failed(std::string_view reason) {
  return fail(std::string(restore_failure) + std::string(reason));
}

// The former build's AES-256 key: Base64 in `os_crypt.encrypted_key` of `Local State`,
// "DPAPI" followed by the key protected for the user. Read afresh on every restore.
Result<std::string> legacy_key(const std::filesystem::path& user_data_dir) {
  auto text = read_checked_file(user_data_dir, user_data_dir / local_state_name, "Electron 安全存储配置");
  if (!text) return fail("无法读取 Electron 安全存储配置");
  auto document = parse_json_text(*text);
  if (!document) return fail("Electron 安全存储配置格式无效");
  // Points into `document`, so the parsed document must stay alive and unchanged until the key
  // text is decoded.
  const Json* encrypted = nullptr;
  if (document->is_object()) {
    const auto os_crypt = document->find("os_crypt");
    if (os_crypt != document->end() && os_crypt->is_object()) {
      const auto key = os_crypt->find("encrypted_key");
      if (key != os_crypt->end() && key->is_string()) encrypted = &*key;
    }
  }
  if (!encrypted) return fail("Electron 安全存储配置缺少密钥");
  const auto decoded = decode_base64(encrypted->get_ref<const std::string&>());
  if (!decoded || !decoded->starts_with(legacy_key_marker)) return fail("Electron 安全存储密钥格式无效");
  auto key = dpapi_unprotect(std::string_view(*decoded).substr(legacy_key_marker.size()));
  if (!key) return fail("无法解锁 Electron 安全存储密钥");
  if (key->size() != platform::aes256_key_bytes) return fail("Electron 安全存储密钥长度无效");
  return std::move(*key);
}

// The layout is the marker, the nonce, then ciphertext and tag together. The length test comes
// first because `substr` throws when its start lies past the end, and it also spares a short
// payload the reading of the key file.
Result<std::string> open_legacy_payload(std::string_view bytes, const std::filesystem::path& user_data_dir) {
  if (bytes.size() < legacy_min_bytes) return fail("Electron 安全存储数据格式无效");
  const std::string key = MORVEK_TRY(legacy_key(user_data_dir));
  const std::string_view nonce = bytes.substr(legacy_payload_marker.size(), platform::aes_gcm_nonce_bytes);
  auto plain = platform::aes256_gcm_open(key, nonce,
                                         bytes.substr(legacy_payload_marker.size() + platform::aes_gcm_nonce_bytes));
  if (!plain) return fail("Electron 安全存储数据解密失败");
  return plain;
}

}  // namespace

Result<std::string> dpapi_unprotect(std::string_view blob) {
  auto plain = platform::unprotect_for_current_user(blob);
  if (!plain) return fail("DPAPI 解密失败：" + plain.error());
  return plain;
}

Result<std::string> protect_task_args(const std::vector<std::string>& args) {
  // Texts from the page are valid UTF-8; one that is not is written with U+FFFD rather than
  // refused, as it would be shown.
  const std::string plain = Json(args).dump(-1, ' ', false, Json::error_handler_t::replace);
  auto blob = platform::protect_for_current_user(plain);
  if (!blob) {
    std::string message(protect_failure);
    message += "DPAPI 加密失败：";
    message += blob.error();
    return fail(std::move(message));
  }
  return encode_base64(*blob);
}

Result<Json> restore_task_args(std::string_view payload, const std::filesystem::path& user_data_dir) {
  const std::string_view trimmed = trim_unicode_space(payload);
  if (trimmed.empty()) return Json::array();
  const auto bytes = decode_base64(trimmed);
  if (!bytes) return restore_failed("任务参数不是有效 Base64");

  Result<std::string> plain = bytes->starts_with(legacy_payload_marker) ? open_legacy_payload(*bytes, user_data_dir)
                                                                        : dpapi_unprotect(*bytes);
  // Reasons nest: a failed platform call gives "任务参数解密失败：DPAPI 解密失败：" followed by the platform's
  // own text.
  if (!plain) return restore_failed(plain.error());
  auto value = parse_json_text(*plain);
  if (!value) return restore_failed(value.error());
  // Only the outer array is tested; elements that are not texts pass through unchanged.
  if (!value->is_array()) return restore_failed("任务参数不是 JSON 数组");
  return value;
}

}  // namespace morvek
