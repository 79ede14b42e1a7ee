#include "platform/linux/process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/environment.h"
#include "platform/file_info.h"
#include "platform/linux/keeper_protocol.h"
#include "platform/linux/pidfd.h"
#include "platform/linux/process_job.h"
#include "util/text.h"

namespace morvek::platform {
namespace {

using keeper::Report;
using keeper::ReportKind;

std::unexpected<SpawnFailure> start_failure(std::string text) {
  return std::unexpected(SpawnFailure{SpawnFailure::Stage::start, std::move(text)});
}

std::unexpected<SpawnFailure> isolation_failure(std::string text) {
  return std::unexpected(SpawnFailure{SpawnFailure::Stage::isolation, std::move(text)});
}

// Everything the keeper needs, prepared before the fork: between fork and exec only
// async-signal-safe calls are allowed, so nothing may be allocated there.
struct ChildStart {
  std::string keeper;
  std::string program;
  std::vector<std::string> argument_texts;  // the keeper's
  std::vector<std::string> environment_texts;
  std::vector<char*> argv;
  std::vector<char*> envp;
  pid_t parent = 0;
};

// The descriptors 0 to 4 are the keeper's targets; a pipe end that happens to have one of
// those numbers (a host started with a standard stream closed) would be overwritten by a
// dup2 before it is itself put in place, so every end is moved above them first.
Result<FileHandle> above_keeper_descriptors(FileHandle handle) {
  if (handle.descriptor() > keeper::report_fd) return handle;
  const int moved = ::fcntl(handle.descriptor(), F_DUPFD_CLOEXEC, keeper::report_fd + 1);
  if (moved < 0) return fail(system_error_text(errno));
  return FileHandle(moved);
}

struct Pipe {
  FileHandle read;
  FileHandle write;
};

Result<Pipe> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  FileHandle read(ends[0]);
  FileHandle write(ends[1]);
  Pipe pipe;
  pipe.read = MORVEK_TRY(above_keeper_descriptors(std::move(read)));
  pipe.write = MORVEK_TRY(above_keeper_descriptors(std::move(write)));
  return pipe;
}

Result<FileHandle> make_cancel_signal() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return fail(system_error_text(errno));
  return FileHandle(fd);
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A program named without a folder is found in the child's PATH, the way a shell would.
Result<std::string> resolve_program(const ChildCommand& command) {
  const std::string& program = command.program.native();
  if (program.empty()) return fail(system_error_text(ENOENT));
  if (program.find('/') != std::string::npos) return program;
  std::string_view path_list;
  for (const auto& [name, value] : command.environment)
    if (name == "PATH") path_list = value;
  while (!path_list.empty()) {
    const std::size_t colon = path_list.find(':');
    const std::string_view entry = path_list.substr(0, colon);
    const std::filesystem::path candidate =
        std::filesystem::path(entry.empty() ? std::string_view(".") : entry) / program;
    if (is_executable_file(candidate)) return candidate.native();
    if (colon == std::string_view::npos) break;
    path_list.remove_prefix(colon + 1);
  }
  return fail(system_error_text(ENOENT));
}

// The keeper is shipped beside the host's executable.
std::optional<std::string> keeper_program() {
  const auto executable = executable_path();
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  return (executable->parent_path() / keeper::program_name).native();
}

Result<ChildStart> prepare(const ChildCommand& command, std::string keeper_path) {
  constexpr std::string_view nul_text = "任务进程的参数或环境变量包含 NUL 字符";
  ChildStart start;
  start.keeper = std::move(keeper_path);
  start.program = MORVEK_TRY(resolve_program(command));
  start.argument_texts.push_back(start.keeper);
  start.argument_texts.push_back(std::to_string(::getpid()));
  start.argument_texts.push_back(command.working_dir.native());
  start.argument_texts.push_back(start.program);
  start.argument_texts.push_back(command.program.native());
  for (const auto& argument : command.args) start.argument_texts.push_back(argument);
  for (const auto& [name, value] : command.environment) {
    // A name holding "=" would set a different variable than the one named.
    if (name.empty() || name.find('=') != std::string::npos)
      return fail("任务进程的环境变量名无效：" + lossy_utf8(name));
    if (has_nul(name) || has_nul(value)) return fail(std::string(nul_text));
    start.environment_texts.push_back(name + "=" + value);
  }
  for (const auto& text : start.argument_texts)
    if (has_nul(text)) return fail(std::string(nul_text));
  if (has_nul(start.keeper)) return fail(std::string(nul_text));
  for (auto& text : start.argument_texts) start.argv.push_back(text.data());
  start.argv.push_back(nullptr);
  for (auto& text : start.environment_texts) start.envp.push_back(text.data());
  start.envp.push_back(nullptr);
  start.parent = ::getpid();
  return start;
}

[[noreturn]] void report_and_exit(int error) {
  const Report failure{ReportKind::failed, keeper::stage_isolation, error};
  while (::write(keeper::report_fd, &failure, sizeof failure) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

struct KeeperPipes {
  int input;    // the script's standard input, read end
  int output;   // its standard output, write end
  int error;    // its standard error, write end
  int control;  // the host's requests, read end
  int reports;  // the keeper's reports, write end
};

// The child between fork and exec: it becomes the keeper.
[[noreturn]] void run_keeper(const ChildStart& start, const KeeperPipes& pipes) {
  // Reports go where the keeper's would; until the dup2 succeeds, a failure ends quietly and
  // the host sees the reports end without a word.
  if (::dup2(pipes.reports, keeper::report_fd) < 0) ::_exit(127);
  if (::setpgid(0, 0) != 0) report_and_exit(errno);
  // The keeper learns of its host's death from the end of the control pipe; this signal is the
  // second road, and it is one the keeper handles, so it still ends the run.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) report_and_exit(errno);
  if (::getppid() != start.parent) ::_exit(127);

  // The host's dispositions and blocked signals would pass through exec.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);

  if (::dup2(pipes.input, 0) < 0 || ::dup2(pipes.output, 1) < 0 || ::dup2(pipes.error, 2) < 0 ||
      ::dup2(pipes.control, keeper::control_fd) < 0)
    report_and_exit(errno);
  // A descriptor another thread opened without close-on-exec (a socket, a lock file) must not
  // reach the script and its descendants.
  ::close_range(keeper::report_fd + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(start.keeper.c_str(), start.argv.data(), start.envp.data());
  report_and_exit(errno);
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The first report: the script runs, or why it does not. None means the keeper ended first.
std::optional<Report> read_first_report(const FileHandle& reports) {
  Report report;
  std::size_t received = 0;
  auto* bytes = reinterpret_cast<char*>(&report);
  while (received < sizeof report) {
    const ssize_t n = ::read(reports.descriptor(), bytes + received, sizeof report - received);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  if (received < sizeof report) return std::nullopt;
  return report;
}

}  // namespace

std::expected<SpawnedChild, SpawnFailure> spawn_child(const ChildCommand& command) {
  // Writing to the input of a child that has ended, or to a keeper that is gone, must fail
  // with EPIPE, not end the host.
  static const bool sigpipe_ignored = (::signal(SIGPIPE, SIG_IGN), true);
  (void)sigpipe_ignored;

  const auto keeper_path = keeper_program();
  if (!keeper_path) return isolation_failure(system_error_text(ENOENT));
  auto start = prepare(command, *keeper_path);
  if (!start) return start_failure(start.error());
  auto input = make_pipe();
  auto output = make_pipe();
  auto error = make_pipe();
  auto control = make_pipe();
  auto reports = make_pipe();
  for (const auto* made : {&input, &output, &error, &control, &reports})
    if (!*made) return start_failure(made->error());
  auto cancel = make_cancel_signal();
  if (!cancel) return start_failure(cancel.error());

  const pid_t pid = ::fork();
  if (pid < 0) return start_failure(system_error_text(errno));
  if (pid == 0)
    run_keeper(*start, KeeperPipes{input->read.descriptor(), output->write.descriptor(), error->write.descriptor(),
                                   control->read.descriptor(), reports->write.descriptor()});

  // Both sides set the group, so it exists whichever runs first.
  ::setpgid(pid, pid);
  input->read = FileHandle();
  output->write = FileHandle();
  error->write = FileHandle();
  control->read = FileHandle();
  reports->write = FileHandle();
  // The keeper is an unreaped child here, so its id names no one else.
  const int keeper_handle = open_process_handle(pid);
  if (keeper_handle < 0) {
    const int failure = errno;
    ::kill(pid, SIGKILL);
    reap(pid);
    return isolation_failure(system_error_text(failure));
  }

  const auto first = read_first_report(reports->read);
  if (!first || first->kind != ReportKind::started) {
    reap(pid);
    ::close(keeper_handle);
    if (!first || first->kind != ReportKind::failed) return isolation_failure("任务进程的守护进程未能启动");
    const auto stage =
        first->value == keeper::stage_isolation ? SpawnFailure::Stage::isolation : SpawnFailure::Stage::start;
    return std::unexpected(SpawnFailure{stage, system_error_text(first->error)});
  }

  auto state = std::make_unique<ProcessJob::State>();
  state->keeper = pid;
  state->keeper_handle = FileHandle(keeper_handle);
  state->control = std::move(control->write);
  state->reports = std::move(reports->read);
  state->leader = static_cast<pid_t>(first->value);

  SpawnedChild child;
  child.pid = static_cast<std::uint32_t>(first->value);
  child.job = std::make_shared<ProcessJob>(std::move(state));
  child.input = std::make_shared<ChildInput>(std::move(input->write));
  child.output = std::move(output->read);
  child.error = std::move(error->read);
  child.read_cancel = std::make_shared<ReadCancel>(std::move(*cancel));
  return child;
}

}  // namespace morvek::platform
