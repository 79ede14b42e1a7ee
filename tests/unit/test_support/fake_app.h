/*
 * Stands in for the shell's application and window, noting calls in public vectors and answering
 * from public fields. A test sets the answers, runs the code under test, and calls join_tasks()
 * before it reads the vectors, since spawned tasks may append to them from their own threads.
 * mutex_ guards those appends, but a test's direct reads take no lock.
 */
#pragma once
// An application without a window system for unit tests: commands run on real threads,
// events and service calls are recorded, dialogs answer what the test scripted.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace morvek {

// A window that records what is asked of it; `fail_with` makes every request fail.
class FakeWindow : public shell::Window {
 public:
  std::string label() const override { return "main"; }
  std::string title() const override { return "墨维克 Morvek"; }
  Status unminimize() override { return act("unminimize"); }
  Status show() override { return act("show"); }
  Status focus() override { return act("focus"); }
  Status destroy() override { return act("destroy"); }
  Result<bool> is_fullscreen() const override {
    if (fail_with) return fail(*fail_with);
    return fullscreen;
  }
  Result<bool> is_maximized() const override { return false; }
  Status set_fullscreen(bool value) override {
    // act() runs first, so a failing request leaves the value as it was.
    MORVEK_CHECK(act("fullscreen"));
    fullscreen = value;
    return {};
  }
  Result<double> zoom() const override { return zoom_factor; }
  Status set_zoom(double factor) override {
    MORVEK_CHECK(act("zoom"));
    zoom_factor = factor;
    zoom_history.push_back(factor);
    return {};
  }
  Status eval_script(const std::string& script) override {
    MORVEK_CHECK(act("eval"));
    scripts.push_back(script);
    return {};
  }

  std::optional<std::string> fail_with;
  bool fullscreen = false;
  double zoom_factor = 1.0;
  std::vector<double> zoom_history;
  std::vector<std::string> scripts;
  std::vector<std::string> requests;

 private:
  Status act(const char* request) {
    // Recorded before the failure is decided, so `requests` also lists attempts that failed, while
    // `scripts` and `zoom_history` hold the successful ones.
    requests.push_back(request);
    if (fail_with) return fail(*fail_with);
    return {};
  }
};

class FakeApp : public shell::App {
 public:
  explicit FakeApp(shell::Context context = {}) : context_(std::move(context)) {}
  ~FakeApp() override {
    // A std::thread destroyed while still joinable would end the program.
    for (auto& thread : threads_) thread.join();
  }

  Status emit(const std::string& event, shell::Json payload) override {
    std::lock_guard lock(mutex_);
    if (!emit_works) return fail("no page to receive events");
    events.emplace_back(event, std::move(payload));
    return {};
  }
  bool show_message(const shell::MessageOptions& options) override {
    std::lock_guard lock(mutex_);
    messages.push_back(options);
    return message_answer;
  }
  std::optional<std::string> pick_path(const shell::PathDialogOptions& options) override {
    std::lock_guard lock(mutex_);
    path_dialogs.push_back(options);
    return path_answer;
  }
  Status open_url(const std::string& url) override { return record("open-url", url); }
  Status open_path(const std::string& path) override { return record("open-path", path); }
  Status write_clipboard(const std::string& text) override { return record("clipboard", text); }
  shell::Window* main_window() override { return window; }
  // Notes the code and lets the program go on. request_exit writes the same field, and the later
  // call wins.
  void exit(int code) override { exit_code = code; }
  void request_exit(int code) override { exit_code = code; }
  // Runs the task at once on the calling thread, so the caller must not hold a lock that the task
  // needs.
  void run_on_main(std::function<void()> task) override { task(); }
  void restart(const std::filesystem::path& executable, shell::Responder pending) override {
    (void)record("restart", executable.string());
    // record() has locked and released mutex_ by now; taking the lock before that call would
    // deadlock. The responder is kept unanswered for the test, even when effect_failure keeps the
    // restart out of `effects`.
    std::lock_guard lock(mutex_);
    restart_calls.push_back(std::move(pending));
  }
  void spawn(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(task));
  }
  void spawn_blocking(std::function<void()> task) override { spawn(std::move(task)); }
  int run() override { return 0; }
  const shell::Context& context() const override { return context_; }
  Result<std::filesystem::path> resource_dir() const override {
    if (resources) return *resources;
    return fail("no resource folder");
  }
  const shell::Json& test_settings() const override { return settings_; }

  // Waits until every spawned task has finished.
  void join_tasks() {
    for (;;) {
      std::vector<std::thread> running;
      {
        std::lock_guard lock(mutex_);
        // Taken out under the lock but joined without it, since a task may need mutex_ for emit()
        // or spawn() before it can finish. The loop then looks again: if A spawns B after this
        // swap, this round joins A and the next one B. A spawned task must not call this, as it
        // would wait for itself.
        running.swap(threads_);
      }
      if (running.empty()) return;
      for (auto& thread : running) thread.join();
    }
  }

  std::optional<std::filesystem::path> resources;
  // Not owned; null until a test sets it.
  shell::Window* window = nullptr;
  bool emit_works = true;
  std::optional<std::string> effect_failure;  // makes opener and clipboard calls fail
  bool message_answer = true;
  // Left empty, pick_path answers with no path, as after a cancelled dialog.
  std::optional<std::string> path_answer;
  // Empty until an exit is asked for, which sets it apart from an exit with code 0.
  std::optional<int> exit_code;
  std::vector<std::pair<std::string, shell::Json>> events;
  std::vector<shell::MessageOptions> messages;
  std::vector<shell::PathDialogOptions> path_dialogs;
  std::vector<std::pair<std::string, std::string>> effects;
  std::vector<shell::Responder> restart_calls;

 private:
  Status record(const char* kind, const std::string& value) {
    std::lock_guard lock(mutex_);
    // A scripted failure leaves no entry, so `effects` lists the calls that succeeded, as pairs
    // such as "open-url" and the address.
    if (effect_failure) return fail(*effect_failure);
    effects.emplace_back(kind, value);
    return {};
  }

  shell::Context context_;
  shell::Json settings_ = shell::Json::object();
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace morvek
