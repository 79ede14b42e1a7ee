/*
 * Checks the translation of the shell's shortcut text into the form GTK parses. The table at the
 * end supplies the rows, and each one runs as a separate test through the single body above it.
 * Rows with a null result must be refused; for the others the text has to match and GTK's own
 * parser has to accept it.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cctype>
#include <string>

#include "shell/gtk/gtk.accelerator.h"

namespace morvek::shell {
namespace {

struct AcceleratorCase {
  const char* shell;
  const char* gtk;  // nullptr: no accelerator
};

class AcceleratorTest : public testing::TestWithParam<AcceleratorCase> {};

TEST_P(AcceleratorTest, TranslatesOrRefuses) {
  const auto& c = GetParam();
  const auto translated = gtk_accelerator_for(c.shell);
  if (!c.gtk) {
    // The streamed value is evaluated only when the assertion fails, which is when the optional
    // holds something.
    EXPECT_FALSE(translated.has_value()) << *translated;
    return;
  }
  ASSERT_TRUE(translated.has_value());
  EXPECT_EQ(c.gtk, *translated);
  // GTK itself must accept what we hand it.
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(translated->c_str(), &key, &modifiers);
  // The parser reports failure by setting the key to 0.
  EXPECT_NE(0u, key) << *translated;
}

// A plus sign both separates and names a key, so Ctrl++ is valid while Ctrl++S is not. A repeated
// modifier, a modifier after the key and a modifier without a key are refused, as are F0, F25 and
// the zero-padded F011.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceleratorTest,
    testing::Values(AcceleratorCase{"CmdOrCtrl+Shift+S", "<Control><Shift>s"},
                    AcceleratorCase{"CmdOrCtrl+Z", "<Control>z"},
                    AcceleratorCase{"CmdOrCtrl+Shift+I", "<Control><Shift>i"},
                    AcceleratorCase{"CmdOrCtrl+0", "<Control>0"},
                    AcceleratorCase{"CmdOrCtrl+=", "<Control>equal"},
                    AcceleratorCase{"CmdOrCtrl+-", "<Control>minus"},
                    AcceleratorCase{"F11", "F11"},
                    AcceleratorCase{"f5", "F5"},
                    AcceleratorCase{"Ctrl++", "<Control>plus"},
                    AcceleratorCase{"CommandOrControl+Plus", "<Control>plus"},
                    AcceleratorCase{"Alt+Shift+PageDown", "<Alt><Shift>Page_Down"},
                    AcceleratorCase{"", nullptr},
                    AcceleratorCase{"Shift+", nullptr},
                    AcceleratorCase{"Shift", nullptr},
                    AcceleratorCase{"CmdOrCtrl+Nonsense", nullptr},
                    AcceleratorCase{"Ctrl+Control+S", nullptr},
                    AcceleratorCase{"Hyper+S", nullptr},
                    AcceleratorCase{"S+Ctrl", nullptr},
                    AcceleratorCase{"Ctrl++S", nullptr},
                    AcceleratorCase{"F0", nullptr},
                    AcceleratorCase{"F25", nullptr},
                    AcceleratorCase{"F011", nullptr}),
    [](const testing::TestParamInfo<AcceleratorCase>& info) {
      // Test names must be unique and may hold only letters, digits and underscores. The index
      // keeps them apart: "CmdOrCtrl+=" and "CmdOrCtrl+-" become 4_CmdOrCtrl__ and 5_CmdOrCtrl__.
      std::string name = std::to_string(info.index) + "_";
      for (const char* c = info.param.shell; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

}  // namespace
}  // namespace morvek::shell
