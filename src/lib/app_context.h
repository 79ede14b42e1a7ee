#pragma once
// What the shell is given of the product: its window, page policy, page store, access list
// and page scripts.
#include "app_state/app_config.h"
#include "shell/page_store.h"
#include "shell/shell.h"

namespace morvek {

// The shell's context: window record, policy, page store, permissions and page scripts.
shell::Context make_app_context(const AppConfig& config, const shell::PageStore& store);

// The access list of the window `main`: the shell's core default set, local pages only.
shell::Permissions main_window_permissions();

}  // namespace morvek
