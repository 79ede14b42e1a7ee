#pragma once
// The host's side of a run's keeper: its reports, the kill request, and what the host does in
// the keeper's place when the keeper itself is killed.
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace morvek::platform {

struct ProcessJob::State {
  pid_t keeper = 0;
  FileHandle keeper_handle;  // a pidfd: the keeper's end, and no other process's
  FileHandle control;        // to the keeper; closing it lets go of the run
  FileHandle reports;        // from the keeper
  pid_t leader = 0;

  // Only one thread reads the reports at a time.
  std::mutex reading;
  std::string unread;  // the start of a report that has not fully arrived

  std::mutex mutex;  // guards what follows
  std::optional<int> exit_status;    // the child's, once the keeper has ended the run
  std::optional<std::string> lost;   // the keeper ended without that: why
  std::vector<pid_t> adopted;        // processes the keeper took over
  std::vector<FileHandle> adopted_handles;
  bool stood_in = false;  // the host has ended the run in the keeper's place
};

// Reads the keeper's reports until the run has ended; answers the child's exit status.
Result<int> wait_for_job(const ProcessJob& job);

// Asks the keeper to end the run; a keeper that is gone is stood in for.
Status kill_whole_job(const ProcessJob& job);

}  // namespace morvek::platform
