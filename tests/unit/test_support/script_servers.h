#pragma once
// Starts a Python script of loopback test servers in a fresh folder and stops it again. The
// script writes its ports file ({"https"} and maybe {"http"}) when it listens, `ca.pem` (its
// throw-away authority) and one line per request into `requests.log`, by default
// "{scheme} {address} {path} {user agent}".
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/temp_dir.h"

extern char** environ;

namespace morvek {

class ScriptServers {
 public:
  explicit ScriptServers(const std::string& script, const char* ports_file = "ports.json") {
    const std::string folder = dir_.path().string();
    const char* argv[] = {"python3", script.c_str(), folder.c_str(), nullptr};
    if (::posix_spawnp(&pid_, "python3", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
      return;
    }
    const auto ready = dir_.path() / ports_file;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(ready)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > give_up) {
        stop();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto ports = nlohmann::json::parse(std::ifstream(ready));
    https_port_ = ports.at("https").get<int>();
    http_port_ = ports.value("http", 0);
  }
  ~ScriptServers() { stop(); }
  ScriptServers(const ScriptServers&) = delete;
  ScriptServers& operator=(const ScriptServers&) = delete;

  bool running() const { return pid_ > 0 && https_port_ > 0; }
  int https_port() const { return https_port_; }
  int http_port() const { return http_port_; }
  std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }

  // `host` is 127.0.0.1 or localhost (both are in the certificate).
  std::string https_url(std::string_view path, std::string_view host = "127.0.0.1") const {
    return "https://" + std::string(host) + ":" + std::to_string(https_port_) + std::string(path);
  }
  std::string http_url(std::string_view path, std::string_view host = "127.0.0.1") const {
    return "http://" + std::string(host) + ":" + std::to_string(http_port_) + std::string(path);
  }

  // The whole log line of every request received so far.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream log(dir_.path() / "requests.log");
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  // The request paths received so far, in order.
  std::vector<std::string> requested_paths() const {
    std::vector<std::string> paths;
    for (const auto& line : requests()) {
      std::istringstream fields(line);
      std::string scheme, address, path;
      fields >> scheme >> address >> path;
      paths.push_back(path);
    }
    return paths;
  }

  bool was_requested(std::string_view path) const { return count_requests(path) > 0; }

  std::size_t count_requests(std::string_view path) const {
    std::size_t count = 0;
    for (const auto& requested : requested_paths()) count += requested == path;
    return count;
  }

 protected:
  const std::filesystem::path& folder() const { return dir_.path(); }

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
  int https_port_ = 0;
  int http_port_ = 0;
};

}  // namespace morvek
