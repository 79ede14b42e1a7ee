#pragma once
#include "commands/command.h"

namespace morvek::commands {

void get_app_path(shell::App& app, shell::Invocation& invocation);
void show_about(shell::App& app, shell::Invocation& invocation);

}  // namespace morvek::commands
