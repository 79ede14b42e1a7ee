#pragma once
// The page's files, compressed into the executable at build time. Immutable: any thread may
// read it at once.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvek::shell {

struct PageEntry {
  std::string_view key;  // "/index.html": leading slash, forward slashes
  std::span<const std::uint8_t> compressed;
  std::size_t size = 0;  // decompressed bytes
};

struct DocumentHashes {
  std::string_view document;
  std::span<const std::string_view> hashes;
};

// Tables the generator emits. Lookup is a minimal perfect hash: the displacement of the
// key's bucket picks its slot, and one comparison confirms it.
struct PageStoreData {
  std::span<const PageEntry> entries;  // indexed by slot
  std::span<const std::uint32_t> displacements;
  std::span<const std::string_view> script_hashes;  // "'sha256-…'"
  std::span<const DocumentHashes> document_hashes;
};

class PageStore {
 public:
  explicit PageStore(const PageStoreData& data) : data_(data) {}

  void setup() const {}
  // The file's bytes, or nothing when the key is unknown or its value does not decompress.
  std::optional<std::string> get(std::string_view key) const;
  std::span<const PageEntry> entries() const { return data_.entries; }
  // The global script hashes and the document's own.
  std::vector<std::string> hashes_for(std::string_view document) const;

 private:
  const PageEntry* find(std::string_view key) const;
  const PageStoreData& data_;
};

// The store compiled into this executable.
const PageStore& embedded_page_store();

// Seeded 64-bit hash shared by the generator and the lookup.
constexpr std::uint64_t page_key_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9E3779B97F4A7C15ULL);
  for (const char c : key) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 31;
  return h;
}

// The MIME type the scheme handler answers for a key.
std::string_view mime_type_for(std::string_view key);

// The request path as a store key: query and fragment removed.
std::string page_key_for_path(std::string_view path);

// The document a custom plugin page is written into. It is served under the plugin page
// policy instead of the page's: a frame's document inherits nothing from ours then, and the
// plugin's inline scripts run while it still loads and fetches nothing. Its own `sandbox`
// keeps it from our origin even where it is shown without the frame's sandbox attribute.
inline constexpr std::string_view plugin_frame_document = "/plugins/plugin_frame.html";
inline constexpr std::string_view plugin_frame_policy =
    "default-src 'none'; img-src data:; media-src data:; font-src data:; style-src 'unsafe-inline'; "
    "script-src 'unsafe-inline'; form-action 'none'; base-uri 'none'; sandbox allow-scripts";

// The content security policy of one served document: the base policy with the document's
// script hashes added to `script-src`; the plugin frame's own policy for the plugin frame.
std::string policy_for_document(std::string_view base_policy, const PageStore& store,
                                std::string_view key);

}  // namespace morvek::shell
