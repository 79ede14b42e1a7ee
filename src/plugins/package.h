#pragma once
// A plugin package: one signed JSON document holding the manifest, every file of the plugin
// as Base64, a SHA-256 integrity digest over both and the publisher's signature. The same
// verification serves a package about to be installed and an installed version gathered
// back into package form.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "security/plugin_signature.h"
#include "util/json_file.h"
#include "util/result.h"

namespace morvek {

inline constexpr std::size_t max_package_files = 2000;
inline constexpr std::uint64_t max_unpacked_bytes = 268'435'456;  // 256 MiB

// The bounds of one package; a test sets lower ones to reach them with small packages.
struct PackageLimits {
  std::size_t max_files = max_package_files;
  std::uint64_t max_unpacked_bytes = morvek::max_unpacked_bytes;  // in whole MiB: the refusal names it so
};
// The readers of package bytes (a local file, a download) hold at most this much.
inline constexpr std::uint64_t max_package_bytes = 134'217'728;  // 128 MiB

struct PackageFile {
  std::string path;        // POSIX relative path inside the plugin
  std::string_view bytes;  // decoded, held by the package's `contents`
};

struct VerifiedPackage {
  std::vector<PackageFile> files;  // ascending byte order of the paths
  // Every file's bytes one after the other: one buffer instead of one per file, since each
  // new page of memory costs a fault.
  std::shared_ptr<const std::string> contents;
  std::string integrity;           // lower-case hexadecimal SHA-256
  Json manifest;
  SignerInfo signer;
};

// The last "/" segment, ASCII lower-cased, is at least 4 bytes and ends in ".pyc" or ".pyo".
bool is_python_cache_file(std::string_view path);
// Any "/" segment equals "__pycache__", ASCII case ignored.
bool has_pycache_segment(std::string_view path);

// The rules of one file's path, checked in path order; `seen_lowered` holds the paths before
// it as the case-ignoring file system compares them.
Status check_package_file_path(const std::string& path, std::set<std::string>& seen_lowered);
// Every entry point the manifest names is one of the files (ascending by path).
Status check_package_entrypoints(const Json& manifest, const std::vector<PackageFile>& files);

// The SHA-256 of the canonical text of {files, formatVersion: 1, manifest}, the values as
// they stand in the package.
std::string package_integrity(const Json& manifest, const Json& files);

// formatVersion, manifest, files, integrity and signature: the members an installed version is
// rebuilt from.
bool is_core_package_member(std::string_view key);

// The package's other top-level members (allowed, and covered by its signature alone), as
// an object; empty when it has none or is no object.
Json package_extras(const Json& package);

// Reads no file and writes nothing; the first failure in a fixed order decides, so a
// tampered package is reported by its digest or signature even when it breaks a file rule.
Result<VerifiedPackage> verify_plugin_package(const Json& package, const Json& trust_store,
                                              const PackageLimits& limits = {});

}  // namespace morvek
