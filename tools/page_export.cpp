// Writes the page exactly as the page store serves it: every entry decompressed into a
// folder, with the answer headers of each key in `.headers.json`. Browser tests serve this
// folder so that the page runs under the same policy as in the application.
//
// usage: morvek-page-export <output folder>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "app_state/app_config.h"
#include "shell/page_store.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: morvek-page-export <output folder>\n";
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path out = argv[1];
  const auto& store = morvek::shell::embedded_page_store();
  const auto config = morvek::default_app_config();
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& entry : store.entries()) {
    const auto bytes = store.get(entry.key);
    if (!bytes) {
      std::cerr << "entry does not decompress: " << entry.key << "\n";
      return 1;
    }
    const fs::path target = out / fs::path(std::string(entry.key.substr(1)));
    fs::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary).write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    nlohmann::json answer = {{"contentType", morvek::shell::mime_type_for(entry.key)}};
    if (entry.key.ends_with(".html"))
      answer["contentSecurityPolicy"] =
          morvek::shell::policy_for_document(config.content_security_policy, store, entry.key);
    headers[std::string(entry.key)] = answer;
  }
  std::ofstream(out / ".headers.json") << headers.dump(2);
  return 0;
}
