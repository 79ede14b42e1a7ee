/*
 * Wraps a ProcessOps and passes calls on to it unless a test has set a failure or a host
 * environment of its own. The setters and the operations may be called from different threads, so
 * the switches are kept under one mutex. A failure that is set holds for later calls of its kind:
 * fail_kill(false) ends a failing kill, while a failure text can only be replaced.
 */
#pragma once
// A stand-in of the platform's process operations that fails on demand: the real system does
// the work unless a test has asked for a failure, so the runner's and the stop's error paths run
// against real children.
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.h"

namespace morvek {

// A failure is returned in place of the real call and not after it, so a failing kill leaves the
// child running.
class FailingProcessOps final : public platform::ProcessOps {
 public:
  // Only a reference is kept, so an object passed in has to outlive this one.
  explicit FailingProcessOps(const platform::ProcessOps& real = platform::system_process_ops())
      : real_(real) {}

  void fail_wait(std::string text) { set(wait_failure_, std::move(text)); }
  void fail_kill(bool failing) {
    std::lock_guard lock(mutex_);
    kill_failing_ = failing;
  }
  void fail_reads(std::string text) { set(read_failure_, std::move(text)); }
  void fail_writes(std::string text) { set(write_failure_, std::move(text)); }
  void use_host_environment(platform::EnvironmentList variables) {
    std::lock_guard lock(mutex_);
    host_environment_ = std::move(variables);
  }

  platform::EnvironmentList host_environment() const override {
    std::lock_guard lock(mutex_);
    // A list set by a test replaces the real environment whole, and an empty list counts as set.
    return host_environment_ ? *host_environment_ : real_.host_environment();
  }
  // Has no failure switch, so children are started by the wrapped operations.
  std::expected<platform::SpawnedChild, platform::SpawnFailure> spawn(
      const platform::ChildCommand& command) const override {
    return real_.spawn(command);
  }
  Result<int> wait_for_exit(const platform::ProcessJob& job) const override {
    // The failure is looked up once on entry, so a wait already inside the real call is not
    // touched by a later fail_wait.
    if (auto failure = get(wait_failure_)) return fail(*failure);
    return real_.wait_for_exit(job);
  }
  Status kill_job(const platform::ProcessJob& job) const override {
    // Both kinds of kill share this one flag, and the text is the system's wording for EPERM.
    if (kill_failing()) return fail("Operation not permitted");
    return real_.kill_job(job);
  }
  Status kill_process_group(std::uint32_t pid) const override {
    if (kill_failing()) return fail("Operation not permitted");
    return real_.kill_process_group(pid);
  }
  Status write_input(const platform::ChildInput& input, std::string_view bytes) const override {
    if (auto failure = get(write_failure_)) return fail(*failure);
    return real_.write_input(input, bytes);
  }
  Result<platform::ReadOutcome> read_output(const platform::FileHandle& pipe,
                                            const platform::ReadCancel& cancel, std::span<char> buffer,
                                            std::optional<std::chrono::milliseconds> timeout) const override {
    if (auto failure = get(read_failure_)) return fail(*failure);
    return real_.read_output(pipe, cancel, buffer, timeout);
  }
  void cancel_reads(const platform::ReadCancel& cancel) const override { real_.cancel_reads(cancel); }

 private:
  void set(std::optional<std::string>& field, std::string text) {
    std::lock_guard lock(mutex_);
    field = std::move(text);
  }
  // Returns a copy, because the field may be replaced once the lock is released. The caller then
  // makes the real call without the mutex, so a wait or read that blocks does not hold up the
  // setters.
  std::optional<std::string> get(const std::optional<std::string>& field) const {
    std::lock_guard lock(mutex_);
    return field;
  }
  bool kill_failing() const {
    std::lock_guard lock(mutex_);
    return kill_failing_;
  }

  const platform::ProcessOps& real_;
  // Guards the fields below it, and is mutable because the operations that lock it are const.
  mutable std::mutex mutex_;
  std::optional<std::string> wait_failure_;
  std::optional<std::string> read_failure_;
  std::optional<std::string> write_failure_;
  bool kill_failing_ = false;
  std::optional<platform::EnvironmentList> host_environment_;
};

}  // namespace morvek
