#pragma once
// Images reach the page as data URLs, never as file paths or remote addresses, so the page
// cannot be pointed at anything on the machine or the network by the documents it shows.
#include <filesystem>
#include <string>
#include <string_view>

namespace morvek {

// The MIME type of a file name or URL path by its extension (after the last dot of the final
// name, ASCII case ignored); "application/octet-stream" when there is none, it is not UTF-8,
// or the table does not know it.
std::string_view mime_type_for_path(std::string_view path);
std::string_view mime_type_for_path(const std::filesystem::path& path);

// Standard Base64 with "+", "/" and "=" padding.
std::string base64_encode(std::string_view bytes);

// "data:" + type + ";base64," + the bytes in Base64.
std::string make_data_url(std::string_view mime_type, std::string_view bytes);

}  // namespace morvek
