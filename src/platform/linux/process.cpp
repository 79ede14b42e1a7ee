/*
 * Carries out process operations with POSIX calls through one object without fields, handed out by
 * system_process_ops. Spawning and the waiting and killing of whole jobs are passed on to the
 * spawn and job code, while pipe transfers and the group kill are done here. A blocked read_output
 * can be ended from another thread, because it polls the cancel descriptor beside the pipe and
 * cancel_reads makes that descriptor readable.
 */
#include "platform/process.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/linux/process_job.h"
#include "platform/linux/process_spawn.h"
#include "util/text.h"

extern char** environ;

namespace morvek::platform {
namespace {

std::unexpected<std::string> system_failure(int error) { return fail(system_error_text(error)); }

// Process id 0 and negative ids name the caller's own group or every process; a pid of ours
// never has such a value, so it is refused rather than passed on.
std::optional<pid_t> valid_pid(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return std::nullopt;
  return static_cast<pid_t>(pid);
}

class SystemProcessOps final : public ProcessOps {
 public:
  EnvironmentList host_environment() const override {
    EnvironmentList variables;
    for (char** entry = environ; entry && *entry; ++entry) {
      const std::string_view text(*entry);
      const std::size_t equals = text.find('=');
      // An entry needs a name before its first equals sign: "A=b=c" gives A and "b=c", while "=x"
      // is skipped.
      if (equals == std::string_view::npos || equals == 0) continue;
      variables.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return variables;
  }

  std::expected<SpawnedChild, SpawnFailure> spawn(const ChildCommand& command) const override {
    return spawn_child(command);
  }

  Result<int> wait_for_exit(const ProcessJob& job) const override { return wait_for_job(job); }

  Status kill_job(const ProcessJob& job) const override { return kill_whole_job(job); }

  Status kill_process_group(std::uint32_t pid) const override {
    const auto target = valid_pid(pid);
    if (!target) return system_failure(ESRCH);
    if (::killpg(*target, SIGKILL) == 0) return {};
    // ESRCH means that no group has this id, as when the child leads none; the single process is
    // then tried.
    if (errno != ESRCH) return system_failure(errno);
    if (::kill(*target, SIGKILL) != 0) return system_failure(errno);
    return {};
  }

  Status write_input(const ChildInput& input, std::string_view bytes) const override {
    // A pipe may take only part of the bytes, so the rest is offered again until none is left.
    while (!bytes.empty()) {
      const ssize_t n = ::write(input.pipe().descriptor(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return system_failure(errno);
      }
      if (n == 0) return system_failure(EIO);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  Result<ReadOutcome> read_output(const FileHandle& pipe, const ReadCancel& cancel,
                                  std::span<char> buffer,
                                  std::optional<std::chrono::milliseconds> timeout) const override {
    pollfd watched[2] = {{cancel.signal().descriptor(), POLLIN, 0}, {pipe.descriptor(), POLLIN, 0}};
    // poll takes an int: no timeout becomes -1 and waits without limit, a negative one becomes 0,
    // and 3000000000 ms is cut to INT_MAX.
    const int timeout_ms =
        timeout ? static_cast<int>(std::clamp<std::int64_t>(timeout->count(), 0, INT_MAX)) : -1;
    int ready = 0;
    while ((ready = ::poll(watched, 2, timeout_ms)) < 0)
      if (errno != EINTR) return system_failure(errno);
    if (ready == 0) return ReadOutcome{ReadOutcome::Kind::timeout, 0};
    // Checked before the pipe, so a cancellation wins even when output is waiting.
    if (watched[0].revents != 0) return ReadOutcome{ReadOutcome::Kind::cancelled, 0};
    for (;;) {
      const ssize_t n = ::read(pipe.descriptor(), buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return system_failure(errno);
      }
      // Zero bytes means that all writers have closed; the buffer must not be empty, or that would
      // look the same.
      if (n == 0) return ReadOutcome{ReadOutcome::Kind::end, 0};
      return ReadOutcome{ReadOutcome::Kind::data, static_cast<std::size_t>(n)};
    }
  }

  void cancel_reads(const ReadCancel& cancel) const override {
    // An eventfd takes eight-byte values. read_output never drains the descriptor, so later reads
    // are cancelled too.
    const std::uint64_t one = 1;
    while (::write(cancel.signal().descriptor(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
};

}  // namespace

const ProcessOps& system_process_ops() {
  static const SystemProcessOps ops;
  return ops;
}

// Returns only when execve fails, with the error's text; on success the new program has taken this
// one's place.
std::string replace_running_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                    const EnvironmentList& environment) {
  std::vector<std::string> arguments_held = arguments;
  std::vector<char*> argv;
  for (auto& argument : arguments_held) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment_texts;
  for (const auto& [name, value] : environment) environment_texts.push_back(name + "=" + value);
  // Pointers are taken only once every text is in place, since a growing vector moves its strings
  // and would leave earlier pointers dangling.
  std::vector<char*> envp;
  for (auto& text : environment_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  ::execve(program.c_str(), argv.data(), envp.data());
  return system_error_text(errno);
}

}  // namespace morvek::platform
