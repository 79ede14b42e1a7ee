#pragma once
// The one run of a new version's executable that decides, before it replaces the running
// version, whether it starts at all.
#include <chrono>
#include <filesystem>
#include <string_view>

#include "platform/process.h"
#include "util/result.h"

namespace morvek::shell {

// Runs `executable` with update_probe_argument and waits for update_probe_word on its standard
// output, for at most `timeout`. Only that word counts: an exit code says nothing, because a
// program that never reaches its own entry (the loader refused it) or that hands over to the
// running instance ends with one as well. Every process of the run is gone when this returns.
// The error tells why the version does not start, with what it wrote to standard error last.
Status probe_new_version(const std::filesystem::path& executable, std::string_view version,
                         std::chrono::milliseconds timeout,
                         const platform::ProcessOps& ops = platform::system_process_ops());

}  // namespace morvek::shell
