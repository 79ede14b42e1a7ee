#pragma once
#include "commands/command.h"

namespace morvek::commands {

void check_for_updates(shell::App& app, shell::Invocation& invocation);
void install_update(shell::App& app, shell::Invocation& invocation);

}  // namespace morvek::commands
