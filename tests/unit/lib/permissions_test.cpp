/*
 * Checks what the main window's page may call and load. The permission tests build the rules with
 * main_window_permissions() and query them through allows(), which takes a command key, two labels
 * and whether the page is local. The label test runs the glob matcher alone, and the policy test
 * reads the content security policy of the default configuration as plain text.
 */
#include <gtest/gtest.h>

#include "app_state/app_config.h"
#include "lib/app_context.h"
#include "shell/permissions.h"

namespace morvek {
namespace {

// The exact count fails when a default is added or dropped, even one that no row names. Keys match
// by case: plugin:event|Listen is refused although plugin:event|listen is granted.
TEST(MainWindowPermissions, GrantsTheCoreDefaultSetOnly) {
  const auto permissions = main_window_permissions();
  EXPECT_EQ(permissions.allowed.size(), 92u);
  EXPECT_TRUE(permissions.denied.empty());
  EXPECT_FALSE(permissions.has_app_manifest);
  const struct {
    const char* key;
    bool allowed;
  } cases[] = {
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:window|title", true},
      {"plugin:window|is_maximized", true},
      {"plugin:webview|internal_toggle_devtools", true},
      {"plugin:dialog|open", false},
      {"plugin:dialog|message", false},
      {"plugin:opener|open_url", false},
      {"plugin:clipboard-manager|read_text", false},
      {"plugin:updater|check", false},
      {"plugin:window|close", false},
      {"plugin:window|set_title", false},
      {"plugin:window|maximize", false},
      {"plugin:event|Listen", false},
      {"get_app_path", false},  // own commands are not in the list at all
  };
  for (const auto& c : cases) EXPECT_EQ(permissions.allows(c.key, "main", "main", true), c.allowed) << c.key;
}

// The key is one that the local main window holds, so the refusals come from the changed labels or
// the false flag.
TEST(MainWindowPermissions, RefusesOtherWindowsAndRemotePages) {
  const auto permissions = main_window_permissions();
  EXPECT_FALSE(permissions.allows("plugin:event|listen", "second", "second", true));
  EXPECT_FALSE(permissions.allows("plugin:event|listen", "main", "main", false));
}

// A pattern has to cover the whole label, so main does not match mainx; a star may also stand for
// no text.
TEST(LabelMatches, FollowsGlobRules) {
  const struct {
    const char* pattern;
    const char* label;
    bool matches;
  } cases[] = {
      {"main", "main", true},  {"main", "mainx", false}, {"ma*", "main", true},
      {"*", "", true},         {"m?in", "main", true},   {"*n", "main", true},
      {"*x*", "main", false},  {"", "main", false},      {"a*b*c", "aXbYc", true},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::label_matches(c.pattern, c.label), c.matches) << c.pattern << " " << c.label;
}

TEST(ContentSecurityPolicy, AdmitsNoScriptButThePagesOwn) {
  const std::string policy = default_app_config().content_security_policy;
  EXPECT_NE(policy.find("default-src 'self';"), std::string::npos);
  EXPECT_NE(policy.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
  EXPECT_NE(policy.find("base-uri 'none'"), std::string::npos);
  EXPECT_NE(policy.find("form-action 'none'"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  // Styles may be relaxed for the editor's math and diagrams; scripts never are.
  const auto script_src = policy.substr(policy.find("script-src"));
  // The search stops at the first semicolon, so 'unsafe-inline' in a later style directive does
  // not fail this check.
  EXPECT_EQ(script_src.substr(0, script_src.find(';')).find("unsafe"), std::string::npos);
}

}  // namespace
}  // namespace morvek
