/*
 * Runs background tasks and answers the commands sent to the shell. `route_invocation` takes names
 * that start with `plugin:` through the permission check to the built-in answers, and gives the
 * others to the dispatch handler. The menu, setup and dispatch handlers are optional, each with a
 * default when absent. Tasks run on one of two thread pools, which the destructor stops and joins.
 */
#include "shell/app_base.h"

#include <iostream>

#include <fmt/format.h>

namespace morvek::shell {
namespace {

// Commands are short and many run at once; blocking work (a provider run, a dialog) keeps its
// thread for its whole duration, so that pool is larger.
constexpr std::size_t command_threads = 8;
constexpr std::size_t blocking_threads = 32;

}  // namespace

AppBase::AppBase(Context context, Handlers handlers)
    : context_(std::move(context)),
      handlers_(std::move(handlers)),
      command_pool_(command_threads),
      blocking_pool_(blocking_threads) {}

AppBase::~AppBase() { stop_pools(); }

// Returns at once, even when called from a pool thread; the task runs later on `command_pool_`.
void AppBase::spawn(std::function<void()> task) { asio::post(command_pool_, std::move(task)); }

void AppBase::spawn_blocking(std::function<void()> task) {
  asio::post(blocking_pool_, std::move(task));
}

// Stopping drops tasks that have not begun, and joining waits for those still running. Both pools
// are stopped before either is joined, so neither takes up queued work while the other is waited
// for. Must not run on a pool thread, which would wait for itself.
void AppBase::stop_pools() {
  command_pool_.stop();
  blocking_pool_.stop();
  command_pool_.join();
  blocking_pool_.join();
}

Result<Menu> AppBase::build_menu() {
  if (!handlers_.build_menu) return Menu{};
  return handlers_.build_menu(*this);
}

Status AppBase::run_setup() {
  if (!handlers_.setup) return {};
  auto done = handlers_.setup(*this);
  // The failure is printed here and still returned, so the caller decides whether to go on.
  if (!done) std::cerr << setup_failure_prefix << done.error() << std::endl;
  return done;
}

void AppBase::route_invocation(Invocation invocation, bool local_page) {
  if (invocation.command.starts_with("plugin:")) {
    if (!context_.permissions.allows(invocation.command, invocation.window_label,
                                     invocation.window_label, local_page))
      return invocation.responder.reject(not_allowed_text(invocation.command));
    return run_builtin(invocation);
  }
  // True means the handler took the command on. False leads to the rejection below, so a handler
  // that gives false must not have answered already.
  if (handlers_.dispatch && handlers_.dispatch(*this, invocation)) return;
  invocation.responder.reject(command_not_found_text(invocation.command));
}

void AppBase::run_builtin(Invocation& invocation) {
  const std::string& key = invocation.command;
  if (key == "plugin:event|listen") {
    // The lock keeps event IDs distinct when listen commands run on several threads.
    std::lock_guard lock(listen_mutex_);
    return invocation.responder.resolve(next_event_id_++);
  }
  if (key == "plugin:event|unlisten") return invocation.responder.resolve(nullptr);
  if (key == "plugin:webview|internal_toggle_devtools") return invocation.responder.resolve(nullptr);
  if (key == "plugin:window|title" || key == "plugin:window|is_maximized" ||
      key == "plugin:window|is_fullscreen") {
    Window* window = main_window();
    if (!window) return invocation.responder.reject("window not found");
    if (key == "plugin:window|title") return invocation.responder.resolve(window->title());
    auto flag = key == "plugin:window|is_fullscreen" ? window->is_fullscreen() : window->is_maximized();
    // Tests whether the query succeeded, not its answer: a window that is not maximized resolves
    // with false.
    if (!flag) return invocation.responder.reject(flag.error());
    return invocation.responder.resolve(*flag);
  }
  // Permitted commands without an answer above are rejected by name, so the sender is not left
  // waiting.
  invocation.responder.reject(fmt::format("{} is not available in this shell", key));
}

}  // namespace morvek::shell
