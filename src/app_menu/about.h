#pragma once
#include <functional>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace morvek {

// The About box. It opens and returns at once; however it was closed, `closed` then gets
// {success: true}. No thread waits meanwhile, so any number of boxes may stay open. Shared
// by the command and the Help menu.
void show_about_dialog(shell::App& app, std::function<void(nlohmann::json)> closed);

}  // namespace morvek
