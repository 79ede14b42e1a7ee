/*
 * Turns a path's last extension into a MIME type by searching a constant table from the top. The
 * string_view overload does the work and the filesystem overload forwards to it.
 * fetch_remote_image uses the answer to type its data URL, so the type depends on the name alone
 * and no content is inspected. Whatever the table does not know becomes application/octet-stream,
 * so a caller always gets a usable type and has no error to handle. The returned views point at
 * string literals and stay valid after the path is gone.
 */
#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "documents/data_url.h"
#include "util/text.h"

namespace morvek {
namespace {

// The common extension-to-type table of web servers, first type of each extension. The reader
// only displays pictures; the rest is there so that what a document links to is named the way
// a browser would name it.
constexpr std::pair<std::string_view, std::string_view> mime_table[] = {
    // Pictures.
    {"apng", "image/apng"}, {"avif", "image/avif"}, {"bmp", "image/bmp"}, {"dib", "image/bmp"},
    {"gif", "image/gif"}, {"heic", "image/heic"}, {"heif", "image/heif"}, {"ico", "image/x-icon"},
    {"cur", "image/x-icon"}, {"jfif", "image/jpeg"}, {"jpe", "image/jpeg"}, {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"}, {"pjpeg", "image/jpeg"}, {"pjp", "image/jpeg"}, {"jxl", "image/jxl"},
    {"jp2", "image/jp2"}, {"png", "image/png"}, {"svg", "image/svg+xml"},
    {"svgz", "image/svg+xml"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"},
    {"webp", "image/webp"}, {"psd", "image/vnd.adobe.photoshop"}, {"xbm", "image/x-xbitmap"},
    {"xpm", "image/x-xpixmap"}, {"pbm", "image/x-portable-bitmap"},
    {"pgm", "image/x-portable-graymap"}, {"ppm", "image/x-portable-pixmap"},
    {"pnm", "image/x-portable-anymap"}, {"tga", "image/x-tga"}, {"emf", "image/emf"},
    {"wmf", "image/wmf"}, {"djvu", "image/vnd.djvu"}, {"icns", "image/x-icns"},
    // Text and documents.
    {"md", "text/markdown"}, {"markdown", "text/markdown"}, {"mdown", "text/markdown"},
    {"mkdn", "text/markdown"}, {"txt", "text/plain"}, {"text", "text/plain"},
    {"log", "text/plain"}, {"conf", "text/plain"}, {"ini", "text/plain"}, {"csv", "text/csv"},
    {"tsv", "text/tab-separated-values"}, {"htm", "text/html"}, {"html", "text/html"},
    {"xhtml", "application/xhtml+xml"}, {"css", "text/css"}, {"js", "text/javascript"},
    {"mjs", "text/javascript"}, {"json", "application/json"}, {"xml", "text/xml"},
    {"yaml", "text/yaml"}, {"yml", "text/yaml"}, {"rtf", "application/rtf"},
    {"ics", "text/calendar"}, {"vcf", "text/vcard"}, {"pdf", "application/pdf"},
    {"epub", "application/epub+zip"}, {"doc", "application/msword"},
    {"dot", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"tex", "application/x-tex"}, {"ps", "application/postscript"},
    {"eps", "application/postscript"},
    // Archives and binaries.
    {"zip", "application/zip"}, {"gz", "application/gzip"}, {"tgz", "application/gzip"},
    {"bz2", "application/x-bzip2"}, {"xz", "application/x-xz"}, {"7z", "application/x-7z-compressed"},
    {"rar", "application/vnd.rar"}, {"tar", "application/x-tar"}, {"zst", "application/zstd"},
    {"jar", "application/java-archive"}, {"wasm", "application/wasm"},
    {"exe", "application/x-msdownload"}, {"dll", "application/x-msdownload"},
    {"msi", "application/x-msdownload"}, {"deb", "application/vnd.debian.binary-package"},
    {"rpm", "application/x-rpm"}, {"iso", "application/x-iso9660-image"},
    {"bin", "application/octet-stream"},
    // Audio and video.
    {"aac", "audio/aac"}, {"flac", "audio/flac"}, {"m4a", "audio/mp4"}, {"mid", "audio/midi"},
    {"midi", "audio/midi"}, {"mp3", "audio/mpeg"}, {"oga", "audio/ogg"}, {"ogg", "audio/ogg"},
    {"opus", "audio/ogg"}, {"wav", "audio/wav"}, {"weba", "audio/webm"}, {"avi", "video/x-msvideo"},
    {"m4v", "video/mp4"}, {"mkv", "video/x-matroska"}, {"mov", "video/quicktime"},
    {"mp4", "video/mp4"}, {"mpeg", "video/mpeg"}, {"mpg", "video/mpeg"}, {"ogv", "video/ogg"},
    {"webm", "video/webm"}, {"wmv", "video/x-ms-wmv"}, {"flv", "video/x-flv"},
    {"3gp", "video/3gpp"},
    // Fonts.
    {"otf", "font/otf"}, {"ttf", "font/ttf"}, {"woff", "font/woff"}, {"woff2", "font/woff2"},
};

// The answer for a missing, empty, malformed or unknown extension. The table's "bin" row has the
// same text, so a caller cannot tell a known binary from an unknown name.
constexpr std::string_view octet_stream = "application/octet-stream";

}  // namespace

// For "docs/Photo.PNG" the name is "Photo.PNG", the extension "PNG", the lowered key "png" and the
// answer "image/png"; "a.tar.gz" is judged by "gz". The text has to be a bare path: a query left
// on the end would become part of the extension and miss the table.
std::string_view mime_type_for_path(std::string_view path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is the name. A
  // path ending in a slash gives an empty name, which has no dot and takes the fallback.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  // Searched in the name and not in the path, so a dot in a folder does not count:
  // "notes.v2/readme" has no extension.
  const std::size_t dot = name.rfind('.');
  // A leading dot begins a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return octet_stream;
  // The dot lies inside the name, so dot + 1 is at most its size and substr cannot throw; "file."
  // gives an empty extension.
  const std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || !is_valid_utf8(extension)) return octet_stream;
  // The table's keys are lower case and compared exactly, so a row added with a capital letter
  // would never be found.
  const std::string lower = ascii_lower(extension);
  // The first matching row wins and the rows need no sorting; a second row for the same extension
  // would have no effect.
  const auto found = std::find_if(std::begin(mime_table), std::end(mime_table),
                                  [&](const auto& row) { return row.first == lower; });
  return found == std::end(mime_table) ? octet_stream : found->second;
}

// The explicit string_view selects the overload above; a plain std::string converts to a view and
// to a path equally well, which would make the call ambiguous. It also relies on native() being
// narrow text, as on POSIX systems.
std::string_view mime_type_for_path(const std::filesystem::path& path) {
  return mime_type_for_path(std::string_view(path.native()));
}

}  // namespace morvek
