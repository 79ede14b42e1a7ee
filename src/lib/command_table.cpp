/*
 * Connects command names sent by the page to their handlers and sees that each started call is
 * answered. A call is looked up by name in a constant table, moved into a task on the shell's
 * pool, and run inside a fence that turns exceptions into a rejection. The handler's result is
 * then settled on the responder that travelled with the call. The table never changes at run time,
 * so lookups need no lock.
 */
#include "lib/command_table.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <variant>

#include "commands/app_info.h"
#include "commands/documents.h"
#include "commands/plugin_registry.h"
#include "commands/plugins.h"
#include "commands/providers.h"
#include "commands/tasks.h"
#include "commands/updates.h"

namespace morvek {
namespace {

// Alphabetical; the match is exact, so the order only helps the reader. A command enters the
// table when its handler exists.
constexpr CommandEntry table[] = {
    {"check_for_updates", commands::check_for_updates},
    {"copy_text", commands::copy_text},
    {"detect_browsers", commands::detect_browsers},
    {"directory_exists", commands::directory_exists},
    {"fetch_remote_image", commands::fetch_remote_image},
    {"fetch_remote_text", commands::fetch_remote_text},
    {"file_exists", commands::file_exists},
    {"get_app_path", commands::get_app_path},
    {"get_app_settings", commands::get_app_settings},
    {"get_plugin_catalog", commands::get_plugin_catalog},
    {"get_plugin_ui", commands::get_plugin_ui},
    {"get_provider_manifests", commands::get_provider_manifests},
    {"get_python_process_state", commands::get_python_process_state},
    {"install_plugin", commands::install_plugin},
    {"install_plugin_file", commands::install_plugin_file},
    {"install_update", commands::install_update},
    {"list_markdown_tree", commands::list_markdown_tree},
    {"open_external", commands::open_external},
    {"open_path", commands::open_path},
    {"protect_task_args", commands::protect_task_args},
    {"read_file", commands::read_file},
    {"read_markdown_asset", commands::read_markdown_asset},
    {"read_markdown_file", commands::read_markdown_file},
    {"read_provider_guide_image", commands::read_provider_guide_image},
    {"restore_task_args", commands::restore_task_args},
    {"rollback_plugin", commands::rollback_plugin},
    {"run_python_command", commands::run_python_command},
    {"save_app_settings", commands::save_app_settings},
    {"save_file", commands::save_file},
    {"select_browser_file", commands::select_browser_file},
    {"select_directory", commands::select_directory},
    {"select_file", commands::select_file},
    {"send_python_input", commands::send_python_input},
    {"set_plugin_enabled", commands::set_plugin_enabled},
    {"show_about", commands::show_about},
    {"stop_python_process", commands::stop_python_process},
    {"uninstall_plugin", commands::uninstall_plugin},
    {"write_file", commands::write_file},
    {"write_markdown_file", commands::write_markdown_file},
};

// Worked out at compile time from the table, so adding a command adjusts the bounds by itself. At
// present the shortest name has 9 characters, as in "copy_text".
constexpr std::size_t shortest_name =
    std::ranges::min(table, {}, [](const CommandEntry& e) { return e.name.size(); }).name.size();
// At present 25 characters, from "read_provider_guide_image".
constexpr std::size_t longest_name =
    std::ranges::max(table, {}, [](const CommandEntry& e) { return e.name.size(); }).name.size();

}  // namespace

// The view refers to static storage and stays valid for the whole run.
std::span<const CommandEntry> command_table() { return table; }

const CommandEntry* find_command(std::string_view name) {
  // Names outside the length bounds cannot match, so an empty or very long name is turned away
  // without comparing it to any entry.
  if (name.size() < shortest_name || name.size() > longest_name) return nullptr;
  // Iterating by reference matters: the address returned must be that of the table's element, not
  // of a loop copy.
  for (const auto& entry : table)
    if (entry.name == name) return &entry;
  return nullptr;
}

namespace {

// The handler's answer goes to the page; a handler that said it answers later must have
// taken the responder with it.
void settle(shell::Invocation& invocation, Result<commands::Answer> answer) {
  // The error and the value are exclusive, so the steps below may read the answer without another
  // check.
  if (!answer) return invocation.responder.reject(std::move(answer.error()));
  if (auto* json = std::get_if<commands::Json>(&*answer)) return invocation.responder.resolve(std::move(*json));
  // Reached when the handler returned no JSON, meaning it answers later. A responder still pending
  // here was not taken over, and without this rejection the page would wait forever.
  if (invocation.responder.pending()) invocation.responder.reject("命令 " + invocation.command + " 未给出答复");
}

}  // namespace

// The invocation is moved from, so the caller must not use it afterwards. The task holds it
// through a shared pointer because it outlives this call, and it refers to the app by reference,
// so the app must outlive the task.
void start_handler(shell::App& app, commands::CommandHandler handler, shell::Invocation& invocation) {
  auto owned = std::make_shared<shell::Invocation>(std::move(invocation));
  app.spawn([&app, handler, owned] {
    // Settling happens inside the fence too, so an exception thrown while answering is handled
    // like one from the handler.
    commands::fenced(owned->responder, owned->command, [&] { settle(*owned, handler(app, *owned)); });
  });
}

bool dispatch_command(shell::App& app, shell::Invocation& invocation) {
  const CommandEntry* entry = find_command(invocation.command);
  // The lookup comes before the move, so on false the invocation is untouched and the caller can
  // still reject it.
  if (!entry) return false;
  start_handler(app, entry->handler, invocation);
  return true;
}

}  // namespace morvek
