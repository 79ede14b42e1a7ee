#pragma once
#include <string_view>

namespace morvek::shell {

// The shell's script interface (`__MORVEK__`), compiled in from shell/page/shell_api.js.
std::string_view shell_api_script();

}  // namespace morvek::shell
