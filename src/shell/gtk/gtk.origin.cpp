#include "shell/gtk/gtk.origin.h"

#include "shell/page_store.h"
#include "util/text.h"

namespace morvek::shell {
namespace {

std::optional<std::string> percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decoded;
}

// The path, query and fragment after our origin, or nothing for any other address. The
// origin must end exactly where a path begins: "morvek://localhost.example/" and
// "morvek://localhost:8080/" are other origins.
std::optional<std::string_view> after_origin(std::string_view uri) {
  if (!uri.starts_with(page_origin)) return std::nullopt;
  std::string_view rest = uri.substr(page_origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
    return std::nullopt;
  return rest;
}

}  // namespace

std::string page_url(std::string_view document) {
  std::string url(page_origin);
  url += '/';
  url += document.starts_with('/') ? document.substr(1) : document;
  return url;
}

bool is_own_page_uri(std::string_view uri) { return after_origin(uri).has_value(); }

bool is_plugin_frame_uri(std::string_view uri) {
  const auto key = page_key_for_uri(uri);
  return key && *key == plugin_frame_document;
}

bool is_invoking_page_uri(std::string_view uri) {
  return is_own_page_uri(uri) && !is_plugin_frame_uri(uri);
}

bool is_navigable_uri(std::string_view uri) {
  return is_own_page_uri(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

std::optional<std::string> page_key_for_uri(std::string_view uri) {
  const auto rest = after_origin(uri);
  if (!rest) return std::nullopt;
  const std::string raw_path = page_key_for_path(*rest);
  return percent_decode(raw_path);
}

}  // namespace morvek::shell
