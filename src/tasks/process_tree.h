#pragma once
#include <cstdint>

#include "tasks/task_runtime.h"

namespace morvek {

// Ends a task's whole process tree: through its job when it has one, else through the
// process id. True when the tree was ended.
bool kill_process_tree(const JobHandle& job, std::uint32_t pid);

}  // namespace morvek
