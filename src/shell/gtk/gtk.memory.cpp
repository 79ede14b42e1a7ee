#include "shell/gtk/gtk.memory.h"

#include <webkit2/webkit2.h>

namespace morvek::shell {

WebKitMemoryPressureSettings* new_memory_pressure_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  // The strict level and the limit stay WebKit's own. Above the strict level a process throws
  // its compiled scripts away and collects at every poll: set where an open document takes
  // the page, reading or editing it would stall every few seconds.
  const double limit_mib = webkit_memory_pressure_settings_get_memory_limit(settings);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, cache_release_mib / limit_mib);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, memory_poll_seconds);
  return settings;
}

}  // namespace morvek::shell
