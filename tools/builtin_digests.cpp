// Writes the build's table of built-in plugin files: one row (plugin id, relative path,
// SHA-256) for every file of every plugin folder, grouped by plugin in ascending id order
// and walked component by component. Anything the start-up check would refuse (links,
// Python caches, empty folders, names that are not UTF-8) fails the build instead of
// shipping a plugin that can never be used.
//
// usage: morvek-builtin-digests <plugins folder> <function name> <output .cpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Row {
  std::string plugin_id;
  std::vector<std::string> components;
  std::string sha256;
};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "morvek-builtin-digests: " << message << "\n";
  std::exit(1);
}

std::string sha256_of_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) die("cannot read " + path.string());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 0x0F];
  }
  return hex;
}

bool is_valid_utf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    unsigned int code = 0;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { extra = 1; code = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; code = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; code = c & 0x07; }
    else return false;
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const unsigned int least[] = {0, 0x80, 0x800, 0x10000};
    if (code < least[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

// Walks one folder; `components` is the relative path of `folder` inside its plugin.
void walk(const std::string& plugin_id, const fs::path& folder, std::vector<std::string> components,
          std::vector<Row>& rows) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  if (entries.empty() && !components.empty()) die("empty folder " + folder.string());
  for (const auto& entry : entries) {
    const std::string name = entry.filename().native();
    if (!is_valid_utf8(name)) die("name is not UTF-8: " + entry.string());
    const fs::file_status status = fs::symlink_status(entry);
    if (fs::is_symlink(status)) die("link in a built-in plugin: " + entry.string());
    const std::string lower = lowered(name);
    if (lower == "__pycache__" || (lower.size() >= 4 && (lower.ends_with(".pyc") || lower.ends_with(".pyo"))))
      die("Python cache in a built-in plugin: " + entry.string());
    std::vector<std::string> path = components;
    path.push_back(name);
    if (fs::is_directory(status)) {
      walk(plugin_id, entry, path, rows);
    } else if (fs::is_regular_file(status)) {
      rows.push_back({plugin_id, path, sha256_of_file(entry)});
    } else {
      die("not a regular file: " + entry.string());
    }
  }
}

// A C++ string literal holding exactly these bytes.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F || c == '?') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: morvek-builtin-digests <plugins folder> <function name> <output .cpp>");
  const fs::path root = argv[1];
  const std::string function = argv[2];
  const fs::path output = argv[3];

  std::vector<Row> rows;
  if (fs::exists(fs::symlink_status(root))) {
    if (!fs::is_directory(fs::symlink_status(root))) die("not a folder: " + root.string());
    std::vector<fs::path> plugins;
    for (const auto& entry : fs::directory_iterator(root)) {
      if (!fs::is_directory(fs::symlink_status(entry.path())))
        die("only plugin folders belong in " + root.string() + ": " + entry.path().string());
      plugins.push_back(entry.path());
    }
    std::sort(plugins.begin(), plugins.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    for (const auto& plugin : plugins) walk(plugin.filename().native(), plugin, {}, rows);
  }

  std::ostringstream text;
  text << "// Generated by morvek-builtin-digests; do not edit.\n"
       << "#include <array>\n\n#include \"plugins/builtin_digests.h\"\n\nnamespace morvek {\nnamespace {\n\n"
       << "constexpr std::array<BuiltinFileDigest, " << rows.size() << "> rows{{\n";
  for (const auto& row : rows) {
    std::string path;
    for (const auto& component : row.components) path += (path.empty() ? "" : "/") + component;
    text << "    {" << literal(row.plugin_id) << ", " << literal(path) << ", " << literal(row.sha256) << "},\n";
  }
  text << "}};\n\n}  // namespace\n\nBuiltinDigestTable " << function << "() { return rows; }\n\n}  // namespace morvek\n";

  fs::create_directories(output.parent_path());
  const fs::path temporary = output.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text.str();
    if (!out) die("cannot write " + temporary.string());
  }
  fs::rename(temporary, output);
  return 0;
}
