/*
 * Turns a parsed package document into its decoded files, manifest and signer, or the first
 * failure. The manifest's form, the digest over manifest and files, and the signature are checked
 * before any content is decoded. Then each path is checked and each content decoded in path order,
 * the bytes are joined into one buffer, and the entry points are looked up among the files. The
 * path, entry point and digest rules are functions of their own, so that another reader of
 * packages can apply the same ones.
 */
#include "plugins/package.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "platform/large_buffer.h"
#include "plugins/manifest.h"
#include "security/base64.h"
#include "security/canonical_json.h"
#include "security/path_rules.h"
#include "security/sha256.h"
#include "util/text.h"

namespace morvek {
namespace {

// Full Unicode lower-case mapping, as a file system that ignores case compares names.
std::string unicode_lowered(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale gives the same mapping on every system; a Turkish one would lower "I" to a
  // dotless letter, and the collision check would then depend on the user's settings.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// Without a "/" find gives npos, and substr then returns the whole path.
std::string_view first_segment(std::string_view path) { return path.substr(0, path.find('/')); }

bool is_integer_one(const Json& package, std::string_view key) {
  const auto found = package.find(key);
  return found != package.end() && found->is_number_integer() && found->get<std::int64_t>() == 1;
}

}  // namespace

bool is_python_cache_file(std::string_view path) {
  // Without a "/" rfind gives npos, which plus 1 wraps to 0, so the whole path is taken as the
  // last segment.
  const std::string last = ascii_lower(path.substr(path.rfind('/') + 1));
  return last.size() >= 4 && (last.ends_with(".pyc") || last.ends_with(".pyo"));
}

bool has_pycache_segment(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    // The min turns npos into the path's size, so the last segment is compared like the others
    // before the loop ends. For "a/__PyCache__/b" the first round compares "a" and the second,
    // from offset 2, matches.
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (ascii_lower(path.substr(start, slash - start)) == "__pycache__") return true;
    if (slash == path.size()) return false;
    start = slash + 1;
  }
}

// The caller passes one set for all files of a package; a new set for each file would find no
// collision.
Status check_package_file_path(const std::string& path, std::set<std::string>& seen_lowered) {
  MORVEK_CHECK(validate_relative_path(path, "插件文件"));
  if (is_python_cache_file(path) || has_pycache_segment(path))
    return fail("插件包不得包含 Python 缓存文件或目录：" + path);
  // "Main.py" and "main.py" both become "main.py", so the second insert fails. On a file system
  // that ignores case one would overwrite the other.
  if (!seen_lowered.insert(unicode_lowered(path)).second) return fail("插件文件路径在当前系统会发生冲突：" + path);
  const std::string top = ascii_lower(first_segment(path));
  // Only the first segment counts: "lib/plugin.json" is allowed, while "Plugin.JSON" is refused,
  // as the manifest travels in its own member.
  if (top == "plugin.json" || top.starts_with(".morvek-")) return fail("插件包不得写入管理文件：" + path);
  return {};
}

// Needs a manifest that passed validate_plugin_manifest, since at() throws on an absent member,
// and files sorted by path, since the binary search would miss entries otherwise. Paths are
// compared exactly, case included.
Status check_package_entrypoints(const Json& manifest, const std::vector<PackageFile>& files) {
  const auto is_file = [&](const std::string& entry) {
    return std::ranges::binary_search(files, entry, {}, &PackageFile::path);
  };
  const Json& entrypoints = manifest.at("entrypoints");
  for (const Json& provider : entrypoints.at("providers")) {
    if (provider.is_string() && !is_file(provider.get<std::string>()))
      return fail("Provider 入口不存在：" + provider.get<std::string>());
  }
  if (const auto ui = entrypoints.find("ui"); ui != entrypoints.end() && ui->is_string() &&
                                              !is_file(ui->get<std::string>()))
    return fail("自定义 UI 入口不存在：" + ui->get<std::string>());
  return {};
}

// The text goes straight into the hash instead of being built in memory first. The format version
// is written as a fixed 1, so callers must have refused other versions. The plain-text way of
// accepting a package hashes the same pieces by itself, so a change here has to be made there too.
std::string package_integrity(const Json& manifest, const Json& files) {
  // Members in canonical order: "files" < "formatVersion" < "manifest".
  Sha256 hash;
  CanonicalWriter writer(&hash);
  writer.raw("{\"files\":");
  writer.value(files);
  writer.raw(",\"formatVersion\":1,\"manifest\":");
  writer.value(manifest);
  writer.raw("}");
  writer.finish();
  return hash.hex_digest();
}

Result<VerifiedPackage> verify_plugin_package(const Json& package, const Json& trust_store,
                                              const PackageLimits& limits) {
  if (!package.is_object() || !is_integer_one(package, "formatVersion")) return fail("不支持的插件包格式");
  const auto manifest = package.find("manifest");
  if (manifest == package.end()) return fail("插件包缺少 manifest");
  // Comes early because check_package_entrypoints reads the entry points without testing that they
  // exist.
  MORVEK_CHECK(validate_plugin_manifest(*manifest));
  const auto files = package.find("files");
  if (files == package.end() || !files->is_object()) return fail("插件 files 必须是对象");

  const std::string integrity = package_integrity(*manifest, *files);
  const auto declared = package.find("integrity");
  // The object test must precede value(), which throws on other types. An absent member yields
  // null, which equals neither the name nor the digest, so it counts as a mismatch.
  const bool integrity_matches = declared != package.end() && declared->is_object() &&
                                 declared->value("algorithm", Json()) == "sha256" &&
                                 declared->value("value", Json()) == integrity;
  if (!integrity_matches) return fail("插件完整性校验失败");

  SignerInfo signer = MORVEK_TRY(verify_plugin_signature(package, trust_store));

  if (files->empty() || files->size() > limits.max_files) return fail("插件文件数量不合法");

  VerifiedPackage verified;
  verified.files.reserve(files->size());
  std::vector<std::string> decoded;
  std::set<std::string> seen_lowered;
  std::uint64_t total_bytes = 0;
  // The library's object is ordered by key bytes, the order the files are checked in.
  for (const auto& [path, content] : files->get_ref<const Json::object_t&>()) {
    MORVEK_CHECK(check_package_file_path(path, seen_lowered));
    std::optional<std::string> bytes;
    if (content.is_string()) bytes = decode_base64(content.get_ref<const std::string&>());
    if (!bytes) return fail("插件文件内容不是 Base64：" + path);
    // The sum is tested after each file, so decoding stops at the first one that passes the limit;
    // a total equal to the limit is accepted.
    total_bytes += bytes->size();
    if (total_bytes > limits.max_unpacked_bytes)
      return fail(fmt::format("插件解包后超过 {} MB 限制", limits.max_unpacked_bytes / 1'048'576));
    // The bytes stay empty until the common buffer is complete, since its size is known only after
    // the last file.
    verified.files.push_back({path, {}});
    decoded.push_back(std::move(*bytes));
  }
  auto contents = std::make_shared<std::string>();
  reserve_large(*contents, static_cast<std::size_t>(total_bytes));
  std::vector<std::size_t> sizes;
  for (std::string& bytes : decoded) {
    sizes.push_back(bytes.size());
    contents->append(bytes);
    // Swapping with an empty string frees the decoded copy at once, where clear() may keep its
    // memory, so the second copy shrinks as the buffer fills.
    std::string().swap(bytes);
  }
  // The views are made after the last append, as a reallocation would leave them dangling. The
  // step adds the size of the file just done and then advances i: sizes 3, 5 and 2 give offsets 0,
  // 3 and 8.
  for (std::size_t i = 0, offset = 0; i < verified.files.size(); offset += sizes[i++])
    verified.files[i].bytes = std::string_view(*contents).substr(offset, sizes[i]);
  // Moving the pointer leaves the string where it is, so the views stay valid. Copies of the
  // result share it.
  verified.contents = std::move(contents);

  MORVEK_CHECK(check_package_entrypoints(*manifest, verified.files));

  verified.integrity = integrity;
  verified.manifest = *manifest;
  verified.signer = std::move(signer);
  return verified;
}

// package_extras returns each key that fails this test, so a member that gets handling of its own
// has to be added here, or it would be reported as an extra too.
bool is_core_package_member(std::string_view key) {
  return key == "formatVersion" || key == "manifest" || key == "files" || key == "integrity" ||
         key == "signature";
}

Json package_extras(const Json& package) {
  Json extras = Json::object();
  // An array would otherwise be walked with its indexes as keys.
  if (!package.is_object()) return extras;
  for (const auto& [key, value] : package.items())
    if (!is_core_package_member(key)) extras[key] = value;
  return extras;
}

}  // namespace morvek
