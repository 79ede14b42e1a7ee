#pragma once
#include "platform/process.h"

namespace morvek::platform {

// The fork and exec behind ProcessOps::spawn.
std::expected<SpawnedChild, SpawnFailure> spawn_child(const ChildCommand& command);

}  // namespace morvek::platform
