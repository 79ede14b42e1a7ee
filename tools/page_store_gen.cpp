// Build-time generator of the page store: walks the page folder, compresses every file with
// Brotli, computes the script hashes of the content security policy and a minimal perfect
// hash over the keys, and writes the blob and the C++ tables that describe it.
//
// usage: morvek-page-store-gen <page folder> <output folder>
#include <brotli/encode.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/page_store.h"

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  std::string bytes;
  std::string compressed;
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  // Quality 10 is within a few percent of 11 at a fraction of its time on 24 MB of page.
  if (!BrotliEncoderCompress(10, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli failed");
  out.resize(size);
  return out;
}

std::string base64(const unsigned char* data, std::size_t size) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t chunk = (std::uint32_t{data[i]} << 16) |
                                (i + 1 < size ? std::uint32_t{data[i + 1]} << 8 : 0) |
                                (i + 2 < size ? std::uint32_t{data[i + 2]} : 0);
    out += alphabet[(chunk >> 18) & 63];
    out += alphabet[(chunk >> 12) & 63];
    out += i + 1 < size ? alphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < size ? alphabet[chunk & 63] : '=';
  }
  return out;
}

std::string script_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return "'sha256-" + base64(digest, sizeof digest) + "'";
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Inline scripts of an HTML document: `<script>` elements without a `src` attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  std::size_t at = 0;
  while ((at = lower.find("<script", at)) != std::string::npos) {
    const std::size_t tag_end = lower.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::size_t close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    const std::string tag = lower.substr(at, tag_end - at);
    if (tag.find(" src") == std::string::npos)
      scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    at = close;
  }
  return scripts;
}

std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  return out + "\"";
}

// Hash and displace: each bucket gets the smallest displacement that sends all its keys to
// free slots, largest buckets first.
std::vector<std::uint32_t> perfect_hash(const std::vector<File>& files, std::vector<int>& slot_of) {
  const std::size_t n = files.size();
  std::vector<std::uint32_t> displacements(n, 0);
  slot_of.assign(n, -1);
  if (n == 0) return displacements;
  std::vector<std::vector<int>> buckets(n);
  for (std::size_t i = 0; i < n; ++i)
    buckets[morvek::shell::page_key_hash(files[i].key, 0) % n].push_back(static_cast<int>(i));
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });
  std::vector<bool> taken(n, false);
  for (const std::size_t b : order) {
    if (buckets[b].empty()) break;
    for (std::uint32_t d = 1;; ++d) {
      std::vector<std::size_t> slots;
      bool fits = true;
      for (const int f : buckets[b]) {
        const std::size_t slot = morvek::shell::page_key_hash(files[f].key, d) % n;
        if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
          fits = false;
          break;
        }
        slots.push_back(slot);
      }
      if (!fits) continue;
      displacements[b] = d;
      for (std::size_t k = 0; k < slots.size(); ++k) {
        taken[slots[k]] = true;
        slot_of[buckets[b][k]] = static_cast<int>(slots[k]);
      }
      break;
    }
  }
  return displacements;
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 3) {
    std::cerr << "usage: morvek-page-store-gen <page folder> <output folder>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path out = argv[2];

  std::vector<File> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file(/* symlinks are served as what they name */)) continue;
    File file;
    file.key = "/" + fs::relative(entry.path(), root).generic_string();
    file.bytes = read_all(entry.path());
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  const unsigned workers = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w)
    threads.emplace_back([&, w] {
      for (std::size_t i = w; i < files.size(); i += workers) files[i].compressed = brotli(files[i].bytes);
    });
  for (auto& thread : threads) thread.join();

  std::vector<int> slot_of;
  const auto displacements = perfect_hash(files, slot_of);

  std::ofstream blob(out / "page_store_blob.bin", std::ios::binary);
  std::vector<std::size_t> offsets(files.size());
  std::size_t offset = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    offsets[i] = offset;
    blob.write(files[i].compressed.data(), static_cast<std::streamsize>(files[i].compressed.size()));
    offset += files[i].compressed.size();
  }
  blob.close();

  std::ostringstream cpp;
  cpp << "// Generated by morvek-page-store-gen. Do not edit.\n"
         "#include \"shell/page_store.h\"\n\n"
         "extern \"C\" const std::uint8_t morvek_page_blob[];\n\n"
         "namespace morvek::shell {\nnamespace {\n\n";
  std::vector<int> file_at_slot(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) file_at_slot[slot_of[i]] = static_cast<int>(i);
  cpp << "const PageEntry entries[] = {\n";
  for (const int i : file_at_slot)
    cpp << "    {" << cpp_string(files[i].key) << ", {morvek_page_blob + " << offsets[i] << ", "
        << files[i].compressed.size() << "}, " << files[i].bytes.size() << "},\n";
  if (files.empty()) cpp << "    {},\n";
  cpp << "};\n\nconst std::uint32_t displacements[] = {";
  for (const auto d : displacements) cpp << d << ",";
  if (displacements.empty()) cpp << "0";
  cpp << "};\n\nconst std::string_view script_hashes[] = {\n";
  std::size_t script_count = 0;
  for (const auto& file : files)
    if (ends_with(file.key, ".js")) cpp << "    " << cpp_string(script_hash(file.bytes)) << ",\n", ++script_count;
  if (script_count == 0) cpp << "    \"\",\n";
  cpp << "};\n\n";
  std::vector<std::pair<std::string, std::vector<std::string>>> documents;
  for (const auto& file : files) {
    if (!ends_with(file.key, ".html")) continue;
    std::vector<std::string> hashes;
    for (const auto& script : inline_scripts(file.bytes)) hashes.push_back(script_hash(script));
    documents.emplace_back(file.key, std::move(hashes));
  }
  for (std::size_t d = 0; d < documents.size(); ++d) {
    cpp << "const std::string_view document_hashes_" << d << "[] = {";
    for (const auto& hash : documents[d].second) cpp << cpp_string(hash) << ",";
    cpp << "\"\"};\n";
  }
  cpp << "\nconst DocumentHashes documents[] = {\n";
  for (std::size_t d = 0; d < documents.size(); ++d)
    cpp << "    {" << cpp_string(documents[d].first) << ", {document_hashes_" << d << ", "
        << documents[d].second.size() << "}},\n";
  if (documents.empty()) cpp << "    {},\n";
  cpp << "};\n\n}  // namespace\n\n"
         "const PageStore& embedded_page_store() {\n"
         "  static const PageStoreData data{\n"
         "      {entries, " << files.size() << "},\n"
         "      {displacements, " << displacements.size() << "},\n"
         "      {script_hashes, " << script_count << "},\n"
         "      {documents, " << documents.size() << "}};\n"
         "  static const PageStore store(data);\n"
         "  return store;\n"
         "}\n\n}  // namespace morvek::shell\n";

  // Rewrite the tables only when they change, so an unchanged page does not recompile them.
  const fs::path data_path = out / "page_store_data.cpp";
  const std::string text = cpp.str();
  if (!fs::exists(data_path) || read_all(data_path) != text) std::ofstream(data_path, std::ios::binary) << text;
  else fs::last_write_time(data_path, fs::file_time_type::clock::now());
  return 0;
} catch (const std::exception& error) {
  std::cerr << "morvek-page-store-gen: " << error.what() << "\n";
  return 1;
}
