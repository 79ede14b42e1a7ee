#pragma once
#include "shell/shell.h"

namespace morvek {

// The window's menu bar: 文件, 编辑, 视图 and 帮助. Built once, before any window exists; nothing
// in it changes afterwards.
Result<shell::Menu> build_app_menu(shell::App& app);

}  // namespace morvek
