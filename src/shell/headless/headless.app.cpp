#include <condition_variable>
#include <deque>
#include <future>
#include <iostream>
#include <map>
#include <thread>

#include "shell/app_base.h"
#include "shell/headless/headless.h"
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
  }

  Status emit(const std::string& event, Json payload) override {
    write({{"event", event}, {"payload", std::move(payload)}});
    return {};
  }

  bool show_message(const MessageOptions& options) override {
    const Json answer = ask("message", to_json(options));
    // Only an explicit yes counts: a dialog that cannot be answered refuses.
    if (answer == true || answer == "ok") return true;
    return options.buttons && answer.is_string() && answer.get<std::string>() == options.buttons->first;
  }

  std::optional<std::string> pick_path(const PathDialogOptions& options) override {
    const Json answer = ask(std::string(dialog_kind_name(options.kind)), to_json(options));
    if (answer.is_string()) return answer.get<std::string>();
    return std::nullopt;
  }

  Status open_url(const std::string& url) override { return effect("open-url", url); }
  Status open_path(const std::string& path) override { return effect("open-path", path); }
  Status write_clipboard(const std::string& text) override { return effect("clipboard", text); }
  Status report_eval(const std::string& script) { return effect("eval", script); }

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

    int code = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(loop_mutex_);
        loop_ready_.wait(lock, [&] { return exit_code_ || !queue_.empty(); });
        if (exit_code_) {
          code = *exit_code_;
          break;
        }
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
    RunEvent ended;
    ended.kind = RunEvent::Kind::exit;
    ended.code = code;
    if (handlers().on_run_event) handlers().on_run_event(*this, ended);
    std::cout.flush();
    // Worker threads may still be blocked in a dialog or a child process; like a desktop
    // application, the process ends without waiting for them.
    std::_Exit(code);
  }

 private:
  void raise_exit_request(std::optional<int> code) {
    RunEvent request;
    request.kind = RunEvent::Kind::exit_requested;
    request.code = code;
    if (handlers().on_run_event) handlers().on_run_event(*this, request);
    if (!request.exit_prevented) exit(code.value_or(0));
  }

  void write(const Json& line) {
    const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::lock_guard lock(output_mutex_);
    std::cout << text << '\n';
    std::cout.flush();
  }

  Status effect(const char* kind, const std::string& value) {
    write({{"effect", kind}, {"value", value}});
    return {};
  }

  Json ask(const std::string& kind, Json options) {
    std::future<Json> answer;
    std::uint64_t rid = 0;
    {
      std::lock_guard lock(dialog_mutex_);
      if (input_closed_) return nullptr;
      rid = next_rid_++;
      answer = pending_dialogs_[rid].get_future();
    }
    write({{"request", kind}, {"rid", rid}, {"options", std::move(options)}});
    return answer.get();
  }

  void answer_dialog(const Json& line) {
    if (!line["rid"].is_number_unsigned()) return;
    std::lock_guard lock(dialog_mutex_);
    const auto found = pending_dialogs_.find(line["rid"].get<std::uint64_t>());
    if (found == pending_dialogs_.end()) return;
    found->second.set_value(line.contains("result") ? line["result"] : Json());
    pending_dialogs_.erase(found);
  }

  void read_input() {
    std::string text;
    while (std::getline(std::cin, text)) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto line = parse_json_text(text);
      if (!line || !line->is_object()) {
        std::cerr << "morvek-headless: ignored a line that is not a JSON object\n";
        continue;
      }
      if (line->contains("rid")) {
        answer_dialog(*line);
      } else if (line->contains("cmd") && (*line)["cmd"].is_string()) {
        run_on_main([this, line = std::move(*line)]() mutable { invoke(std::move(line)); });
      } else if (line->contains("menu") && (*line)["menu"].is_string()) {
        run_on_main([this, id = (*line)["menu"].get<std::string>()] {
          if (handlers().on_menu_event) handlers().on_menu_event(*this, id);
        });
      } else if ((*line).value("window", "") == "close") {
        run_on_main([this] { close_window(); });
      }
    }
    {
      std::lock_guard lock(dialog_mutex_);
      input_closed_ = true;
      for (auto& [rid, promise] : pending_dialogs_) promise.set_value(nullptr);
      pending_dialogs_.clear();
    }
    request_exit(0);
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

  std::mutex dialog_mutex_;
  std::map<std::uint64_t, std::promise<Json>> pending_dialogs_;
  std::uint64_t next_rid_ = 1;
  bool input_closed_ = false;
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
