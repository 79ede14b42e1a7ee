#pragma once
// What the host and the keeper of a run say to each other. The keeper is a small program of its
// own, started between the host and the script: it outlives neither, and every process the
// script starts ends with it, also one that left the script's process group or session.
#include <cstdint>

namespace morvek::platform::keeper {

// The keeper's name; it is shipped beside the host's executable.
inline constexpr const char* program_name = "morvek-keeper";

// The keeper's descriptors: 0, 1 and 2 are the script's pipes; it reads requests from the host
// on `control_fd` (end of file: the host is gone or has let go of the run) and writes reports
// on `report_fd`.
inline constexpr int control_fd = 3;
inline constexpr int report_fd = 4;
// The host asks for the whole run to be killed.
inline constexpr char kill_request = 'k';

// The keeper's command line: its program name, the host's process id, the working directory
// (empty: stay where it is), the script's program, then the script's argument list, beginning
// with its name. Its environment is the script's.
inline constexpr int first_script_argument = 4;

enum class ReportKind : std::int32_t {
  started = 1,  // value: the script's process id
  failed = 2,   // value: a stage, error: the errno; the script does not run
  exited = 3,   // value: the script's exit status (128 + n for signal n); every other process of
                // the run has ended and been reaped
  adopted = 4,  // value: a process the keeper took over when its parent ended
};

enum Stage : std::int32_t {
  stage_start = 0,      // the script could not be started
  stage_isolation = 1,  // the run could not be set up to own its processes
};

// One write each, far below the size a pipe writes at once, so reports never interleave.
struct Report {
  ReportKind kind;
  std::int32_t value;
  std::int32_t error;
};

}  // namespace morvek::platform::keeper
