#pragma once
#include "shell/shell.h"

namespace morvek {

// Puts the application together on the given shell and runs it; returns the process's exit
// code.
int run(shell::Backend& backend);

// For the process entry, before anything else: whether this launch is an update's probe of
// the version it is about to install (see shell::update_probe_argument), which the entry
// answers with answer_update_probe instead of `run`.
bool is_update_probe(int argc, char** argv);

// Builds what `run` builds before it reaches the desktop, then says so on standard output;
// answers the exit code. Takes no guard, shows nothing and touches no file.
int answer_update_probe();

// Shows, un-minimises and focuses the window of the running instance for a second launch.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace morvek
