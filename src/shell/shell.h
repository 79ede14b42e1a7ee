#pragma once
// The desktop shell as the host sees it: one application with one window `main` whose page
// reaches the host through invocations and receives events. Two backends implement it: the
// GTK/WebKitGTK application and a JSON-lines host for tests. Host code includes only this.
#include <any>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/page_store.h"
#include "shell/permissions.h"
#include "util/result.h"

namespace morvek::shell {

using Json = nlohmann::json;

// ---- Generated context -------------------------------------------------------------------

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool center = true;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string install_mode;
};

// Everything the shell needs before it can open the window; built once and never changed.
struct Context {
  std::string product_name;
  std::string identifier;
  std::string version;
  WindowConfig window;
  std::string content_security_policy;
  UpdaterSettings updater;
  const PageStore* page_store = nullptr;
  Permissions permissions;
  // Scripts run in every page before the page's own, in this order.
  std::vector<std::string> init_scripts;
};

// ---- Invocations -------------------------------------------------------------------------

// Ends one page call exactly once. Thread-safe: a handler may answer from any thread; the
// backend delivers the answer on its own terms. A responder dropped unanswered rejects, so a
// page call never hangs because a handler lost it.
class Responder {
 public:
  using Deliver = std::function<void(Result<Json>)>;
  Responder() = default;
  explicit Responder(Deliver deliver) : deliver_(std::move(deliver)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(Json answer);
  void reject(std::string error);
  bool pending() const { return static_cast<bool>(deliver_); }

 private:
  void finish(Result<Json> outcome);
  Deliver deliver_;
};

struct Invocation {
  std::string command;
  Json args;  // the argument object as the page sent it
  std::string window_label;
  Responder responder;
};

// ---- Menu ----------------------------------------------------------------------------------

enum class PredefinedItem { quit, cut, copy, paste, select_all };

struct MenuEntry {
  enum class Kind { item, separator, predefined };
  Kind kind = Kind::item;
  std::string id;
  std::string label;
  std::string accelerator;  // shell syntax, e.g. "CmdOrCtrl+Shift+S"; empty for none
  bool enabled = true;
  PredefinedItem predefined = PredefinedItem::quit;

  static MenuEntry item(std::string id, std::string label, std::string accelerator = {},
                        bool enabled = true);
  static MenuEntry separator();
  static MenuEntry standard(PredefinedItem which, std::string label);
};

struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
};

struct Menu {
  std::vector<Submenu> submenus;
};

// ---- Dialogs -----------------------------------------------------------------------------

enum class MessageLevel { info, warning, error };

struct MessageOptions {
  std::string title;
  std::string message;
  MessageLevel level = MessageLevel::info;
  // Two custom-labelled buttons (accept, refuse) instead of the single OK button.
  std::optional<std::pair<std::string, std::string>> buttons;
  // Shows the refusing button first and makes it the default, for an accept that destroys.
  bool refuse_first = false;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

enum class PathDialogKind { open_file, save_file, pick_folder };

struct PathDialogOptions {
  PathDialogKind kind = PathDialogKind::open_file;
  std::string title;
  std::string default_path;
  // Save dialogs: the proposed file name; `default_path` is then the folder to start in.
  std::string default_name;
  std::vector<FileFilter> filters;
  bool executables_only = false;
};

Json to_json(const MessageOptions& options);
Json to_json(const PathDialogOptions& options);
std::string_view dialog_kind_name(PathDialogKind kind);

// ---- Window and loop ---------------------------------------------------------------------

// The window `main` and its web view. Main thread only.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual std::string title() const = 0;
  virtual Status unminimize() = 0;
  virtual Status show() = 0;
  virtual Status focus() = 0;
  virtual Status destroy() = 0;
  virtual Result<bool> is_fullscreen() const = 0;
  virtual Result<bool> is_maximized() const = 0;
  virtual Status set_fullscreen(bool fullscreen) = 0;
  virtual Result<double> zoom() const = 0;
  virtual Status set_zoom(double factor) = 0;
  virtual Status eval_script(const std::string& script) = 0;
};

struct WindowEvent {
  enum class Kind { close_requested, destroyed };
  Kind kind = Kind::close_requested;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

struct RunEvent {
  enum class Kind { ready, exit_requested, exit };
  Kind kind = Kind::ready;
  std::optional<int> code;  // the exit code asked for or ended with
  bool exit_prevented = false;
  void prevent_exit() { exit_prevented = true; }
};

// ---- The application ---------------------------------------------------------------------

class App {
 public:
  virtual ~App() = default;

  // Shared states, registered once by type at start-up and handed out to every handler.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::unique_lock lock(states_mutex_);
    states_.emplace(std::type_index(typeid(T)), std::move(state));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::shared_lock lock(states_mutex_);
    const auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(found->second);
  }

  // Page events; callable from any thread. Fails when no page can receive it.
  virtual Status emit(const std::string& event, Json payload) = 0;

  // Services. Each blocks the calling thread until the user or the system answers; callable
  // from worker threads and from the main thread.
  virtual bool show_message(const MessageOptions& options) = 0;  // true: OK or the accept button
  virtual std::optional<std::string> pick_path(const PathDialogOptions& options) = 0;
  // The same two dialogs without a waiting thread: they return at once and `done` runs once
  // with the answer, on whichever thread the answer arrives. A command hands its responder to
  // `done`, so an open box holds no worker; work after the answer belongs on a pool again.
  // Backends without a window system may answer before returning.
  virtual void show_message_async(const MessageOptions& options, std::function<void(bool)> done) {
    done(show_message(options));
  }
  virtual void pick_path_async(const PathDialogOptions& options,
                               std::function<void(std::optional<std::string>)> done) {
    done(pick_path(options));
  }
  virtual Status open_url(const std::string& url) = 0;
  virtual Status open_path(const std::string& path) = 0;
  virtual Status write_clipboard(const std::string& text) = 0;

  // Main thread only: the window `main`, or nullptr before it exists or after it is gone.
  virtual Window* main_window() = 0;
  // Ends the event loop with this code; no exit request is raised.
  virtual void exit(int code) = 0;
  // Raises an exit request that the run-event handler may hold back.
  virtual void request_exit(int code) = 0;
  // Runs `task` on the main thread's loop.
  virtual void run_on_main(std::function<void()> task) = 0;
  // Replaces the process with `executable` after the page's web processes ended and the
  // single-instance listener and every other descriptor closed. `pending` is the page call
  // that asked for it: it ends with the process, unanswered.
  virtual void restart(const std::filesystem::path& executable, Responder pending) = 0;

  // Async runtime: one pool for commands, one for blocking work.
  virtual void spawn(std::function<void()> task) = 0;
  virtual void spawn_blocking(std::function<void()> task) = 0;

  // Runs the event loop until it ends; returns the loop's exit code.
  virtual int run() = 0;

  virtual const Context& context() const = 0;
  virtual Result<std::filesystem::path> resource_dir() const = 0;
  // Test-only values given to the headless host on its command line; empty in the real app.
  virtual const Json& test_settings() const = 0;

 private:
  mutable std::shared_mutex states_mutex_;
  std::map<std::type_index, std::any> states_;
};

// What the host hands the shell to run the application.
struct Handlers {
  std::function<Result<Menu>(App&)> build_menu;
  std::function<void(App&, const std::string& item_id)> on_menu_event;
  std::function<Status(App&)> setup;
  // True: the dispatcher took the invocation (moved its responder out). False: the shell
  // rejects it as an unknown command.
  std::function<bool(App&, Invocation&)> dispatch;
  std::function<void(App&, Window&, WindowEvent&)> on_window_event;
  std::function<void(App&, RunEvent&)> on_run_event;
  std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>
      on_second_instance;
  // The user data directory; keys the single-instance guard and holds the web view's data.
  std::function<std::filesystem::path()> user_data_dir;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Builds the application. A second launch hands over to the running instance and ends the
  // process with code 0 inside this call.
  virtual Result<std::unique_ptr<App>> build(Context context, Handlers handlers) = 0;
};

// Texts the shell itself answers with.
std::string command_not_found_text(const std::string& command);
std::string not_allowed_text(const std::string& command);
inline constexpr std::string_view setup_failure_prefix =
    "Failed to setup app: error encountered during setup hook: ";

}  // namespace morvek::shell
