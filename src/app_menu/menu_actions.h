#pragma once
#include <memory>
#include <string>

#include "shell/shell.h"

namespace morvek {

// The zoom level of the page, in percent: 100 at start, steps of 10, within 50..200. Only the
// menu handler touches it, on the main thread, and it is never read back from the web view.
struct MenuState {
  unsigned zoom_percent = 100;
};

inline constexpr unsigned min_zoom_percent = 50;
inline constexpr unsigned max_zoom_percent = 200;
inline constexpr unsigned zoom_step_percent = 10;

// Performs a program item of the menu. Outcomes the user should learn go to the page as
// `app-info` notices; unknown ids and `view.devtools` do nothing.
void handle_menu_event(shell::App& app, MenuState& state, const std::string& id);

// Sends an `app-info` notice; there is nobody to tell when that fails.
void emit_app_info(shell::App& app, const std::string& text);

void run_edit_command(shell::App& app, const std::string& command);
void apply_zoom_step(shell::App& app, MenuState& state, unsigned requested_percent);
void toggle_fullscreen(shell::App& app);
void open_help_link(shell::App& app, const std::string& url);
void request_update_check(shell::App& app);
void copy_support_contact(shell::App& app);
void stop_task_from_menu(shell::App& app);
void show_about_from_menu(shell::App& app);

}  // namespace morvek
