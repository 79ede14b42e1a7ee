#pragma once
#include <string>

namespace morvek {

// Where the project lives on its code-hosting service; every fetch policy that names "the
// repository" checks against these addresses.
struct RepositoryConfig {
  std::string owner;
  std::string name;
  std::string web_url;        // https://github.com/<owner>/<name>
  std::string raw_base_url;   // https://raw.githubusercontent.com/<owner>/<name>/
  std::string api_base_url;   // https://api.github.com/repos/<owner>/<name>
  // The one commit whose guide images the program trusts without further checks.
  std::string guide_image_commit;
};

}  // namespace morvek
