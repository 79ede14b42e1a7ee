#include "lib/run.h"

#include <exception>
#include <iostream>
#include <optional>

#include "app_menu/exit_guard.h"
#include "app_menu/menu.h"
#include "app_menu/menu_actions.h"
#include "app_state/app_config.h"
#include "app_state/directories.h"
#include "commands/updates.h"
#include "lib/app_context.h"
#include "lib/command_table.h"
#include "lib/setup.h"
#include "platform/heap.h"
#include "platform/threads.h"
#include "shell/updater.h"

namespace morvek {
namespace {

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;
constexpr int context_failure_exit_code = 101;
constexpr int build_failure_exit_code = 1;

// The generated context, built on a thread of its own with its stack; none after the line on
// standard error that says why.
std::optional<shell::Context> build_context() {
  std::optional<shell::Context> context;
  std::string context_error;
  auto started = platform::run_on_thread_with_stack("morvek-context", context_stack_bytes, [&] {
    try {
      context = make_app_context(default_app_config(), shell::embedded_page_store());
    } catch (const std::exception& error) {
      context_error = error.what();
    }
  });
  if (!started) {
    std::cerr << "unable to create thread with 8MiB stack: " << started.error() << "\n";
    return std::nullopt;
  }
  if (!context) std::cerr << "the generated context failed while it was being created: " << context_error << "\n";
  return context;
}

}  // namespace

bool is_update_probe(int argc, char** argv) {
  return argc == 2 && argv[1] == shell::update_probe_argument;
}

int answer_update_probe() {
  // Everything the program is made of has been loaded by now; what remains is what `run`
  // builds before it reaches the desktop. The guard, the window and the user's files are
  // left alone: the version that asks still runs and owns them.
  if (!build_context()) return context_failure_exit_code;
  std::cout << shell::update_probe_word << std::endl;
  return std::cout ? 0 : 1;
}

void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  shell::Window* window = app.main_window();
  if (!window) return;
  // Each request is independent: one that fails must not keep the others from being made.
  (void)window->unminimize();
  (void)window->show();
  (void)window->focus();
}

int run(shell::Backend& backend) {
  platform::return_large_buffers_when_freed();
  shell::Handlers handlers;
  handlers.build_menu = build_app_menu;
  // The zoom level lives as long as the application and only the menu handler touches it.
  handlers.on_menu_event = [menu_state = std::make_shared<MenuState>()](shell::App& app, const std::string& id) {
    handle_menu_event(app, *menu_state, id);
  };
  handlers.setup = [](shell::App& app) {
    return setup_app(app, app_config_with_overrides(app.test_settings()));
  };
  handlers.dispatch = dispatch_command;
  handlers.on_window_event = guard_window_close;
  handlers.on_run_event = [](shell::App& app, shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::ready) commands::report_restored_version(app);
    handle_run_event(app, event);
  };
  handlers.on_second_instance = on_second_instance;
  handlers.user_data_dir = [] {
    return resolve_user_data_dir(application_dir().value_or(std::filesystem::path(".")));
  };

  std::optional<shell::Context> context = build_context();
  if (!context) return context_failure_exit_code;

  auto app = backend.build(std::move(*context), std::move(handlers));
  if (!app) {
    // A failed start must not look like success to whoever launched us.
    std::cerr << "墨维克启动失败：" << app.error() << "\n";
    return build_failure_exit_code;
  }
  return (*app)->run();
}

}  // namespace morvek
