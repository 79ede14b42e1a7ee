#pragma once
// The large buffers moved to the platform layer, which asks the kernel for huge pages; this
// name stays for the files that still include it, all of them above that layer.
#include "platform/large_buffer.h"
