#pragma once
// The GTK application: owns the event loop, the window `main`, the web context and the
// single-instance guard. Every GTK call happens on the thread that built it (the main
// thread); the App services marshal to it from other threads.
#include <atomic>
#include <future>
#include <thread>
#include <type_traits>

#include "shell/app_base.h"
#include "shell/gtk/gtk.dialogs.h"
#include "shell/gtk/gtk.single_instance.h"

typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitWebContext WebKitWebContext;

namespace morvek::shell {

class GtkMainWindow;

class GtkApp final : public AppBase {
 public:
  GtkApp(Context context, Handlers handlers, std::vector<std::string> launch_args, Json test_settings = Json::object());
  ~GtkApp() override;

  // Builds the menu and takes the single-instance guard. A second launch hands its
  // arguments to the running instance and ends the process with code 0 in here.
  Status prepare();

  Status emit(const std::string& event, Json payload) override;
  bool show_message(const MessageOptions& options) override;
  std::optional<std::string> pick_path(const PathDialogOptions& options) override;
  void show_message_async(const MessageOptions& options, std::function<void(bool)> done) override;
  void pick_path_async(const PathDialogOptions& options,
                       std::function<void(std::optional<std::string>)> done) override;
  Status open_url(const std::string& url) override;
  Status open_path(const std::string& path) override;
  Status write_clipboard(const std::string& text) override;
  Window* main_window() override;
  void exit(int code) override;
  void request_exit(int code) override;
  void run_on_main(std::function<void()> task) override;
  void restart(const std::filesystem::path& executable, Responder pending) override;
  int run() override;
  Result<std::filesystem::path> resource_dir() const override;
  const Json& test_settings() const override;

  // The parts of the backend call these on the main thread.
  void invoke_from_page(Invocation invocation);
  void menu_item_activated(const std::string& id);
  // True when the window-event handler held the close back.
  bool window_close_requested(Window& window);
  // The window `main` is gone; the event handlers learn it on the next turn of the loop.
  void window_destroyed();
  DialogRegistry& dialogs() { return dialogs_; }

  bool is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Runs `work` on the main thread and waits for its result; on the main thread itself it
  // runs at once, so a caller inside a nested dialog loop never waits on itself.
  template <class F>
  std::invoke_result_t<F&> on_main(F&& work) {
    using T = std::invoke_result_t<F&>;
    if (is_main_thread()) return work();
    std::promise<T> done;
    auto result = done.get_future();
    run_on_main([&] {
      if constexpr (std::is_void_v<T>) {
        work();
        done.set_value();
      } else {
        done.set_value(work());
      }
    });
    return result.get();
  }

 private:
  void raise_exit_request(std::optional<int> code);
  void second_instance(std::vector<std::string> args, std::string cwd);
  void install_signal_handlers();
  void copy_event_to_stderr(const std::string& event, const Json& payload) const;

  std::thread::id main_thread_;
  std::vector<std::string> launch_args_;
  Json test_settings_;
  Menu menu_;
  SingleInstanceGuard single_instance_;
  DialogRegistry dialogs_;
  GMainLoop* loop_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::unique_ptr<GtkMainWindow> window_;
  std::unique_ptr<GtkMainWindow> retired_window_;
  // Whether a page can still receive events; read by emitters on any thread.
  std::atomic<bool> page_alive_ = false;
  std::optional<int> exit_code_;
  bool exit_request_active_ = false;
  bool close_request_active_ = false;
  std::string bridge_token_;
  // MORVEK_DEBUG_EVENTS=1: every event sent to the page is also written to standard error.
  const bool debug_events_;
};

}  // namespace morvek::shell
