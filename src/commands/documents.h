#pragma once
#include "commands/command.h"

namespace morvek::commands {

void read_file(shell::App& app, shell::Invocation& invocation);
void write_file(shell::App& app, shell::Invocation& invocation);
void file_exists(shell::App& app, shell::Invocation& invocation);
void directory_exists(shell::App& app, shell::Invocation& invocation);

void read_markdown_file(shell::App& app, shell::Invocation& invocation);
void write_markdown_file(shell::App& app, shell::Invocation& invocation);
void read_markdown_asset(shell::App& app, shell::Invocation& invocation);
void list_markdown_tree(shell::App& app, shell::Invocation& invocation);

void select_file(shell::App& app, shell::Invocation& invocation);
void save_file(shell::App& app, shell::Invocation& invocation);
void select_directory(shell::App& app, shell::Invocation& invocation);
void open_path(shell::App& app, shell::Invocation& invocation);
void open_external(shell::App& app, shell::Invocation& invocation);
void copy_text(shell::App& app, shell::Invocation& invocation);

void fetch_remote_text(shell::App& app, shell::Invocation& invocation);
void fetch_remote_image(shell::App& app, shell::Invocation& invocation);

}  // namespace morvek::commands
