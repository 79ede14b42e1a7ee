/*
 * Declares the two provider commands, both answered from the blocking pool.
 */
#pragma once
#include "commands/command.h"

namespace morvek::commands {

Result<Answer> get_provider_manifests(shell::App& app, shell::Invocation& invocation);
Result<Answer> read_provider_guide_image(shell::App& app, shell::Invocation& invocation);

}  // namespace morvek::commands
