#pragma once
#include <memory>

#include "shell/shell.h"

namespace morvek::shell {

// The desktop backend: a GTK window with a WebKitGTK view. `argv` is what a second launch
// hands to the running instance; nothing else of the command line is read.
std::unique_ptr<Backend> make_gtk_backend(int argc, char** argv);

}  // namespace morvek::shell
