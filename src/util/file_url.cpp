#include "util/file_url.h"

#include <curl/curl.h>

#include <memory>

#include "util/path_fold.h"
#include "util/text.h"

namespace morvek {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A URL begins with a scheme and a colon; anything else is a path.
bool has_url_scheme(std::string_view value) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(value[0])) return false;
  for (const char c : value.substr(1, colon - 1))
    if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
      return false;
  return true;
}

// A `%` not followed by two hex digits stays as written, as in the URL standard.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct CurlText {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::filesystem::path> file_url_to_path(std::string_view url) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::nullopt;
  const std::string text(url);
  // curl refuses a file URL with a host other than localhost.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  char* raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return std::nullopt;
  const std::unique_ptr<char, CurlText> scheme(raw);
  if (std::string_view(scheme.get()) != "file") return std::nullopt;
  if (curl_url_get(handle.get(), CURLUPART_PATH, &raw, 0) != CURLUE_OK) return std::nullopt;
  const std::unique_ptr<char, CurlText> path(raw);
  std::string decoded = percent_decode(path.get());
  // A NUL would cut the path short wherever it is handed to the system.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(std::move(decoded));
}

}  // namespace

std::optional<std::filesystem::path> file_path_into_path(std::string_view value) {
  if (!has_url_scheme(value)) return std::filesystem::path(value);
  return file_url_to_path(value);
}

std::optional<std::string> file_path_to_string(std::string_view value) {
  const auto path = file_path_into_path(value);
  if (!path) return std::nullopt;
  return path_text(*path);
}

}  // namespace morvek
