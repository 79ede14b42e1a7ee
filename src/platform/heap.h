#pragma once

namespace morvek::platform {

// Asks the allocator to give every large buffer pages of its own, returned to the system as
// the buffer is freed. The host builds replies of a few megabytes (a picture as a data
// address, a document) on worker threads. Left to itself, the C library raises the size that
// gets pages of its own each time such a buffer is freed, and later ones are then carved from
// the worker's arena, whose top it keeps mapped: every arena that once built a picture's reply
// held its megabytes for the life of the process. Called once, as the program starts.
void return_large_buffers_when_freed();

}  // namespace morvek::platform
