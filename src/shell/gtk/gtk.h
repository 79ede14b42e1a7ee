#pragma once
#include <memory>

#include "shell/shell.h"

namespace morvek::shell {

// The desktop backend: a GTK window with a WebKitGTK view. `argv` is what a second launch
// hands to the running instance; nothing else of the command line is read.
std::unique_ptr<Backend> make_gtk_backend(int argc, char** argv);

// The same for a test driver of the application, which hands in the test-only values that the
// headless host reads from its command line. The application itself never calls this.
std::unique_ptr<Backend> make_gtk_backend_for_tests(int argc, char** argv, Json test_settings);

}  // namespace morvek::shell
