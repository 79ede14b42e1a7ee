#pragma once
// Starts tests/fixtures/providers/guide_image_server.py in a fresh folder: an HTTPS server
// with a throw-away authority whose certificate names the repository's real hosts, reached
// through connect-to entries, with its answers read from a routes file.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/temp_dir.h"

extern char** environ;

namespace morvek::test {

class GuideImageServer {
 public:
  GuideImageServer() {
    const std::string script = std::string(MORVEK_FIXTURES_DIR) + "/providers/guide_image_server.py";
    const std::string folder = dir_.path().string();
    const char* argv[] = {"python3", script.c_str(), folder.c_str(), nullptr};
    if (::posix_spawnp(&pid_, "python3", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
      return;
    }
    const auto ready = dir_.path() / "port.json";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(ready)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > give_up) {
        stop();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    port_ = nlohmann::json::parse(std::ifstream(ready)).at("https").get<int>();
  }
  ~GuideImageServer() { stop(); }
  GuideImageServer(const GuideImageServer&) = delete;
  GuideImageServer& operator=(const GuideImageServer&) = delete;

  bool running() const { return pid_ > 0 && port_ > 0; }
  std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }

  // Both repository hosts lead to this server.
  std::vector<std::string> connect_to() const {
    const std::string target = ":443:127.0.0.1:" + std::to_string(port_);
    return {"raw.githubusercontent.com" + target, "github.com" + target};
  }

  // Replaces every route; the server reads the file for each request.
  void set_routes(const nlohmann::json& routes) const {
    const auto path = dir_.path() / "routes.json";
    std::ofstream(path.string() + ".tmp") << routes.dump();
    std::filesystem::rename(path.string() + ".tmp", path);
  }

  void clear_requests() const { std::ofstream(dir_.path() / "requests.log", std::ios::trunc); }

  // "{host} {path} {user agent}" of every request since the last clear.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream log(dir_.path() / "requests.log");
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace morvek::test
