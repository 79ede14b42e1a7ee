#pragma once
#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace morvek {

// The About box: blocks until the user closes it, however it was closed answers
// {success: true}. Shared by the command and the Help menu.
nlohmann::json show_about_dialog(shell::App& app);

}  // namespace morvek
