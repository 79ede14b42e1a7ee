#pragma once
// The current user's protected storage: data sealed with AES-256-GCM under a random key that
// belongs to the user and lives outside the application's data folder. A copy of the data
// folder carries no key, and another user cannot read the key, so neither can open the data.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace morvek::platform {

inline constexpr std::size_t aes256_key_bytes = 32;
inline constexpr std::size_t aes_gcm_nonce_bytes = 12;
inline constexpr std::size_t aes_gcm_tag_bytes = 16;

// Every protected blob begins with this marker. Texts that begin "v10" belong to the former
// build's format, so the marker must never be that.
inline constexpr std::string_view protected_blob_marker = "MKPS\x01";

// `$XDG_DATA_HOME/morvek-keys` when that variable holds an absolute path, else
// `~/.local/share/morvek-keys`.
Result<std::filesystem::path> user_key_dir();

// Seals `plain` under the key kept in `key_dir`, making the folder (0700) and the key (0600)
// on first use. The folder and the key must belong to the current user and be closed to
// everyone else; otherwise nothing is sealed.
Result<std::string> protect_data(const std::filesystem::path& key_dir, std::string_view plain);

// Opens a blob of protect_data. Never makes a key: without one nothing can be opened.
Result<std::string> unprotect_data(const std::filesystem::path& key_dir, std::string_view blob);

// The two above with the key folder of user_key_dir.
Result<std::string> protect_for_current_user(std::string_view plain);
Result<std::string> unprotect_for_current_user(std::string_view blob);

// AES-256-GCM with a 12-byte nonce; the 16-byte tag follows the cipher text.
Result<std::string> aes256_gcm_seal(std::string_view key, std::string_view nonce, std::string_view plain,
                                    std::string_view additional_data = {});

// Fails when the tag does not authenticate the cipher text and the additional data.
Result<std::string> aes256_gcm_open(std::string_view key, std::string_view nonce, std::string_view sealed,
                                    std::string_view additional_data = {});

// Bytes from the system's random source.
Result<std::string> random_bytes(std::size_t count);

}  // namespace morvek::platform
