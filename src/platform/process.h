#pragma once
// Child processes of the host: starting one with its pipes, waiting for it, ending its whole
// process tree, and the reads and writes on its pipes. Behind one interface so that tests can
// make a wait, a kill or a read fail and check what the task runner does then.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_handle.h"
#include "util/result.h"

namespace morvek::platform {

// Variables as name and value, in the order they are handed over.
using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

struct ChildCommand {
  // A program named without a folder is looked up in the child's own PATH.
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program name
  std::filesystem::path working_dir;
  // Exactly the child's environment; nothing of the host's is added.
  EnvironmentList environment;
};

// Everything a run starts: the child, its process group, and every process that leaves the
// group or its session. A keeper process sits between the host and the child and takes over
// whatever the child's descendants leave behind, so it can end them all. The child's process
// id, which is also its group's id, stays taken while the job lives, so no one else can be
// killed by it. Dropping the last reference ends every process of the run and reaps them.
class ProcessJob {
 public:
  struct State;  // the system's part
  explicit ProcessJob(std::unique_ptr<State> state);
  ~ProcessJob();
  ProcessJob(const ProcessJob&) = delete;
  ProcessJob& operator=(const ProcessJob&) = delete;

  // The child, which leads the run's process group.
  std::uint32_t leader() const;
  // The keeper between the host and the child.
  std::uint32_t keeper() const;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// The write end of the child's standard input. Writers take `write_lock` so that the bytes of
// two writes never interleave; the pipe closes when the last reference is dropped.
class ChildInput {
 public:
  explicit ChildInput(FileHandle pipe) : pipe_(std::move(pipe)) {}

  const FileHandle& pipe() const { return pipe_; }
  std::mutex& write_lock() const { return write_lock_; }

 private:
  FileHandle pipe_;
  mutable std::mutex write_lock_;
};

// Tells the readers of one child's output to give up, even while the pipe stays open.
class ReadCancel {
 public:
  explicit ReadCancel(FileHandle signal) : signal_(std::move(signal)) {}
  const FileHandle& signal() const { return signal_; }

 private:
  FileHandle signal_;
};

struct SpawnedChild {
  std::shared_ptr<ProcessJob> job;
  std::uint32_t pid = 0;
  std::shared_ptr<ChildInput> input;
  FileHandle output;  // read end of the child's standard output
  FileHandle error;   // read end of the child's standard error
  std::shared_ptr<ReadCancel> read_cancel;
};

struct SpawnFailure {
  enum class Stage {
    start,      // the program could not be started
    isolation,  // the run could not be set up to own every process it starts
  };
  Stage stage = Stage::start;
  std::string text;  // the system's text
};

struct ReadOutcome {
  enum class Kind { data, end, timeout, cancelled };
  Kind kind = Kind::end;
  std::size_t bytes = 0;  // for `data`
};

// Every failure is the system's error text alone.
class ProcessOps {
 public:
  virtual ~ProcessOps() = default;

  // The host's own variables.
  virtual EnvironmentList host_environment() const = 0;

  // Starts the child in a process group of its own, with new pipes for its standard input,
  // output and error, under a keeper whose parent-death signal is tied to the calling thread:
  // the thread that spawns must be the one that supervises the child until it ends.
  virtual std::expected<SpawnedChild, SpawnFailure> spawn(const ChildCommand& command) const = 0;

  // Blocks until the child and every other process of its job have ended and answers the
  // child's exit status: the code it exited with, or 128 + n when signal n ended it. The child
  // stays unreaped (its job reaps it).
  virtual Result<int> wait_for_exit(const ProcessJob& job) const = 0;

  // Kills every process of the job at once: the child's group and whatever left it.
  virtual Status kill_job(const ProcessJob& job) const = 0;

  // Kills the process group led by `pid`, or the process alone when it leads none.
  virtual Status kill_process_group(std::uint32_t pid) const = 0;

  // Writes all bytes, repeating interrupted and partial writes. The caller holds the input's
  // write lock.
  virtual Status write_input(const ChildInput& input, std::string_view bytes) const = 0;

  // Waits for bytes on the pipe, for at most `timeout` when one is given, and reads what is
  // there into `buffer`. An interrupted call is repeated. A cancel wins over pending bytes.
  virtual Result<ReadOutcome> read_output(const FileHandle& pipe, const ReadCancel& cancel,
                                          std::span<char> buffer,
                                          std::optional<std::chrono::milliseconds> timeout) const = 0;

  // From now on every read_output with this cancel answers `cancelled`.
  virtual void cancel_reads(const ReadCancel& cancel) const = 0;
};

// The operating system's operations. The object has no state.
const ProcessOps& system_process_ops();

// Replaces the program the host runs with `program`, in the same process: `arguments` is the
// whole argument list, the name the program sees itself started under first, and
// `environment` exactly its environment. Returns only when the program could not be started,
// with the system's text; the host then runs on as before.
std::string replace_running_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                    const EnvironmentList& environment);

}  // namespace morvek::platform
