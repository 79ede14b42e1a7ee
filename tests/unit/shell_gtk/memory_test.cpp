#include <gtest/gtest.h>

#include <webkit2/webkit2.h>

#include "shell/gtk/gtk.memory.h"

namespace morvek::shell {
namespace {

// WebKit ignores a threshold it finds out of order with the others and keeps its own, with no
// more than a warning: the settings are read back as WebKit will use them.
TEST(MemoryPressure, CachesGoAboveOurLevelAndNoProcessIsEverEnded) {
  WebKitMemoryPressureSettings* defaults = webkit_memory_pressure_settings_new();
  WebKitMemoryPressureSettings* ours = new_memory_pressure_settings();
  const double limit_mib = webkit_memory_pressure_settings_get_memory_limit(ours);
  EXPECT_EQ(webkit_memory_pressure_settings_get_memory_limit(ours),
            webkit_memory_pressure_settings_get_memory_limit(defaults));
  EXPECT_NEAR(webkit_memory_pressure_settings_get_conservative_threshold(ours) * limit_mib, cache_release_mib, 0.01);
  EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_strict_threshold(ours),
                   webkit_memory_pressure_settings_get_strict_threshold(defaults));
  EXPECT_EQ(webkit_memory_pressure_settings_get_kill_threshold(ours), 0.0);
  EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_poll_interval(ours), memory_poll_seconds);
  webkit_memory_pressure_settings_free(ours);
  webkit_memory_pressure_settings_free(defaults);
}

}  // namespace
}  // namespace morvek::shell
