#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <iostream>
#include <map>
#include <thread>

#include "platform/line_reader.h"
#include "platform/read_json.h"
#include "shell/app_base.h"
#include "shell/headless/headless.h"
#include "shell/headless_protocol.h"
#include "util/json_file.h"
#include "util/path_fold.h"

namespace morvek::shell {
namespace {

struct Options {
  std::optional<std::filesystem::path> resources;
  std::optional<std::filesystem::path> settings;
};

class HeadlessApp;

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessApp& app, std::string label, std::string title)
      : app_(app), label_(std::move(label)), title_(std::move(title)) {}
  std::string label() const override { return label_; }
  std::string title() const override { return title_; }
  Status unminimize() override { return {}; }
  Status show() override { return {}; }
  Status focus() override { return {}; }
  Status destroy() override;
  Result<bool> is_fullscreen() const override { return fullscreen_; }
  Result<bool> is_maximized() const override { return false; }
  Status set_fullscreen(bool fullscreen) override {
    fullscreen_ = fullscreen;
    return {};
  }
  Result<double> zoom() const override { return zoom_; }
  Status set_zoom(double factor) override {
    zoom_ = factor;
    return {};
  }
  Status eval_script(const std::string& script) override;

 private:
  HeadlessApp& app_;
  std::string label_;
  std::string title_;
  bool fullscreen_ = false;
  double zoom_ = 1.0;
};

class HeadlessApp final : public AppBase {
 public:
  HeadlessApp(Context context, Handlers handlers, Options options, Json test_settings)
      : AppBase(std::move(context), std::move(handlers)),
        options_(std::move(options)),
        test_settings_(std::move(test_settings)) {}

  ~HeadlessApp() override {
    if (reader_.joinable()) reader_.detach();  // blocked in a read of stdin; ends with the process
    if (output_watch_.joinable()) output_watch_.detach();
  }

  Status emit(const std::string& event, Json payload) override {
    write({{"event", event}, {"payload", std::move(payload)}});
    return {};
  }

  bool show_message(const MessageOptions& options) override {
    return message_accepted(options, ask("message", to_json(options)));
  }

  std::optional<std::string> pick_path(const PathDialogOptions& options) override {
    return chosen_path(ask(std::string(dialog_kind_name(options.kind)), to_json(options)));
  }

  void show_message_async(const MessageOptions& options, std::function<void(bool)> done) override {
    ask_async("message", to_json(options),
              [options, done = std::move(done)](const Json& answer) { done(message_accepted(options, answer)); });
  }

  void pick_path_async(const PathDialogOptions& options,
                       std::function<void(std::optional<std::string>)> done) override {
    ask_async(std::string(dialog_kind_name(options.kind)), to_json(options),
              [done = std::move(done)](const Json& answer) { done(chosen_path(answer)); });
  }

  Status open_url(const std::string& url) override { return effect("open-url", url); }
  Status open_path(const std::string& path) override { return effect("open-path", path); }
  Status write_clipboard(const std::string& text) override { return effect("clipboard", text); }
  Status report_eval(const std::string& script) { return effect("eval", script); }
  // Reported instead of done; the call that asked stays open, as the process would be gone.
  void restart(const std::filesystem::path& executable, Responder pending) override {
    {
      std::lock_guard lock(restart_mutex_);
      restart_calls_.push_back(std::move(pending));
    }
    {
      // Held on purpose: it keeps the host's end waiting no more than an answered call.
      std::lock_guard lock(loop_mutex_);
      ++held_;
    }
    (void)effect("restart", executable.string());
  }

  Window* main_window() override { return window_.get(); }

  void exit(int code) override {
    std::lock_guard lock(loop_mutex_);
    if (!exit_code_) exit_code_ = code;
    loop_ready_.notify_all();
  }

  void request_exit(int code) override {
    run_on_main([this, code] { raise_exit_request(code); });
  }

  void run_on_main(std::function<void()> task) override {
    std::lock_guard lock(loop_mutex_);
    queue_.push_back(std::move(task));
    loop_ready_.notify_all();
  }

  Result<std::filesystem::path> resource_dir() const override {
    if (options_.resources) return *options_.resources;
    return fail("the headless host was given no resource folder");
  }

  const Json& test_settings() const override { return test_settings_; }

  void window_destroyed() {
    WindowEvent event;
    event.kind = WindowEvent::Kind::destroyed;
    if (handlers().on_window_event && window_) handlers().on_window_event(*this, *window_, event);
    retired_window_ = std::move(window_);
    // The last window gone ends the application through an ordinary exit request.
    raise_exit_request(std::nullopt);
  }

  int run() override {
    // Menu first, before any window exists; then the window; then the start-up step. Lines
    // read meanwhile wait in the queue behind it.
    if (auto menu = build_menu(); !menu) {
      std::cerr << "墨维克启动失败：" << menu.error() << std::endl;
      return 1;
    }
    window_ = std::make_unique<HeadlessWindow>(*this, context().window.label, context().window.title);
    if (!run_setup()) {
      stop_pools();
      std::_Exit(1);
    }
    write({{"ready", true}});
    RunEvent ready;
    ready.kind = RunEvent::Kind::ready;
    if (handlers().on_run_event) handlers().on_run_event(*this, ready);
    reader_ = std::thread([this] { read_input(); });
    output_watch_ = std::thread([this] { watch_output(); });

    const int code = run_loop([&] { return exit_code_.has_value(); });
    RunEvent ended;
    ended.kind = RunEvent::Kind::exit;
    ended.code = code;
    // Ends a running task, whose run then answers like any other command.
    if (handlers().on_run_event) handlers().on_run_event(*this, ended);
    // The loop keeps turning for the commands still in flight: their handlers may need it.
    const auto deadline = std::chrono::steady_clock::now() + answer_grace;
    run_loop([&] { return unanswered_ <= held_ || output_closed_ || std::chrono::steady_clock::now() >= deadline; },
             deadline);
    std::cout.flush();
    // A worker thread may still be blocked past the grace (a slow fetch); like a desktop
    // application, the process ends without waiting for it.
    std::_Exit(code);
  }

 private:
  // How long the host waits at its end for the answers of commands still running.
  static constexpr std::chrono::seconds answer_grace{30};

  // Runs queued tasks until `done` holds (checked under the loop's lock); answers the exit code.
  template <class Done>
  int run_loop(Done done, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(loop_mutex_);
        const auto ready = [&] { return done() || !queue_.empty(); };
        if (deadline) loop_ready_.wait_until(lock, *deadline, ready);
        else loop_ready_.wait(lock, ready);
        if (done()) return exit_code_.value_or(0);
        if (queue_.empty()) continue;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  void raise_exit_request(std::optional<int> code, bool input_ended = false) {
    RunEvent request;
    request.kind = RunEvent::Kind::exit_requested;
    request.code = code;
    if (handlers().on_run_event) handlers().on_run_event(*this, request);
    if (!request.exit_prevented || input_ended) exit(code.value_or(0));
  }

  // Every command line read counts until its answer is written, so that the host answers
  // what it was asked before it ends.
  void begin_command() {
    std::lock_guard lock(loop_mutex_);
    ++unanswered_;
  }
  void end_command() {
    std::lock_guard lock(loop_mutex_);
    --unanswered_;
    loop_ready_.notify_all();
  }

  void write(const Json& line) {
    const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    bool failed = false;
    {
      std::lock_guard lock(output_mutex_);
      std::cout << text << '\n';
      std::cout.flush();
      failed = !std::cout;
    }
    if (failed) output_closed();
  }

  // Once a child has started, a closed output no longer ends the process by its signal, and
  // with nobody left to read the answers the host would go on for good. A pipe or socket
  // whose reader has gone reports an error or a hang-up without any write.
  void watch_output() {
    pollfd watched{.fd = STDOUT_FILENO, .events = 0, .revents = 0};
    for (;;) {
      const int ready = ::poll(&watched, 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (watched.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
    }
    output_closed();
  }

  // Nobody reads the answers any more: the host ends as it does at the end of its input.
  void output_closed() {
    {
      std::lock_guard lock(loop_mutex_);
      if (output_closed_) return;
      output_closed_ = true;
      loop_ready_.notify_all();
    }
    end_input();
  }

  Status effect(const char* kind, const std::string& value) {
    write({{"effect", kind}, {"value", value}});
    return {};
  }

  static bool message_accepted(const MessageOptions& options, const Json& answer) {
    // Only an explicit yes counts: a dialog that cannot be answered refuses.
    if (answer == true || answer == "ok") return true;
    return options.buttons && answer.is_string() && answer.get<std::string>() == options.buttons->first;
  }

  static std::optional<std::string> chosen_path(const Json& answer) {
    if (answer.is_string()) return answer.get<std::string>();
    return std::nullopt;
  }

  Json ask(const std::string& kind, Json options) {
    auto promise = std::make_shared<std::promise<Json>>();
    std::future<Json> answer = promise->get_future();
    ask_async(kind, std::move(options), [promise](const Json& result) { promise->set_value(result); });
    return answer.get();
  }

  // Asks for a dialog's answer; `done` runs on the reader thread when the answer line comes,
  // with null when input has ended (a cancelled dialog).
  void ask_async(const std::string& kind, Json options, std::function<void(const Json&)> done) {
    std::uint64_t rid = 0;
    {
      std::lock_guard lock(dialog_mutex_);
      if (!input_closed_) {
        rid = next_rid_++;
        pending_dialogs_.emplace(rid, std::move(done));
      }
    }
    if (rid == 0) return done(nullptr);
    write({{"request", kind}, {"rid", rid}, {"options", std::move(options)}});
  }

  void answer_dialog(const Json& line) {
    if (!line["rid"].is_number_unsigned()) return;
    std::function<void(const Json&)> done;
    {
      std::lock_guard lock(dialog_mutex_);
      const auto found = pending_dialogs_.find(line["rid"].get<std::uint64_t>());
      if (found == pending_dialogs_.end()) return;
      done = std::move(found->second);
      pending_dialogs_.erase(found);
    }
    done(line.contains("result") ? line["result"] : Json());
  }

  void read_input() {
    platform::LineReader input(platform::standard_input_descriptor);
    while (const auto text = input.next_line()) {
      ProtocolLine line = read_protocol_line(*text);
      switch (line.kind) {
        case ProtocolLine::Kind::blank:
        case ProtocolLine::Kind::ignored:
          break;
        case ProtocolLine::Kind::unreadable:
          write({{"id", nullptr}, {"error", std::move(line.error)}});
          break;
        case ProtocolLine::Kind::rejected:
          write({{"id", std::move(line.id)}, {"error", std::move(line.error)}});
          break;
        case ProtocolLine::Kind::dialog_answer:
          answer_dialog(line.message);
          break;
        case ProtocolLine::Kind::command:
          begin_command();
          run_on_main([this, message = std::move(line.message)]() mutable { invoke(std::move(message)); });
          break;
        case ProtocolLine::Kind::menu:
          run_on_main([this, id = line.message["menu"].get<std::string>()] {
            if (handlers().on_menu_event) handlers().on_menu_event(*this, id);
          });
          break;
        case ProtocolLine::Kind::window_close:
          run_on_main([this] { close_window(); });
          break;
      }
    }
    end_input();
  }

  // Called once the input has ended or the output has closed, from either side at most once.
  void end_input() {
    std::map<std::uint64_t, std::function<void(const Json&)>> open;
    {
      std::lock_guard lock(dialog_mutex_);
      if (input_closed_) return;
      input_closed_ = true;
      open.swap(pending_dialogs_);
    }
    // Nobody is left to answer them: every open dialog is cancelled.
    for (auto& [rid, done] : open) done(nullptr);
    // Nobody can answer a guard's question either: what it held back (a running task) ends
    // with the application.
    run_on_main([this] { raise_exit_request(0, true); });
  }

  void invoke(Json line) {
    Json id = line.contains("id") ? line["id"] : Json();
    Invocation invocation;
    invocation.command = line["cmd"].get<std::string>();
    invocation.args = line.contains("args") ? std::move(line["args"]) : Json::object();
    invocation.window_label = context().window.label;
    invocation.responder = Responder([this, id](Result<Json> outcome) {
      if (outcome) write({{"id", id}, {"ok", std::move(*outcome)}});
      else write({{"id", id}, {"error", std::move(outcome.error())}});
      end_command();
    });
    route_invocation(std::move(invocation), true);
  }

  void close_window() {
    if (!window_) return;
    WindowEvent event;
    event.kind = WindowEvent::Kind::close_requested;
    if (handlers().on_window_event) handlers().on_window_event(*this, *window_, event);
    if (!event.close_prevented) (void)window_->destroy();
  }

  Options options_;
  Json test_settings_;
  std::unique_ptr<HeadlessWindow> window_;
  std::unique_ptr<HeadlessWindow> retired_window_;
  std::thread reader_;

  std::mutex output_mutex_;
  std::mutex loop_mutex_;
  std::condition_variable loop_ready_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
  std::size_t unanswered_ = 0;  // command lines read whose answer is not yet written
  std::size_t held_ = 0;        // of those, the calls held for a restart: never answered
  bool output_closed_ = false;
  std::thread output_watch_;

  std::mutex dialog_mutex_;
  std::map<std::uint64_t, std::function<void(const Json&)>> pending_dialogs_;
  std::uint64_t next_rid_ = 1;
  bool input_closed_ = false;

  std::mutex restart_mutex_;
  std::vector<Responder> restart_calls_;
};

Status HeadlessWindow::destroy() {
  // Destroying from inside a window call: finish on the next turn of the loop.
  app_.run_on_main([&app = app_] { app.window_destroyed(); });
  return {};
}

Status HeadlessWindow::eval_script(const std::string& script) { return app_.report_eval(script); }

class HeadlessBackend final : public Backend {
 public:
  explicit HeadlessBackend(Options options) : options_(std::move(options)) {}

  Result<std::unique_ptr<App>> build(Context context, Handlers handlers) override {
    Json settings = Json::object();
    if (options_.settings) settings = MORVEK_TRY(read_json_file(*options_.settings));
    return std::make_unique<HeadlessApp>(std::move(context), std::move(handlers), options_,
                                         std::move(settings));
  }

 private:
  Options options_;
};

}  // namespace

std::unique_ptr<Backend> make_headless_backend(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--resources") options.resources = absolutize_path(argv[++i]);
    else if (flag == "--settings") options.settings = argv[++i];
  }
  return std::make_unique<HeadlessBackend>(std::move(options));
}

}  // namespace morvek::shell
