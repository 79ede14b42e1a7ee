/*
 * Checks that the single-instance name is the same for equal inputs and changes with the
 * identifier, the user id or the data directory.
 */
#include <gtest/gtest.h>

#include "shell/gtk/gtk.single_instance.h"

namespace morvek::shell {
namespace {

TEST(SingleInstanceName, KeyedOnIdentifierUserAndDataDirectory) {
  const auto base = single_instance_name("com.morvek.app", 1000, "/home/a/.local/share/morvek");
  EXPECT_EQ(base, single_instance_name("com.morvek.app", 1000, "/home/a/.local/share/morvek"));
  // Each of these three changes one argument only, so each shows that this argument alone alters
  // the name.
  EXPECT_NE(base, single_instance_name("com.morvek.app", 1001, "/home/a/.local/share/morvek"));
  EXPECT_NE(base, single_instance_name("com.morvek.app", 1000, "/tmp/test-data"));
  EXPECT_NE(base, single_instance_name("com.other.app", 1000, "/home/a/.local/share/morvek"));
  EXPECT_TRUE(base.starts_with("com.morvek.app."));
  // An abstract socket name has room for 107 bytes.
  EXPECT_LT(base.size(), 107u);
}

}  // namespace
}  // namespace morvek::shell
