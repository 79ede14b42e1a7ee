#pragma once
#include "commands/command.h"

namespace morvek::commands {

void get_provider_manifests(shell::App& app, shell::Invocation& invocation);
void read_provider_guide_image(shell::App& app, shell::Invocation& invocation);

}  // namespace morvek::commands
