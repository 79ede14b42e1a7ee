#include "platform/linux/process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/file_info.h"
#include "util/text.h"

namespace morvek::platform {
namespace {

// What the child reports through the error channel before it would have run the program.
struct ChildFailure {
  int stage = 0;
  int error = 0;
};

constexpr int stage_start = 0;
constexpr int stage_isolation = 1;

std::unexpected<SpawnFailure> start_failure(std::string text) {
  return std::unexpected(SpawnFailure{SpawnFailure::Stage::start, std::move(text)});
}

// Everything the child needs, prepared before the fork: between fork and exec only
// async-signal-safe calls are allowed, so nothing may be allocated there.
struct ChildStart {
  std::string program;
  std::vector<std::string> argument_texts;
  std::vector<std::string> environment_texts;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string working_dir;
  pid_t parent = 0;
};

// The descriptors 0, 1 and 2 are the child's targets; a pipe end that happens to have one of
// those numbers (a host started with a standard stream closed) would be overwritten by the
// first dup2, so every end is moved above them first.
Result<FileHandle> above_standard_streams(FileHandle handle) {
  if (handle.descriptor() > 2) return handle;
  const int moved = ::fcntl(handle.descriptor(), F_DUPFD_CLOEXEC, 3);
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
  pipe.read = MORVEK_TRY(above_standard_streams(std::move(read)));
  pipe.write = MORVEK_TRY(above_standard_streams(std::move(write)));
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

Result<ChildStart> prepare(const ChildCommand& command) {
  constexpr std::string_view nul_text = "任务进程的参数或环境变量包含 NUL 字符";
  ChildStart start;
  start.program = MORVEK_TRY(resolve_program(command));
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
  start.working_dir = command.working_dir.native();
  if (has_nul(start.working_dir) || has_nul(start.program)) return fail(std::string(nul_text));
  for (auto& text : start.argument_texts) start.argv.push_back(text.data());
  start.argv.push_back(nullptr);
  for (auto& text : start.environment_texts) start.envp.push_back(text.data());
  start.envp.push_back(nullptr);
  start.parent = ::getpid();
  return start;
}

[[noreturn]] void report_and_exit(int channel, int stage, int error) {
  const ChildFailure failure{stage, error};
  while (::write(channel, &failure, sizeof failure) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// The child between fork and exec.
[[noreturn]] void run_child(const ChildStart& start, int input, int output, int error,
                            int channel) {
  if (::setpgid(0, 0) != 0) report_and_exit(channel, stage_isolation, errno);
  // Ties the child's life to the supervising thread, so a host that dies does not leave the
  // script running.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(channel, stage_isolation, errno);
  if (::getppid() != start.parent) ::_exit(127);

  // The host ignores SIGPIPE and its threads may block signals; both would pass to the
  // program through exec.
  sigset_t none;
  ::sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, nullptr);

  if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(error, 2) < 0)
    report_and_exit(channel, stage_start, errno);
  // A descriptor another thread opened without close-on-exec (a socket, a lock file) must not
  // reach the script and its descendants, which can outlive the host.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

  if (!start.working_dir.empty() && ::chdir(start.working_dir.c_str()) != 0)
    report_and_exit(channel, stage_start, errno);
  ::execve(start.program.c_str(), start.argv.data(), start.envp.data());
  report_and_exit(channel, stage_start, errno);
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Reads the child's report: nothing means the program runs.
std::optional<ChildFailure> read_report(const FileHandle& channel) {
  ChildFailure failure;
  std::size_t received = 0;
  auto* bytes = reinterpret_cast<char*>(&failure);
  while (received < sizeof failure) {
    const ssize_t n = ::read(channel.descriptor(), bytes + received, sizeof failure - received);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  if (received < sizeof failure) return std::nullopt;
  return failure;
}

}  // namespace

std::expected<SpawnedChild, SpawnFailure> spawn_child(const ChildCommand& command) {
  // Writing to the input of a child that has ended must fail with EPIPE, not end the host.
  static const bool sigpipe_ignored = (::signal(SIGPIPE, SIG_IGN), true);
  (void)sigpipe_ignored;

  auto start = prepare(command);
  if (!start) return start_failure(start.error());
  auto input = make_pipe();
  auto output = make_pipe();
  auto error = make_pipe();
  auto channel = make_pipe();
  for (const auto* made : {&input, &output, &error, &channel})
    if (!*made) return start_failure(made->error());
  auto cancel = make_cancel_signal();
  if (!cancel) return start_failure(cancel.error());

  const pid_t pid = ::fork();
  if (pid < 0) return start_failure(system_error_text(errno));
  if (pid == 0)
    run_child(*start, input->read.descriptor(), output->write.descriptor(),
              error->write.descriptor(), channel->write.descriptor());

  // Both sides set the group, so it exists whichever runs first.
  ::setpgid(pid, pid);
  input->read = FileHandle();
  output->write = FileHandle();
  error->write = FileHandle();
  channel->write = FileHandle();

  if (const auto failure = read_report(channel->read)) {
    reap(pid);
    const auto stage =
        failure->stage == stage_isolation ? SpawnFailure::Stage::isolation : SpawnFailure::Stage::start;
    return std::unexpected(SpawnFailure{stage, system_error_text(failure->error)});
  }

  SpawnedChild child;
  child.pid = static_cast<std::uint32_t>(pid);
  child.job = std::make_shared<ProcessJob>(child.pid);
  child.input = std::make_shared<ChildInput>(std::move(input->write));
  child.output = std::move(output->read);
  child.error = std::move(error->read);
  child.read_cancel = std::make_shared<ReadCancel>(std::move(*cancel));
  return child;
}

}  // namespace morvek::platform
