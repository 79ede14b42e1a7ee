/*
 * Carries out the program items of the menu. handle_menu_event picks a function by id; that
 * function acts through the shell, a script in the page or the task runtime, and reports the
 * failures it detects through emit_app_info rather than to its caller. The main window is looked
 * up anew for each action and may be absent, which becomes a notice. The zoom level is the one
 * value kept between events, in the caller's MenuState.
 */
#include "app_menu/menu_actions.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app_menu/about.h"
#include "app_state/app_config.h"
#include "commands/task_events.h"
#include "tasks/task_stop.h"

namespace morvek {
namespace {

constexpr std::string_view no_window_notice = "主窗口当前不可用。";
constexpr std::string_view window_failure_prefix = "窗口操作失败：";

// Returns a copy, so callers may keep it without holding the shared state.
AppConfig product_config(shell::App& app) {
  const auto config = app.state<AppConfig>();
  return config ? *config : default_app_config();
}

// Expects one of the four link ids: an id that matches none of the three tests gets the tutorial's
// address. The suffixes begin with a slash, so web_url is taken to have none at its end.
std::string help_link(const AppConfig& config, const std::string& id) {
  const std::string& base = config.repository.web_url;
  if (id == "help.github") return base;
  if (id == "help.releases") return base + "/releases";
  if (id == "help.issues") return base + "/issues";
  // The usage tutorial, a Markdown document in the docs folder of the main branch.
  return base + "/blob/main/docs/%E4%BD%BF%E7%94%A8%E6%95%99%E7%A8%8B.md";
}

void eval_in_page(shell::App& app, const std::string& script) {
  shell::Window* window = app.main_window();
  if (!window) return emit_app_info(app, std::string(no_window_notice));
  if (auto done = window->eval_script(script); !done)
    emit_app_info(app, std::string(window_failure_prefix) + done.error());
}

}  // namespace

void emit_app_info(shell::App& app, const std::string& text) { (void)app.emit("app-info", text); }

void run_edit_command(shell::App& app, const std::string& command) {
  // Dumping the command as JSON yields a quoted and escaped script literal: undo becomes
  // document.execCommand("undo").
  eval_in_page(app, "document.execCommand(" + nlohmann::json(command).dump() + ")");
}

void apply_zoom_step(shell::App& app, MenuState& state, unsigned requested_percent) {
  const unsigned level = std::clamp(requested_percent, min_zoom_percent, max_zoom_percent);
  // The level moves even when the window is missing or refuses, so the next step starts from it.
  state.zoom_percent = level;
  shell::Window* window = app.main_window();
  if (!window) return emit_app_info(app, std::string(no_window_notice));
  // 100.0 keeps the division fractional: 110 gives a factor of 1.1, where integer division would
  // give 1.
  if (auto done = window->set_zoom(level / 100.0); !done)
    emit_app_info(app, std::string(window_failure_prefix) + done.error());
}

void toggle_fullscreen(shell::App& app) {
  shell::Window* window = app.main_window();
  if (!window) return emit_app_info(app, std::string(no_window_notice));
  // Asked of the window each time instead of remembered, so a change made outside this menu is
  // still toggled the right way.
  auto fullscreen = window->is_fullscreen();
  if (!fullscreen) return emit_app_info(app, std::string(window_failure_prefix) + fullscreen.error());
  if (auto done = window->set_fullscreen(!*fullscreen); !done)
    emit_app_info(app, std::string(window_failure_prefix) + done.error());
}

void open_help_link(shell::App& app, const std::string& url) {
  if (auto opened = app.open_url(url); !opened) emit_app_info(app, "无法打开链接：" + opened.error());
}

void request_update_check(shell::App& app) {
  // Only a failed emit is reported here; the outcome of the check itself is not known at this
  // point.
  if (!app.emit("request-update-check", nullptr)) emit_app_info(app, "无法请求更新检查，请稍后重试。");
}

void copy_support_contact(shell::App& app) {
  const std::string contact = product_config(app).contact_id;
  if (auto copied = app.write_clipboard(contact); !copied)
    return emit_app_info(app, "复制微信号失败：" + copied.error());
  emit_app_info(app, "已复制微信号：" + contact);
}

void stop_task_from_menu(shell::App& app) {
  const auto runtime = app.state<TaskRuntime>();
  if (!runtime) return emit_app_info(app, "任务运行时尚未初始化。");
  const StopOutcome outcome = request_task_stop(*runtime, app_task_event_sink(app));
  if (outcome.success) return emit_app_info(app, "已发送停止请求，正在等待当前任务退出。");
  emit_app_info(app, outcome.error.value_or("无法停止当前任务。"));
}

void show_about_from_menu(shell::App& app) {
  // The menu has no caller waiting for an answer, so the callback is empty.
  show_about_dialog(app, [](const nlohmann::json&) {});
}

void handle_menu_event(shell::App& app, MenuState& state, const std::string& id) {
  if (id == "task.stop") return stop_task_from_menu(app);
  if (id == "edit.undo") return run_edit_command(app, "undo");
  if (id == "edit.redo") return run_edit_command(app, "redo");
  if (id == "view.reload") return eval_in_page(app, "window.location.reload()");
  if (id == "view.zoom-in")
    return apply_zoom_step(app, state, std::min(state.zoom_percent + zoom_step_percent, max_zoom_percent));
  // Raising the level to at least 60 before taking 10 off keeps the unsigned subtraction from
  // passing the minimum: 100 gives 90, while 50 is raised to 60 and ends at 50 again.
  if (id == "view.zoom-out")
    return apply_zoom_step(app, state,
                           std::max(state.zoom_percent, min_zoom_percent + zoom_step_percent) - zoom_step_percent);
  if (id == "view.zoom-reset") return apply_zoom_step(app, state, 100);
  if (id == "view.fullscreen") return toggle_fullscreen(app);
  if (id == "help.docs" || id == "help.github" || id == "help.releases" || id == "help.issues")
    return open_help_link(app, help_link(product_config(app), id));
  if (id == "help.check-updates") return request_update_check(app);
  if (id == "help.copy-wechat") return copy_support_contact(app);
  if (id == "help.about") return show_about_from_menu(app);
}

}  // namespace morvek
