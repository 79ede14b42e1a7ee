#pragma once
#include "commands/command.h"

namespace morvek::commands {

Result<Answer> check_for_updates(shell::App& app, shell::Invocation& invocation);
Result<Answer> install_update(shell::App& app, shell::Invocation& invocation);

}  // namespace morvek::commands
