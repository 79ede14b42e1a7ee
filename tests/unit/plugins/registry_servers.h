#pragma once
// Starts registry_servers.py (the loopback servers of the fetch tests plus a folder of files
// the test writes) in a fresh folder and stops it again: HTTPS on 127.0.0.1 with a throw-away
// authority, plain HTTP on 127.0.0.1 and 127.0.0.2.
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

namespace morvek::test {

class RegistryServers {
 public:
  RegistryServers() {
    const std::string script = std::string(MORVEK_PLUGIN_TESTS_DIR) + "/registry_servers.py";
    const std::string folder = dir_.path().string();
    const char* argv[] = {"python3", script.c_str(), folder.c_str(), nullptr};
    if (::posix_spawnp(&pid_, "python3", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
      return;
    }
    const auto ready = dir_.path() / "ports.json";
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
    http_port_ = ports.at("http").get<int>();
  }
  ~RegistryServers() { stop(); }
  RegistryServers(const RegistryServers&) = delete;
  RegistryServers& operator=(const RegistryServers&) = delete;

  bool running() const { return pid_ > 0 && https_port_ > 0; }
  std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }

  std::string https_url(std::string_view path, std::string_view host = "127.0.0.1") const {
    return "https://" + std::string(host) + ":" + std::to_string(https_port_) + std::string(path);
  }
  std::string http_url(std::string_view path, std::string_view host = "127.0.0.1") const {
    return "http://" + std::string(host) + ":" + std::to_string(http_port_) + std::string(path);
  }

  // Served as /files/{name} (and /chunked-file/{name}) from now on; replaced whole, so a
  // request never sees half of it.
  void serve(const std::string& name, std::string_view bytes) const {
    const auto target = dir_.path() / "files" / name;
    const auto staged = dir_.path() / ("." + name + ".tmp");
    std::ofstream(staged, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::filesystem::rename(staged, target);
  }

  // The request paths received so far, in order.
  std::vector<std::string> requested_paths() const {
    std::vector<std::string> paths;
    std::ifstream log(dir_.path() / "requests.log");
    for (std::string line; std::getline(log, line);) {
      std::istringstream fields(line);
      std::string scheme, address, path;
      fields >> scheme >> address >> path;
      paths.push_back(path);
    }
    return paths;
  }

  std::size_t count_requests(std::string_view path) const {
    std::size_t count = 0;
    for (const auto& requested : requested_paths()) count += requested == path;
    return count;
  }

  // The whole log line of each request: "{scheme} {address} {path} {user agent}".
  std::vector<std::string> request_lines() const {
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
  int https_port_ = 0;
  int http_port_ = 0;
};

}  // namespace morvek::test
