#pragma once
#include "shell/shell.h"

namespace morvek {

// Puts the application together on the given shell and runs it; returns the process's exit
// code.
int run(shell::Backend& backend);

// Shows, un-minimises and focuses the window of the running instance for a second launch.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace morvek
