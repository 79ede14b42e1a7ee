/*
 * Declares the page's document commands, which share one signature so that they can be called
 * alike. Some answer directly; the others return early and deliver their answer later, from a
 * dialog callback or the blocking pool.
 */
#pragma once
#include "commands/command.h"

namespace morvek::commands {

Result<Answer> read_file(shell::App& app, shell::Invocation& invocation);
Result<Answer> write_file(shell::App& app, shell::Invocation& invocation);
Result<Answer> file_exists(shell::App& app, shell::Invocation& invocation);
Result<Answer> directory_exists(shell::App& app, shell::Invocation& invocation);

Result<Answer> read_markdown_file(shell::App& app, shell::Invocation& invocation);
Result<Answer> write_markdown_file(shell::App& app, shell::Invocation& invocation);
Result<Answer> read_markdown_asset(shell::App& app, shell::Invocation& invocation);
// Sends "markdown-tree-progress" events while the listing runs; the final answer says in
// "truncated" whether the listing was cut short.
Result<Answer> list_markdown_tree(shell::App& app, shell::Invocation& invocation);

Result<Answer> select_file(shell::App& app, shell::Invocation& invocation);
// Also records the picked target, which write_file later passes to its write.
Result<Answer> save_file(shell::App& app, shell::Invocation& invocation);
Result<Answer> select_directory(shell::App& app, shell::Invocation& invocation);
Result<Answer> open_path(shell::App& app, shell::Invocation& invocation);
Result<Answer> open_external(shell::App& app, shell::Invocation& invocation);
Result<Answer> copy_text(shell::App& app, shell::Invocation& invocation);

Result<Answer> fetch_remote_text(shell::App& app, shell::Invocation& invocation);
Result<Answer> fetch_remote_image(shell::App& app, shell::Invocation& invocation);

}  // namespace morvek::commands
