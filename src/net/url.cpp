#include "net/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "util/text.h"

namespace morvek {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

struct CurlText {
  void operator()(char* text) const { curl_free(text); }
};

bool is_special_scheme_prefix(std::string_view text) {
  const std::string head = ascii_lower(text.substr(0, 6));
  return head.starts_with("http:") || head.starts_with("https:");
}

// The URL standard's pre-processing: leading and trailing C0 controls and spaces go, tabs
// and newlines anywhere go, and in http(s) URLs a backslash before the query is a slash.
std::string preprocess(std::string_view text) {
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  if (is_special_scheme_prefix(out)) {
    const std::size_t end = std::min(out.find('?'), out.find('#'));
    std::replace(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(end, out.size())),
                 '\\', '/');
  }
  return out;
}

bool is_single_dot(std::string_view segment) {
  const std::string lower = ascii_lower(segment);
  return lower == "." || lower == "%2e";
}

bool is_double_dot(std::string_view segment) {
  const std::string lower = ascii_lower(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// curl removes `.` and `..` but not their percent-encoded forms, which the URL standard
// treats alike; a server that decodes before resolving would otherwise see a path that
// climbs out of the prefix a policy checked.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t start = path.starts_with('/') ? 1 : 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, slash - start);
    const bool last = slash == path.size();
    if (is_double_dot(segment)) {
      if (!kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto segment : kept) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

std::optional<std::string> get_part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(handle, part, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
  const std::unique_ptr<char, CurlText> owned(raw);
  return std::string(owned.get());
}

Status set_part(CURLU* handle, CURLUPart part, const char* value) {
  const CURLUcode rc = curl_url_set(handle, part, value, CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  return {};
}

// One round of parsing and normalising; the result's text parses to itself.
Result<ParsedUrl> parse_once(const std::string& text) {
  UrlHandle handle(curl_url(), &curl_url_cleanup);
  if (!handle) return fail(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  MORVEK_CHECK(set_part(handle.get(), CURLUPART_URL, text.c_str()));

  ParsedUrl url;
  url.scheme = ascii_lower(get_part(handle.get(), CURLUPART_SCHEME).value_or(""));
  url.user = get_part(handle.get(), CURLUPART_USER).value_or("");
  url.password = get_part(handle.get(), CURLUPART_PASSWORD);
  // Empty credentials are no credentials, and are left out of the text.
  if (url.password && url.password->empty()) {
    url.password.reset();
    MORVEK_CHECK(set_part(handle.get(), CURLUPART_PASSWORD, nullptr));
  }
  if (url.user.empty() && !url.password) MORVEK_CHECK(set_part(handle.get(), CURLUPART_USER, nullptr));
  url.host = ascii_lower(get_part(handle.get(), CURLUPART_HOST).value_or(""));
  if (!url.host.empty()) MORVEK_CHECK(set_part(handle.get(), CURLUPART_HOST, url.host.c_str()));
  if (const auto port = get_part(handle.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT))
    url.port = static_cast<std::uint16_t>(std::stoul(*port));
  else
    MORVEK_CHECK(set_part(handle.get(), CURLUPART_PORT, nullptr));
  url.path = remove_dot_segments(get_part(handle.get(), CURLUPART_PATH).value_or("/"));
  MORVEK_CHECK(set_part(handle.get(), CURLUPART_PATH, url.path.c_str()));
  url.query = get_part(handle.get(), CURLUPART_QUERY);
  // curl forgets an empty fragment; any `#` starts one.
  url.fragment = get_part(handle.get(), CURLUPART_FRAGMENT);
  if (!url.fragment && text.find('#') != std::string::npos) url.fragment = "";
  MORVEK_CHECK(set_part(handle.get(), CURLUPART_FRAGMENT, nullptr));

  const auto normalised = get_part(handle.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!normalised) return fail(curl_url_strerror(CURLUE_MALFORMED_INPUT));
  url.text = *normalised;
  // An empty query is part of the address but curl leaves its `?` out of the text.
  if (url.query && url.query->empty()) url.text += '?';
  return url;
}

}  // namespace

Result<ParsedUrl> parse_url(std::string_view text) {
  const std::string prepared = preprocess(text);
  ParsedUrl url = MORVEK_TRY(parse_once(prepared));
  // The normalised text must mean the same address when the HTTP client parses it again.
  const ParsedUrl again = MORVEK_TRY(parse_once(url.text));
  if (again.text != url.text || again.host != url.host || again.path != url.path ||
      again.port != url.port || again.scheme != url.scheme)
    return fail(curl_url_strerror(CURLUE_MALFORMED_INPUT));
  return url;
}

}  // namespace morvek
