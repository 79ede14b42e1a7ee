#pragma once
// The loopback servers of the fetch tests (tests/fixtures/net/local_servers.py): HTTPS on
// 127.0.0.1 with a throw-away authority, plain HTTP on 127.0.0.1 and 127.0.0.2.
#include "test_support/script_servers.h"
#include "test_support/source_files.h"

namespace morvek {

class LocalServers : public ScriptServers {
 public:
  LocalServers() : ScriptServers(test::fixture_path("net/local_servers.py").string()) {}
};

}  // namespace morvek
