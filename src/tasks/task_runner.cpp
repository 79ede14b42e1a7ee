/*
 * Starts a script as a child process, hands its two output pipes to reader threads, waits for its
 * exit and turns exit status, stop flag and captured output into one answer. The calling thread
 * goes through all the steps of a run in order, blocking until the end. The slot is shared with
 * other threads, so it is touched under its mutex, and the run number tells whether it still holds
 * this run. The order of the ending matters: wait, take the job out of the slot, drain the
 * readers, empty the slot, then send the end event.
 */
#include "tasks/task_runner.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "tasks/child_environment.h"
#include "tasks/output_reader.h"
#include "tasks/task_error.h"
#include "tasks/task_input.h"
#include "tasks/task_state.h"
#include "tasks/utf8_decoder.h"
#include "util/path_fold.h"
#include "util/text.h"

namespace morvek {
namespace {

constexpr std::string_view busy_text = "已有任务正在运行，请先停止当前任务或等待完成。";

std::filesystem::path working_dir_of(const TaskLaunchRequest& request) {
  if (request.working_dir) return *request.working_dir;
  // A bare name such as "run.py" has no parent path and falls through to the current directory.
  if (request.script.has_parent_path()) return request.script.parent_path();
  return ".";
}

// Every character other than an ASCII letter, a digit or "-" becomes one "_".
std::string marker_token(std::string_view task_id) {
  // For example "a/é-1" becomes "a__-1": the slash and the two-byte letter give one underscore
  // each.
  std::string token;
  // Decoding first leaves valid UTF-8, so the loop below can count on continuation bytes belonging
  // to the lead byte before them.
  const std::string text = decode_utf8_lossy(task_id);
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x80) {
      // One replacement for the whole character: skip its continuation bytes.
      while (at + 1 < text.size() && is_utf8_continuation_byte(text[at + 1])) ++at;
      token += '_';
    } else if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
               (byte >= '0' && byte <= '9') || byte == '-') {
      token += static_cast<char>(byte);
    } else {
      token += '_';
    }
  }
  return token;
}

platform::ChildCommand child_command(const TaskLaunchRequest& request,
                                     const std::filesystem::path& stop_file,
                                     const platform::ProcessOps& ops) {
  platform::ChildCommand command;
  command.program = request.interpreter;
  // The script path has to come before the request's arguments: the interpreter takes the first as
  // the program to run and passes the rest on to it.
  command.args.push_back(request.script.native());
  command.args.insert(command.args.end(), request.args.begin(), request.args.end());
  command.working_dir = working_dir_of(request);
  for (auto& [name, value] : build_child_environment(request, ops.host_environment(), stop_file))
    command.environment.emplace_back(name, value);
  return command;
}

bool scans_toc(const TaskLaunchRequest& request) {
  // Only an argument equal to the whole flag counts; "--scan-toc=1" would not.
  return std::ranges::find(request.args, "--scan-toc") != request.args.end();
}

// The future exists because a thread can only be joined without a time limit, while `drain` has to
// give up at a deadline.
struct ReaderThread {
  std::thread thread;
  std::future<void> finished;
};

Result<ReaderThread> start_reader(OutputReader reader) {
  std::promise<void> finished;
  ReaderThread started;
  // Taken before the promise moves into the thread's closure, after which this function can no
  // longer reach it.
  started.finished = finished.get_future();
  try {
    started.thread = std::thread([reader = std::move(reader), finished = std::move(finished)]() mutable {
      // A reader that ends abnormally ends only its own stream.
      try {
        task_output_reader(std::move(reader));
      } catch (...) {
      }
      // Reached after a normal end and after a caught exception alike, so `drain` never waits out
      // its limit for a reader that has already failed.
      finished.set_value();
    });
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  return started;
}

// One object serves one run. It keeps references to the slot, request, sink and operations, so the
// caller's objects must outlive it.
class Run {
 public:
  Run(std::size_t max_output_bytes, const std::shared_ptr<TaskSlot>& slot, const TaskLaunchRequest& request,
      const TaskEventSink& sink, const platform::ProcessOps& ops)
      : max_output_bytes_(max_output_bytes), slot_(*slot), request_(request), sink_(sink), ops_(ops) {}

  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // A run left by an exception still ends its child, its readers and its slot.
  ~Run() {
    // No job means that nothing was started or that `clear_slot` has already run, so the normal
    // path does no second clean-up.
    if (!child_.job) return;
    (void)ops_.kill_job(*child_.job);
    // Must come before the join, which would otherwise wait for as long as anything holds a pipe
    // open.
    ops_.cancel_reads(*child_.read_cancel);
    join_readers();
    clear_slot();
  }

  RunCommandResult run() {
    // Worked out once and kept: with an empty task id the name comes from the clock, and a second
    // call could give another path.
    stop_file_ = stop_marker_path(request_);
    const platform::ChildCommand command = child_command(request_, stop_file_, ops_);
    if (auto refused = start(command)) return std::move(*refused);
    sink_(TaskEvent{TaskEvent::State{current_task_state(slot_)}});

    auto output_tail = std::make_shared<OutputTail>(max_output_bytes_);
    auto error_tail = std::make_shared<OutputTail>(max_output_bytes_);
    if (auto refused = start_readers(output_tail, error_tail)) return std::move(*refused);

    // The readers already run at this point. A script that prints a lot before reading its input
    // would otherwise block on a full output pipe while this thread blocks on the input.
    write_initial_input();
    const Result<int> exit_status = ops_.wait_for_exit(*child_.job);
    const bool stop_requested = release_job();
    drain();
    // `drain` has joined both readers, so nothing is added to the tails any more.
    const TailSnapshot output = output_tail->take();
    const TailSnapshot error = error_tail->take();
    clear_slot();

    TaskOutcome outcome = decide_task_outcome(exit_status, stop_requested, output, error);
    // Sent after the slot is emptied, so a listener that starts the next task on this event does
    // not meet this run there.
    send_end_event(outcome.status);
    return std::move(outcome.result);
  }

 private:
  // The busy check, the removal of a stale marker, the start of the child and the slot fill,
  // all under the lock so that two requests cannot both start; the refusal when one fails.
  std::optional<RunCommandResult> start(const platform::ChildCommand& command) {
    std::lock_guard lock(slot_.mutex);
    if (slot_.task.current || slot_.task.closed_for_update) return failure_result(std::string(busy_text));
    // Removing a file that does not exist is no error, so only a marker that could not be removed
    // refuses the run.
    std::error_code removal;
    std::filesystem::remove(stop_file_, removal);
    if (removal)
      return failure_result(fmt::format("无法清理上次任务的停止标记 {}：{}", path_text(stop_file_), removal.message()));
    auto spawned = ops_.spawn(command);
    if (!spawned) {
      if (spawned.error().stage == platform::SpawnFailure::Stage::isolation)
        return failure_result("无法建立任务进程隔离：" + spawned.error().text);
      return failure_result(spawned.error().text);
    }
    child_ = std::move(*spawned);
    // Numbered only after a successful spawn, so a refused start uses up no number; the first run
    // gets 1.
    run_id_ = next_run_id(slot_.task.last_run_id);
    slot_.task.last_run_id = run_id_;
    // The job is shared between the slot and `child_`, while the input moves into the slot, which
    // is why the initial input is written through the slot too.
    slot_.task.current = RunningTask{stop_file_,  request_.provider_id, request_.task_id,
                                     request_.started_at, run_id_, child_.job, child_.pid,
                                     std::move(child_.input), false, nullptr};
    return std::nullopt;
  }

  // A run whose readers cannot start has its child killed and its slot cleared.
  std::optional<RunCommandResult> start_readers(const std::shared_ptr<OutputTail>& output_tail,
                                                const std::shared_ptr<OutputTail>& error_tail) {
    auto output = start_reader(OutputReader{&ops_, std::move(child_.output), child_.read_cancel,
                                            OutputStream::standard_output, output_tail, sink_,
                                            scans_toc(request_)});
    // Each reader that started is stored even if the other one fails, so that `join_readers` can
    // find it.
    if (output) output_reader_ = std::move(*output);
    auto error = start_reader(OutputReader{&ops_, std::move(child_.error), child_.read_cancel,
                                           OutputStream::standard_error, error_tail, sink_, false});
    if (error) error_reader_ = std::move(*error);
    if (output && error) return std::nullopt;

    (void)ops_.kill_job(*child_.job);
    ops_.cancel_reads(*child_.read_cancel);
    join_readers();
    clear_slot();
    send_end_event(TaskEndStatus::failed);
    return failure_result("无法启动任务输出读取线程：" + (output ? error.error() : output.error()));
  }

  // A failed write only sends a warning: the script goes on and its exit decides the outcome. An
  // empty text still counts as input, an absent one writes nothing.
  void write_initial_input() {
    if (!request_.stdin_text) return;
    const StopOutcome written =
        write_task_stdin(ops_, slot_, run_id_, *request_.stdin_text, request_.close_stdin);
    if (written.success) return;
    std::string message = "无法写入任务初始输入：" + written.error.value_or("未知错误");
    auto info = classify_task_error("无法写入任务初始输入", "TASK_INPUT_WRITE_FAILED", true);
    sink_(TaskEvent{TaskEvent::Notice{std::move(message), task_error_json(info), NoticeLevel::warning}});
  }

  // The child has exited and its job has ended every other process of the run: the job leaves
  // the slot (the kill finds nothing left, unless the job's keeper was lost). The runner keeps
  // its own reference, so the leader stays unreaped until the slot is cleared. Answers the stop
  // flag.
  bool release_job() {
    bool stop_requested = false;
    {
      std::lock_guard lock(slot_.mutex);
      auto& current = slot_.task.current;
      if (current && current->run_id == run_id_) {
        current->job.reset();
        stop_requested = current->stop_requested;
      }
    }
    (void)ops_.kill_job(*child_.job);
    return stop_requested;
  }

  void drain() {
    // One deadline covers both streams: if standard output takes 1.5 of the 2 seconds, standard
    // error has 0.5 left.
    const auto deadline = std::chrono::steady_clock::now() + reader_drain_limit;
    const bool drained = output_reader_->finished.wait_until(deadline) == std::future_status::ready &&
                         error_reader_->finished.wait_until(deadline) == std::future_status::ready;
    // Both readers were given the same cancel handle, so one call releases whichever is still
    // reading.
    if (!drained) ops_.cancel_reads(*child_.read_cancel);
    join_readers();
  }

  void join_readers() {
    // Skips readers that never started or were joined before, so the call may be repeated.
    for (auto* reader : {&output_reader_, &error_reader_})
      if (*reader && (*reader)->thread.joinable()) (*reader)->thread.join();
  }

  // Empties the slot, wakes whoever waits for that, and only then lets the leader be reaped.
  void clear_slot() {
    bool cleared = false;
    {
      std::lock_guard lock(slot_.mutex);
      auto& current = slot_.task.current;
      if (current && current->run_id == run_id_) {
        current.reset();
        cleared = true;
      }
    }
    if (cleared) slot_.run_ended.notify_all();
    // While the slot holds the process id, the unreaped leader keeps that number from going to a
    // new process; hence the slot is emptied first.
    child_.job.reset();
    std::error_code ignored;
    std::filesystem::remove(stop_file_, ignored);
  }

  // Used for finished, stopped and failed runs. A refused start sends neither a start nor an end
  // event.
  void send_end_event(TaskEndStatus status) {
    TaskStateSnapshot end;
    end.provider_id = request_.provider_id;
    end.task_id = request_.task_id;
    end.started_at = request_.started_at;
    end.last_status = status;
    sink_(TaskEvent{TaskEvent::State{std::move(end)}});
  }

  std::size_t max_output_bytes_;
  TaskSlot& slot_;
  const TaskLaunchRequest& request_;
  const TaskEventSink& sink_;
  const platform::ProcessOps& ops_;
  std::filesystem::path stop_file_;
  // Gives up its parts as the run proceeds: the input to the slot, the two outputs to the readers.
  // The job and the cancel handle stay until the clean-up.
  platform::SpawnedChild child_;
  std::uint64_t run_id_ = 0;
  std::optional<ReaderThread> output_reader_;
  std::optional<ReaderThread> error_reader_;
};

}  // namespace

std::filesystem::path stop_marker_path(const TaskLaunchRequest& request) {
  if (request.stop_file) return *request.stop_file;
  std::string token = marker_token(request.task_id);
  // An empty id would name every such marker ".stop"; the current time in milliseconds takes its
  // place.
  if (request.task_id.empty()) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    token = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  }
  return request.user_data_dir / "runtime" / "stops" / (token + ".stop");
}

RunCommandResult run_python_task(std::size_t max_output_bytes, const std::shared_ptr<TaskSlot>& slot,
                                 const TaskLaunchRequest& request, const TaskEventSink& sink,
                                 const platform::ProcessOps& ops) {
  try {
    // When this throws, the destructor of `Run` has ended the child and emptied the slot before
    // the handler below builds its answer.
    return Run(max_output_bytes, slot, request, sink, ops).run();
  } catch (const std::exception& error) {
    return failure_result(error.what());
  }
}

}  // namespace morvek
