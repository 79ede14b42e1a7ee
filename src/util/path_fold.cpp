/*
 * Paths are folded purely as text: the text is split at slashes, the surviving names are kept on a
 * stack, and the result is joined again. Making a path absolute puts the current directory in
 * front and then uses the same folding.
 */
#include "util/path_fold.h"

#include <system_error>
#include <vector>

#include "util/text.h"

namespace morvek {

std::filesystem::path lexically_normalize_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  const bool rooted = !text.empty() && text.front() == '/';
  std::vector<std::string_view> names;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // /a/../../b removes a, ignores the second .. on the empty stack, and gives /b.
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  std::string folded = rooted ? "/" : "";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) folded += '/';
    folded += names[i];
  }
  return folded;
}

std::filesystem::path absolutize_path(const std::filesystem::path& path) {
  if (path.is_absolute()) return lexically_normalize_path(path);
  std::error_code error;
  std::filesystem::path base = std::filesystem::current_path(error);
  // With this base x becomes ./x and folds back to x, so the result stays relative.
  if (error) base = ".";
  return lexically_normalize_path(base / path);
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace morvek
