#include "tasks/process_tree.h"

namespace morvek {

bool kill_process_tree(const JobHandle& job, std::uint32_t pid) {
  return kill_process_tree_using(platform::system_process_ops(), job, pid);
}

bool kill_process_tree_using(const platform::ProcessOps& ops, const JobHandle& job, std::uint32_t pid) {
  // The job ends every process of the run; without it, the child's group is safe to signal:
  // its leader stays unreaped while the job lives.
  if (job && ops.kill_job(*job)) return true;
  return static_cast<bool>(ops.kill_process_group(pid));
}

}  // namespace morvek
