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

// Runs `handler` as a task on the command pool and answers the call with what it returns. An
// exception, or `answered_later` with the call still open, rejects the call instead of ending
// the process.
void start_handler(shell::App& app, commands::CommandHandler handler, shell::Invocation& invocation);

// Starts the matching handler as a task on the command pool and returns at once; false when
// no command has this name (the shell then rejects the call).
bool dispatch_command(shell::App& app, shell::Invocation& invocation);

}  // namespace morvek
