#include "tasks/process_tree.h"

namespace morvek {

bool kill_process_tree(const JobHandle&, std::uint32_t) { return false; }

}  // namespace morvek
