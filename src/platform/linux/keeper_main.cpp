// The keeper of one task run. The host starts it right after its fork; it starts the script
// as its own child and owns every process the script starts: as a child subreaper it takes over
// each one whose parent ends (a daemon that forked twice, a grandchild that called setsid), so
// that when the script ends, when the host asks for it or when the host dies, it can end them
// all. Only the C library: it runs between the host and the script and must start at once.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/keeper_protocol.h"

extern char** environ;

namespace {

using namespace morvek::platform::keeper;

// How often the keeper looks for processes it has taken over, to name them to the host: if the
// keeper itself is killed, the host ends them in its place.
constexpr int adoption_scan_ms = 50;

void report(ReportKind kind, std::int32_t value, std::int32_t error = 0) {
  const Report message{kind, value, error};
  // A host that is gone cannot be told; the keeper ends the run all the same.
  while (::write(report_fd, &message, sizeof message) < 0 && errno == EINTR) {
  }
}

int exit_status(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

// The keeper's children: the script and every process it has taken over.
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return found;
  while (const dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/self/task/") + task->d_name + "/children";
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) continue;
    std::string text;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(file, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(file);
    const char* at = text.c_str();
    while (*at) {
      char* end = nullptr;
      const long pid = std::strtol(at, &end, 10);
      if (end == at) break;
      if (pid > 0) found.push_back(static_cast<pid_t>(pid));
      at = end;
    }
  }
  ::closedir(tasks);
  return found;
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Waits for the script to end and answers its status; the script stays unreaped, so its
// process id, which is also its group's id, names no one else while the host may use it.
int wait_script(pid_t script, int flags) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(script), &info, WEXITED | WNOWAIT | flags) != 0)
    if (errno != EINTR) return -1;
  if (info.si_pid != script) return -1;
  return exit_status(info);
}

// Kills every descendant: the children, then the processes they leave behind, which fall to
// the keeper as their subreaper, until no one but the script's remains is left.
void end_descendants(pid_t script, std::optional<int>& script_status) {
  for (;;) {
    if (!script_status) {
      ::kill(script, SIGKILL);
      const int status = wait_script(script, 0);
      script_status = status < 0 ? 128 + SIGKILL : status;
    }
    std::vector<pid_t> others;
    for (const pid_t pid : children())
      if (pid != script) others.push_back(pid);
    if (others.empty()) return;
    for (const pid_t pid : others) ::kill(pid, SIGKILL);
    for (const pid_t pid : others) reap(pid);
  }
}

[[noreturn]] void script_failed(int channel, std::int32_t stage, int error) {
  const std::int32_t failure[2] = {stage, error};
  while (::write(channel, failure, sizeof failure) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// The script between the keeper's fork and its exec.
[[noreturn]] void run_script(const char* working_dir, const char* program, char** argv, int channel) {
  if (::setpgid(0, 0) != 0) script_failed(channel, stage_isolation, errno);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (const int signal : {SIGINT, SIGHUP, SIGPIPE, SIGTERM, SIGCHLD}) ::sigaction(signal, &default_action, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (working_dir[0] != '\0' && ::chdir(working_dir) != 0) script_failed(channel, stage_start, errno);
  ::execve(program, argv, environ);
  script_failed(channel, stage_start, errno);
}

// Starts the script and answers its process id, or reports why it could not start.
std::optional<pid_t> start_script(const char* working_dir, const char* program, char** argv) {
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) {
    report(ReportKind::failed, stage_start, errno);
    return std::nullopt;
  }
  const pid_t script = ::fork();
  if (script < 0) {
    report(ReportKind::failed, stage_start, errno);
    return std::nullopt;
  }
  if (script == 0) run_script(working_dir, program, argv, channel[1]);
  // Both sides set the group, so it exists whichever runs first.
  ::setpgid(script, script);
  ::close(channel[1]);
  std::int32_t failure[2];
  std::size_t received = 0;
  while (received < sizeof failure) {
    const ssize_t n = ::read(channel[0], reinterpret_cast<char*>(failure) + received, sizeof failure - received);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  ::close(channel[0]);
  if (received == sizeof failure) {
    reap(script);
    report(ReportKind::failed, failure[0], failure[1]);
    return std::nullopt;
  }
  return script;
}

// The keeper's copies of the script's pipes are let go, so that the host reads the end of the
// output once the script and its descendants are gone.
void let_go_of_script_pipes() {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int target = 0; target <= 2; ++target) {
    if (null >= 0) ::dup2(null, target);
    else ::close(target);
  }
  if (null > 2) ::close(null);
}

enum class Wake { nothing, end };

// One request from the host: a kill request or the end of the pipe both end the run.
Wake read_control() {
  char request = 0;
  const ssize_t n = ::read(control_fd, &request, 1);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Wake::nothing;
  return Wake::end;
}

// A SIGTERM is the host's death signal (or anyone's request to end the run).
Wake read_signals(int signals) {
  signalfd_siginfo info{};
  const ssize_t n = ::read(signals, &info, sizeof info);
  if (n == sizeof info && info.ssi_signo == SIGTERM) return Wake::end;
  return Wake::nothing;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc <= first_script_argument) return 127;
  const pid_t host = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
  const char* working_dir = argv[2];
  const char* program = argv[3];

  // The keeper is in a group of its own and no terminal's signal is meant for it; a report to
  // a host that is gone must fail, not end the keeper before it has cleaned up.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t watched;
  ::sigemptyset(&watched);
  ::sigaddset(&watched, SIGCHLD);
  ::sigaddset(&watched, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &watched, nullptr);
  const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
    report(ReportKind::failed, stage_isolation, errno);
    return 127;
  }
  // The host died before the death signal was armed.
  if (::getppid() != host) return 127;
  ::fcntl(control_fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(report_fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(control_fd, F_SETFL, O_NONBLOCK);

  const auto script = start_script(working_dir, program, argv + first_script_argument);
  if (!script) return 0;
  let_go_of_script_pipes();
  report(ReportKind::started, *script);

  std::optional<int> script_status;
  std::set<pid_t> named;
  for (bool ending = false; !ending;) {
    pollfd watched_fds[2] = {{signals, POLLIN, 0}, {control_fd, POLLIN, 0}};
    const int ready = ::poll(watched_fds, 2, adoption_scan_ms);
    if (ready < 0 && errno != EINTR) ending = true;
    if (ready > 0 && watched_fds[0].revents != 0) ending = read_signals(signals) == Wake::end;
    if (ready > 0 && watched_fds[1].revents != 0 && read_control() == Wake::end) ending = true;
    if (const int status = wait_script(*script, WNOHANG); status >= 0) {
      script_status = status;
      ending = true;
    }
    if (ending) break;
    for (const pid_t pid : children()) {
      if (pid == *script) continue;
      // One that has already ended needs no name; the others are named once.
      if (::waitpid(pid, nullptr, WNOHANG) == pid) continue;
      if (named.insert(pid).second) report(ReportKind::adopted, pid);
    }
  }

  end_descendants(*script, script_status);
  report(ReportKind::exited, *script_status);

  // The script's remains keep its process id taken until the host lets go of the run.
  for (;;) {
    pollfd watched_fds[2] = {{signals, POLLIN, 0}, {control_fd, POLLIN, 0}};
    if (::poll(watched_fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched_fds[0].revents != 0 && read_signals(signals) == Wake::end) break;
    if (watched_fds[1].revents != 0) {
      char request = 0;
      const ssize_t n = ::read(control_fd, &request, 1);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
  }
  reap(*script);
  return 0;
}
