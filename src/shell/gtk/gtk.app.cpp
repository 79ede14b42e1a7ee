#include "shell/gtk/gtk.app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "platform/environment.h"
#include "shell/gtk/gtk.bridge.h"
#include "shell/gtk/gtk.desktop.h"
#include "shell/gtk/gtk.h"
#include "shell/gtk/gtk.webview.h"
#include "shell/gtk/gtk.window.h"
#include "shell/updater.h"

namespace morvek::shell {
namespace {

constexpr int setup_failure_exit_code = 1;

// Not fflush(nullptr): that also locks stdin, which a reader thread may hold in a read.
void flush_output() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

// One task handed to the main loop. Each task is its own idle source: sources of one
// priority run in the order they were added, and a task that opens a dialog (a nested
// loop) does not keep the ones behind it from running.
gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

std::filesystem::path current_dir() {
  char* cwd = g_get_current_dir();
  std::filesystem::path path(cwd);
  g_free(cwd);
  return path;
}

}  // namespace

GtkApp::GtkApp(Context context, Handlers handlers, std::vector<std::string> launch_args, Json test_settings)
    : AppBase(std::move(context), std::move(handlers)),
      main_thread_(std::this_thread::get_id()),
      launch_args_(std::move(launch_args)),
      test_settings_(std::move(test_settings)),
      loop_(g_main_loop_new(nullptr, FALSE)),
      bridge_token_(make_bridge_token()),
      debug_events_(platform::env_var("MORVEK_DEBUG_EVENTS") == "1") {}

GtkApp::~GtkApp() {
  window_.reset();
  retired_window_.reset();
  if (web_context_) g_object_unref(web_context_);
  g_main_loop_unref(loop_);
}

Status GtkApp::prepare() {
  menu_ = MORVEK_TRY(build_menu());
  const std::filesystem::path user_data =
      handlers().user_data_dir ? handlers().user_data_dir() : std::filesystem::path();
  const std::string name = single_instance_name(context().identifier, current_uid(), user_data);
  auto role = single_instance_.acquire(name, launch_args_, current_dir().string(),
                                       [this](std::vector<std::string> args, std::string cwd) {
                                         second_instance(std::move(args), std::move(cwd));
                                       });
  if (!role) {
    // Running twice beats not running at all: the guard only keeps a second window away.
    std::cerr << "morvek: no single-instance guard: " << role.error() << std::endl;
  } else if (*role == SingleInstanceGuard::Role::handed_over) {
    flush_output();
    std::_Exit(0);
  }
  return {};
}

void GtkApp::install_signal_handlers() {
  const auto on_signal = [](gpointer self) -> gboolean {
    static_cast<GtkApp*>(self)->raise_exit_request(std::nullopt);
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, on_signal, this);
  g_unix_signal_add(SIGINT, on_signal, this);
}

int GtkApp::run() {
  install_signal_handlers();
  const std::filesystem::path user_data =
      handlers().user_data_dir ? handlers().user_data_dir() : std::filesystem::path();
  web_context_ = create_web_context(context(), user_data / "webview");
  window_ = std::make_unique<GtkMainWindow>(*this, web_context_, menu_, bridge_token_);
  page_alive_ = true;

  // The start-up step runs before the loop serves anything: the page's first file request
  // and its first command wait behind it.
  if (!run_setup()) {
    flush_output();
    std::_Exit(setup_failure_exit_code);
  }
  RunEvent ready;
  ready.kind = RunEvent::Kind::ready;
  if (handlers().on_run_event) handlers().on_run_event(*this, ready);

  if (!exit_code_) g_main_loop_run(loop_);
  const int code = exit_code_.value_or(0);

  RunEvent ended;
  ended.kind = RunEvent::Kind::exit;
  ended.code = code;
  if (handlers().on_run_event) handlers().on_run_event(*this, ended);
  keep_clipboard_after_exit();
  flush_output();
  // Worker threads may still be blocked in a dialog wait or a child process; like any
  // desktop application the process ends without waiting for them.
  std::_Exit(code);
}

void GtkApp::run_on_main(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, owned, drop_task);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void GtkApp::restart(const std::filesystem::path& executable, Responder pending) {
  auto call = std::make_shared<Responder>(std::move(pending));
  run_on_main([this, executable, call] {
    // The page goes first, with its web processes: nothing may be left of the old program
    // once the new one runs in its place.
    page_alive_ = false;
    dialogs_.close_all();
    window_.reset();
    retired_window_.reset();
    if (web_context_) {
      g_object_unref(web_context_);
      web_context_ = nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      int status = 0;
      const pid_t ended = ::waitpid(-1, &status, WNOHANG);
      if (ended < 0 && errno == ECHILD) break;
      if (ended > 0) continue;
      if (std::chrono::steady_clock::now() >= deadline) break;
      g_usleep(20'000);
    }
    single_instance_.release();
    flush_output();
    // Standard input, output and error stay; every other descriptor closes on the exec.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    const std::string failure = exec_installed_update(executable, launch_args_);
    std::cerr << "墨维克" << failure << std::endl;
    flush_output();
    std::_Exit(1);
  });
}

Status GtkApp::emit(const std::string& event, Json payload) {
  if (!page_alive_) return fail("the window " + context().window.label + " has no page to receive " + event);
  run_on_main([this, event, payload = std::move(payload)] {
    if (!window_ || !window_->alive()) return;
    if (debug_events_) copy_event_to_stderr(event, payload);
    window_->deliver_event(event, payload);
  });
  return {};
}

void GtkApp::copy_event_to_stderr(const std::string& event, const Json& payload) const {
  const Json line = {{"event", event}, {"payload", payload}};
  const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  // One call for the whole line: the stream's lock keeps what other threads write to
  // standard error from landing inside it.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

bool GtkApp::show_message(const MessageOptions& options) {
  return on_main([&] {
    GtkWindow* parent = window_ ? window_->gtk_window() : nullptr;
    return run_message_dialog(parent, options, dialogs_);
  });
}

std::optional<std::string> GtkApp::pick_path(const PathDialogOptions& options) {
  return on_main([&] {
    GtkWindow* parent = window_ ? window_->gtk_window() : nullptr;
    return run_path_dialog(parent, options, dialogs_);
  });
}

void GtkApp::show_message_async(const MessageOptions& options, std::function<void(bool)> done) {
  run_on_main([this, options, done = std::move(done)]() mutable {
    GtkWindow* parent = window_ ? window_->gtk_window() : nullptr;
    open_message_dialog(parent, options, dialogs_, std::move(done));
  });
}

void GtkApp::pick_path_async(const PathDialogOptions& options,
                             std::function<void(std::optional<std::string>)> done) {
  run_on_main([this, options, done = std::move(done)]() mutable {
    GtkWindow* parent = window_ ? window_->gtk_window() : nullptr;
    open_path_dialog(parent, options, dialogs_, std::move(done));
  });
}

Status GtkApp::open_url(const std::string& url) {
  return on_main([&] { return open_uri_with_default_handler(url); });
}

Status GtkApp::open_path(const std::string& path) {
  return on_main([&] { return open_path_with_default_handler(path); });
}

Status GtkApp::write_clipboard(const std::string& text) {
  return on_main([&] { return write_clipboard_text(text); });
}

Window* GtkApp::main_window() {
  if (window_ && window_->alive()) return window_.get();
  return nullptr;
}

void GtkApp::exit(int code) {
  if (!is_main_thread()) return run_on_main([this, code] { exit(code); });
  if (!exit_code_) exit_code_ = code;
  // An open dialog runs a nested loop that would keep the main loop from returning.
  dialogs_.close_all();
  g_main_loop_quit(loop_);
}

void GtkApp::request_exit(int code) {
  run_on_main([this, code] { raise_exit_request(code); });
}

void GtkApp::raise_exit_request(std::optional<int> code) {
  // While the handler is still deciding on one request (its dialog is open), a further
  // request raised from the loop would only stack a second dialog on the first, so it is
  // dropped. (A second SIGTERM never gets here meanwhile: GLib does not run the signal source
  // again while its handler runs, so that one is asked about after the first is answered.)
  if (exit_request_active_ || exit_code_) return;
  exit_request_active_ = true;
  RunEvent request;
  request.kind = RunEvent::Kind::exit_requested;
  request.code = code;
  if (handlers().on_run_event) handlers().on_run_event(*this, request);
  exit_request_active_ = false;
  if (!request.exit_prevented) exit(code.value_or(0));
}

bool GtkApp::window_close_requested(Window& window) {
  if (close_request_active_) return true;
  close_request_active_ = true;
  WindowEvent event;
  event.kind = WindowEvent::Kind::close_requested;
  if (handlers().on_window_event) handlers().on_window_event(*this, window, event);
  close_request_active_ = false;
  return event.close_prevented;
}

void GtkApp::window_destroyed() {
  // Called from inside GTK's destroy, possibly within a handler that is still running:
  // tell the handlers on the next turn of the loop.
  page_alive_ = false;
  run_on_main([this] {
    if (!window_ || window_->alive()) return;
    retired_window_ = std::move(window_);
    WindowEvent event;
    event.kind = WindowEvent::Kind::destroyed;
    if (handlers().on_window_event) handlers().on_window_event(*this, *retired_window_, event);
    // The last window gone ends the application through an ordinary exit request.
    raise_exit_request(std::nullopt);
  });
}

void GtkApp::invoke_from_page(Invocation invocation) { route_invocation(std::move(invocation), true); }

void GtkApp::menu_item_activated(const std::string& id) {
  if (handlers().on_menu_event) handlers().on_menu_event(*this, id);
}

void GtkApp::second_instance(std::vector<std::string> args, std::string cwd) {
  if (handlers().on_second_instance) handlers().on_second_instance(*this, args, cwd);
}

Result<std::filesystem::path> GtkApp::resource_dir() const {
  const auto executable = platform::executable_path();
  if (!executable) return fail("the executable's own path is unknown");
  const std::filesystem::path folder = executable->parent_path();
  std::error_code error;
  // In the build tree the resources sit beside the executable; installed, under the
  // prefix's share folder.
  if (std::filesystem::is_directory(folder / "resources", error)) return folder / "resources";
  const std::filesystem::path installed = (folder / ".." / "share" / "morvek").lexically_normal();
  if (std::filesystem::is_directory(installed, error)) return installed;
  return fail("no resource folder beside " + folder.string() + " nor at " + installed.string());
}

// Empty in the application: only a test driver hands any in.
const Json& GtkApp::test_settings() const { return test_settings_; }

namespace {

class GtkBackend final : public Backend {
 public:
  GtkBackend(std::vector<std::string> args, Json test_settings)
      : args_(std::move(args)), test_settings_(std::move(test_settings)) {}

  Result<std::unique_ptr<App>> build(Context context, Handlers handlers) override {
    g_set_prgname("morvek");
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    g_set_application_name(context.product_name.c_str());
    auto app = std::make_unique<GtkApp>(std::move(context), std::move(handlers), args_, test_settings_);
    MORVEK_CHECK(app->prepare());
    return std::unique_ptr<App>(std::move(app));
  }

 private:
  std::vector<std::string> args_;
  Json test_settings_;
};

std::vector<std::string> launch_args(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace

std::unique_ptr<Backend> make_gtk_backend(int argc, char** argv) {
  return std::make_unique<GtkBackend>(launch_args(argc, argv), Json::object());
}

std::unique_ptr<Backend> make_gtk_backend_for_tests(int argc, char** argv, Json test_settings) {
  return std::make_unique<GtkBackend>(launch_args(argc, argv), std::move(test_settings));
}

}  // namespace morvek::shell
