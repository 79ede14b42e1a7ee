#pragma once
// Starts tests/fixtures/providers/guide_image_server.py in a fresh folder: an HTTPS server
// with a throw-away authority whose certificate names the repository's real hosts, reached
// through connect-to entries, with its answers read from a routes file.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/script_servers.h"
#include "test_support/source_files.h"

namespace morvek::test {

class GuideImageServer : public ScriptServers {
 public:
  GuideImageServer()
      : ScriptServers(fixture_path("providers/guide_image_server.py").string(), "port.json") {}

  // Both repository hosts lead to this server.
  std::vector<std::string> connect_to() const {
    const std::string target = ":443:127.0.0.1:" + std::to_string(https_port());
    return {"raw.githubusercontent.com" + target, "github.com" + target};
  }

  // Replaces every route; the server reads the file for each request.
  void set_routes(const nlohmann::json& routes) const {
    const auto path = folder() / "routes.json";
    std::ofstream(path.string() + ".tmp") << routes.dump();
    std::filesystem::rename(path.string() + ".tmp", path);
  }

  void clear_requests() const { std::ofstream(folder() / "requests.log", std::ios::trunc); }
};

}  // namespace morvek::test
