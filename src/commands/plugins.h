#pragma once
#include "commands/command.h"

namespace morvek::commands {

void install_plugin_file(shell::App& app, shell::Invocation& invocation);
void set_plugin_enabled(shell::App& app, shell::Invocation& invocation);
void rollback_plugin(shell::App& app, shell::Invocation& invocation);
void uninstall_plugin(shell::App& app, shell::Invocation& invocation);
void get_plugin_ui(shell::App& app, shell::Invocation& invocation);

}  // namespace morvek::commands
