#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace morvek::shell {

// The shell's accelerator syntax ("CmdOrCtrl+Shift+S", "CmdOrCtrl+=", "F11") as a GTK
// accelerator string ("<Control><Shift>s"), or nothing when the text does not parse.
std::optional<std::string> gtk_accelerator_for(std::string_view accelerator);

}  // namespace morvek::shell
