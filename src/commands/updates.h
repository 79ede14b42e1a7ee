#pragma once
#include "commands/command.h"

namespace morvek::commands {

Result<Answer> check_for_updates(shell::App& app, shell::Invocation& invocation);
Result<Answer> install_update(shell::App& app, shell::Invocation& invocation);

// Run once the application is ready: a version that an update's restart put back in place of
// a new version it could not start tells the user why.
void report_restored_version(shell::App& app);

}  // namespace morvek::commands
