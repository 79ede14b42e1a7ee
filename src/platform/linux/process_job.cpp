#include "platform/linux/process_job.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "platform/linux/keeper_protocol.h"
#include "platform/linux/pidfd.h"
#include "util/text.h"

namespace morvek::platform {
namespace {

using keeper::Report;
using keeper::ReportKind;

// A process that ends while its file is read fails the read (ESRCH), which tells the same as
// a process already gone: no text. A stream's iterator would throw there instead, out of the
// wait for the run.
std::string read_small_file(const std::string& path) {
  return read_whole_file(path).value_or(std::string());
}

// The state letter and the parent of a process, from the fields after its name.
struct ProcessFacts {
  char state = 0;
  pid_t parent = 0;
};

std::optional<ProcessFacts> facts_of(pid_t pid) {
  const std::string text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 4 >= text.size()) return std::nullopt;
  ProcessFacts facts;
  facts.state = text[close + 2];
  facts.parent = static_cast<pid_t>(std::strtol(text.c_str() + close + 4, nullptr, 10));
  return facts;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code ignored;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
    const std::string text = read_small_file((task.path() / "children").string());
    const char* at = text.c_str();
    for (;;) {
      char* end = nullptr;
      const long child = std::strtol(at, &end, 10);
      if (end == at) break;
      if (child > 0) found.push_back(static_cast<pid_t>(child));
      at = end;
    }
  }
  return found;
}

// A stopped process cannot start another one, so its list of children stays complete.
void wait_until_stopped(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  for (;;) {
    const auto facts = facts_of(pid);
    if (!facts || facts->state == 'T' || facts->state == 't' || facts->state == 'Z' || facts->state == 'X') return;
    if (std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The keeper is gone, so the host ends the run in its place: the child's group, the processes
// the keeper named as taken over, and every descendant of both that is still linked to them.
// Each is stopped before its children are read, so none can slip away while the tree is
// walked; then all are killed. What the keeper took over in its last moments, after it last
// named them, is out of reach.
void stand_in_for_keeper(ProcessJob::State& state) {
  if (state.stood_in) return;
  state.stood_in = true;
  std::vector<pid_t> seen;
  const auto stop = [&](pid_t pid) {
    if (std::ranges::find(seen, pid) != seen.end()) return;
    seen.push_back(pid);
    ::kill(pid, SIGSTOP);
  };
  ::killpg(state.leader, SIGSTOP);
  stop(state.leader);
  for (std::size_t i = 0; i < state.adopted.size(); ++i) {
    if (signal_process_handle(state.adopted_handles[i].descriptor(), SIGSTOP) != 0) continue;
    stop(state.adopted[i]);
  }
  // A second pass catches a child started just before its parent stopped.
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t i = 0; i < seen.size(); ++i) {
      wait_until_stopped(seen[i]);
      for (const pid_t child : children_of(seen[i])) stop(child);
    }
  ::killpg(state.leader, SIGKILL);
  for (std::size_t i = 0; i < state.adopted.size(); ++i)
    signal_process_handle(state.adopted_handles[i].descriptor(), SIGKILL);
  for (const pid_t pid : seen) ::kill(pid, SIGKILL);
}

std::string keeper_lost_text(const ProcessJob::State& state) {
  siginfo_t info{};
  std::string how = "原因不明";
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(state.keeper_handle.descriptor()), &info,
               WEXITED | WNOWAIT | WNOHANG) == 0 &&
      info.si_pid != 0)
    how = info.si_code == CLD_EXITED ? "退出码 " + std::to_string(info.si_status)
                                     : "信号 " + std::to_string(info.si_status);
  return "任务进程的守护进程意外结束（" + how + "），已终止任务进程";
}

// Called with the state's lock held.
void take_report(ProcessJob::State& state, const Report& report) {
  if (report.kind == ReportKind::exited) {
    state.exit_status = report.value;
  } else if (report.kind == ReportKind::adopted) {
    const int handle = open_process_handle(report.value);
    if (handle < 0) return;
    FileHandle owned(handle);
    // Still the keeper's, so the handle holds the process it named and not a later one.
    const auto facts = facts_of(report.value);
    if (!facts || facts->parent != state.keeper) return;
    state.adopted.push_back(report.value);
    state.adopted_handles.push_back(std::move(owned));
  }
}

// Reads what has arrived; false at the end of the reports.
bool read_reports(ProcessJob::State& state) {
  char buffer[sizeof(Report) * 32];
  ssize_t n = 0;
  while ((n = ::read(state.reports.descriptor(), buffer, sizeof buffer)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return false;
  state.unread.append(buffer, static_cast<std::size_t>(n));
  std::lock_guard lock(state.mutex);
  while (state.unread.size() >= sizeof(Report)) {
    Report report;
    std::memcpy(&report, state.unread.data(), sizeof report);
    state.unread.erase(0, sizeof report);
    take_report(state, report);
  }
  return true;
}

// After the keeper has ended: what it wrote is all there.
void read_remaining_reports(ProcessJob::State& state) {
  while (read_reports(state)) {
  }
}

// Called with the state's lock held, once the keeper has ended without its last report.
void keeper_lost(ProcessJob::State& state) {
  if (state.exit_status || state.lost) return;
  state.lost = keeper_lost_text(state);
  stand_in_for_keeper(state);
}

}  // namespace

ProcessJob::ProcessJob(std::unique_ptr<State> state) : state_(std::move(state)) {}

ProcessJob::~ProcessJob() {
  if (!state_) return;
  State& state = *state_;
  // Letting go: the keeper ends whatever is left, reaps the child and exits.
  state.control = FileHandle();
  siginfo_t info{};
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(state.keeper_handle.descriptor()), &info,
                  WEXITED) != 0 &&
         errno == EINTR) {
  }
  read_remaining_reports(state);
  std::lock_guard lock(state.mutex);
  keeper_lost(state);
}

std::uint32_t ProcessJob::leader() const { return static_cast<std::uint32_t>(state_->leader); }
std::uint32_t ProcessJob::keeper() const { return static_cast<std::uint32_t>(state_->keeper); }

Result<int> wait_for_job(const ProcessJob& job) {
  ProcessJob::State& state = job.state();
  std::lock_guard reading(state.reading);
  bool reports_open = true;
  for (;;) {
    {
      std::lock_guard lock(state.mutex);
      if (state.exit_status) return *state.exit_status;
      if (state.lost) return fail(*state.lost);
    }
    pollfd watched[2] = {{state.keeper_handle.descriptor(), POLLIN, 0},
                         {reports_open ? state.reports.descriptor() : -1, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (watched[1].revents != 0) {
      reports_open = read_reports(state);
    } else if (watched[0].revents != 0) {
      read_remaining_reports(state);
      std::lock_guard lock(state.mutex);
      keeper_lost(state);
    }
  }
}

Status kill_whole_job(const ProcessJob& job) {
  ProcessJob::State& state = job.state();
  {
    std::lock_guard lock(state.mutex);
    if (state.exit_status || state.lost) return {};
  }
  const char request = keeper::kill_request;
  for (;;) {
    if (::write(state.control.descriptor(), &request, 1) == 1) return {};
    if (errno == EINTR) continue;
    // Requests already waiting to be read do the same.
    if (errno == EAGAIN) return {};
    if (errno != EPIPE) return fail(system_error_text(errno));
    // The keeper is gone; the waiter tells how the run ended.
    std::lock_guard lock(state.mutex);
    stand_in_for_keeper(state);
    return {};
  }
}

}  // namespace morvek::platform
