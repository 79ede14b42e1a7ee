/*
 * Declares the page's commands for installed plugins and for installing from a local package;
 * install_plugin_file answers only after its dialog closes.
 */
#pragma once
#include "commands/command.h"

namespace morvek::commands {

Result<Answer> install_plugin_file(shell::App& app, shell::Invocation& invocation);
Result<Answer> set_plugin_enabled(shell::App& app, shell::Invocation& invocation);
Result<Answer> rollback_plugin(shell::App& app, shell::Invocation& invocation);
Result<Answer> uninstall_plugin(shell::App& app, shell::Invocation& invocation);
Result<Answer> get_plugin_ui(shell::App& app, shell::Invocation& invocation);

}  // namespace morvek::commands
