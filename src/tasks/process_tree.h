#pragma once
#include <cstdint>

#include "platform/process.h"
#include "tasks/task_runtime.h"

namespace morvek {

// Ends a task's whole process tree: through its job when it has one, else through the
// process id. True when the tree was ended.
bool kill_process_tree(const JobHandle& job, std::uint32_t pid);

// The same through the given process operations (tests hand in a stand-in that fails).
bool kill_process_tree_using(const platform::ProcessOps& ops, const JobHandle& job, std::uint32_t pid);

}  // namespace morvek
