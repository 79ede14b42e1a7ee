#pragma once
#include <span>
#include <string_view>

#include "commands/command.h"

namespace morvek {

struct CommandEntry {
  std::string_view name;
  commands::CommandHandler handler;
};

// Every command the page may invoke, by exact name.
std::span<const CommandEntry> command_table();

// The entry whose name equals `name` byte for byte, or nullptr.
const CommandEntry* find_command(std::string_view name);

// Starts the matching handler as a task on the command pool and returns at once; false when
// no command has this name (the shell then rejects the call).
bool dispatch_command(shell::App& app, shell::Invocation& invocation);

}  // namespace morvek
