#pragma once
// When WebKit's own processes give memory back.

typedef struct _WebKitMemoryPressureSettings WebKitMemoryPressureSettings;

namespace morvek::shell {

// A web or network process that holds more than `cache_release_mib` of its own memory gives
// back its caches (decoded resources, fonts and glyphs, free allocator pages) at each poll:
// otherwise a page resting on one screen keeps what the screens before it needed. No process
// is ever ended for its size.
inline constexpr unsigned cache_release_mib = 32;
inline constexpr double memory_poll_seconds = 5;

// The caller frees the settings.
WebKitMemoryPressureSettings* new_memory_pressure_settings();

}  // namespace morvek::shell
