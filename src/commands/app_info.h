/*
 * Declares two page commands, one answered at once and one when its box closes.
 */
#pragma once
#include "commands/command.h"

namespace morvek::commands {

Result<Answer> get_app_path(shell::App& app, shell::Invocation& invocation);
Result<Answer> show_about(shell::App& app, shell::Invocation& invocation);

}  // namespace morvek::commands
