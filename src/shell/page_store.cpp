/*
 * Looks up the page's files by key, decompresses them with Brotli on each request, and derives the
 * MIME type and content security policy that go with them. A request path first becomes a key
 * through `page_key_for_path`; that key then serves the lookup, the type and the policy. The store
 * reads only its constant tables and keeps no decompressed copy. An unknown key and damaged data
 * both come back as nothing.
 */
#include "shell/page_store.h"

#include <brotli/decode.h>

#include <array>

#include "util/text.h"

namespace morvek::shell {

const PageEntry* PageStore::find(std::string_view key) const {
  const std::size_t n = data_.entries.size();
  if (n == 0 || data_.displacements.size() != n) return nullptr;
  // Seed 0 picks the bucket, and the displacement found there is the seed that picks the slot. An
  // unknown key also lands on some slot, so the key comparison below is what rejects it.
  const std::uint32_t displacement = data_.displacements[page_key_hash(key, 0) % n];
  const PageEntry& entry = data_.entries[page_key_hash(key, displacement) % n];
  return entry.key == key ? &entry : nullptr;
}

std::optional<std::string> PageStore::get(std::string_view key) const {
  const PageEntry* entry = find(key);
  if (!entry) return std::nullopt;
  std::string out;
  out.reserve(entry->compressed.size());
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::size_t available_in = entry->compressed.size();
  const std::uint8_t* next_in = entry->compressed.data();
  std::array<std::uint8_t, 65536> buffer;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    // `available_out` is the room left over: 31072 left of 65536 means 34464 bytes are appended.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // All input was supplied up front, so a request for more means truncated data; the partial
  // output is dropped.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::vector<std::string> PageStore::hashes_for(std::string_view document) const {
  std::vector<std::string> hashes(data_.script_hashes.begin(), data_.script_hashes.end());
  for (const auto& entry : data_.document_hashes)
    if (entry.document == document) hashes.insert(hashes.end(), entry.hashes.begin(), entry.hashes.end());
  return hashes;
}

std::string_view mime_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},          {".js", "text/javascript"},
      {".mjs", "text/javascript"},     {".css", "text/css"},
      {".json", "application/json"},   {".map", "application/json"},
      {".png", "image/png"},           {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},         {".gif", "image/gif"},
      {".svg", "image/svg+xml"},       {".ico", "image/x-icon"},
      {".webp", "image/webp"},         {".woff", "font/woff"},
      {".woff2", "font/woff2"},        {".ttf", "font/ttf"},
      {".otf", "font/otf"},            {".eot", "application/vnd.ms-fontobject"},
      {".txt", "text/plain"},          {".md", "text/markdown"},
      {".ts", "text/plain"},           {".wasm", "application/wasm"},
      {".xml", "application/xml"},
  };
  const auto dot = key.rfind('.');
  const auto slash = key.rfind('/');
  // A dot inside a folder name is no extension: "/a.b/c" has its last dot before its last slash
  // and gets the fallback type.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view extension = key.substr(dot);
    for (const auto& [suffix, type] : types) {
      if (equals_ignoring_ascii_case(suffix, extension)) return type;
    }
  }
  return "application/octet-stream";
}

std::string page_key_for_path(std::string_view path) {
  const auto cut = path.find_first_of("?#");
  std::string key(path.substr(0, cut));
  // Checked after the cut, so "/?a=1" also becomes "/index.html".
  if (key.empty() || key == "/") key = "/index.html";
  return key;
}

std::string policy_for_document(std::string_view base_policy, const PageStore& store,
                                std::string_view key) {
  // Returns before any hash is added: a hash in `script-src` makes browsers ignore
  // 'unsafe-inline', which the plugin's scripts need.
  if (key == plugin_frame_document) return std::string(plugin_frame_policy);
  const auto hashes = store.hashes_for(key);
  std::string policy(base_policy);
  if (hashes.empty()) return policy;
  std::string extra;
  for (const auto& hash : hashes) extra += " " + hash;
  const std::string directive = "script-src";
  const auto at = policy.find(directive);
  // A new `script-src` replaces `default-src` for scripts, so 'self' has to be stated again.
  if (at == std::string::npos) return policy + "; " + directive + " 'self'" + extra;
  const auto end = policy.find(';', at);
  // The hashes go before the directive's semicolon, or at the end of the policy if it is the last
  // one.
  policy.insert(end == std::string::npos ? policy.size() : end, extra);
  return policy;
}

}  // namespace morvek::shell
