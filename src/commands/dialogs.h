#pragma once
// The page's file, save and folder dialogs: what the page's loosely typed options ask for,
// turned into the shell's dialog options.
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "util/json_file.h"

namespace morvek {

// `options` may be any JSON value; anything but an object counts as an empty one. A member
// of the wrong type counts as absent.
shell::PathDialogOptions select_file_options(const Json& options);
shell::PathDialogOptions save_file_options(const Json& options);
shell::PathDialogOptions select_directory_options(const Json& options);

// Where a save dialog starts for a default path: an existing folder, or a path without a final
// name, is the folder to start in; otherwise the parent is (when there is one) and the final
// name is proposed.
struct SaveDialogStart {
  std::string folder;
  std::string name;
};
SaveDialogStart save_dialog_start(std::string_view default_path);

}  // namespace morvek
