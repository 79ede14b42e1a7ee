#pragma once
// Starts registry_servers.py (the loopback servers of the fetch tests plus a folder of files
// the test writes) in a fresh folder and stops it again: HTTPS on 127.0.0.1 with a throw-away
// authority, plain HTTP on 127.0.0.1 and 127.0.0.2.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "test_support/script_servers.h"
#include "test_support/source_files.h"

namespace morvek::test {

class RegistryServers : public ScriptServers {
 public:
  RegistryServers() : ScriptServers(source_path("tests/unit/plugins/registry_servers.py").string()) {}

  // Served as /files/{name} (and /chunked-file/{name}) from now on; replaced whole, so a
  // request never sees half of it.
  void serve(const std::string& name, std::string_view bytes) const {
    const auto target = folder() / "files" / name;
    const auto staged = folder() / ("." + name + ".tmp");
    std::ofstream(staged, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::filesystem::rename(staged, target);
  }
};

}  // namespace morvek::test
