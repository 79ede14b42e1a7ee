#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "util/result.h"

namespace morvek::platform {

// Runs `work` on a new named thread with the given stack size and waits for it. Fails when
// the thread cannot be started.
Status run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes,
                                std::function<void()> work);

}  // namespace morvek::platform
