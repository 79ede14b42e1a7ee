#include <gtest/gtest.h>

#include "shell/gtk/gtk.origin.h"

namespace morvek::shell {
namespace {

// The host has to be followed by "/", "?" or the end of the address, so a longer host, a port or a
// user part before "@" is refused. The scheme is matched exactly, so capitals are refused although
// URI schemes ignore case.
TEST(PageOrigin, OnlyOurOriginIsOurs) {
  const struct {
    const char* uri;
    bool own;
  } cases[] = {
      {"morvek://localhost/index.html", true},
      {"morvek://localhost/", true},
      {"morvek://localhost", true},
      {"morvek://localhost?x=1", true},
      {"morvek://localhost.example/index.html", false},
      {"morvek://localhost:8080/index.html", false},
      {"morvek://localhost@evil/index.html", false},
      {"morvek://evil/index.html", false},
      {"MORVEK://localhost/index.html", false},
      {"http://localhost/index.html", false},
      {"https://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.own, is_own_page_uri(c.uri)) << c.uri;
}

// The two blank addresses match as whole strings: a mere fragment after about:blank is enough to
// refuse it.
TEST(PageOrigin, FramesMayStayBlank) {
  EXPECT_TRUE(is_navigable_uri("about:blank"));
  EXPECT_TRUE(is_navigable_uri("about:srcdoc"));
  EXPECT_TRUE(is_navigable_uri("morvek://localhost/x.html"));
  EXPECT_FALSE(is_navigable_uri("about:blank#x"));
  EXPECT_FALSE(is_navigable_uri("data:text/html,<p>x</p>"));
  EXPECT_FALSE(is_navigable_uri("javascript:alert(1)"));
  EXPECT_FALSE(is_navigable_uri("file:///etc/passwd"));
}

// The plugin frame document is ours to serve into a frame, never a page that may invoke:
// however its address is written, it is recognised.
TEST(PageOrigin, ThePluginFrameNeverInvokes) {
  // %5F decodes to "_" and %70 to "p", so the path has to be decoded before it is compared; a
  // check of the raw text would take those two rows for invoking pages. Case still counts:
  // "Plugins" is a different path.
  const struct {
    const char* uri;
    bool frame;
    bool invoking;
  } cases[] = {
      {"morvek://localhost/plugins/plugin_frame.html", true, false},
      {"morvek://localhost/plugins/plugin_frame.html?x=1#y", true, false},
      {"morvek://localhost/plugins/plugin%5Fframe.html", true, false},
      {"morvek://localhost/plugins/%70lugin_frame.html", true, false},
      {"morvek://localhost/plugins/plugin_frame.htm", false, true},
      {"morvek://localhost/Plugins/plugin_frame.html", false, true},
      {"morvek://localhost/index.html", false, true},
      {"morvek://localhost/", false, true},
      {"morvek://evil/plugins/plugin_frame.html", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.frame, is_plugin_frame_uri(c.uri)) << c.uri;
    EXPECT_EQ(c.invoking, is_invoking_page_uri(c.uri)) << c.uri;
  }
}

// The key is the decoded path without query or fragment, and an empty path or "/" stands for
// /index.html. "a%20b.js" becomes "a b.js", while an escape without two hex digits after the "%"
// gives no key at all.
TEST(PageOrigin, RequestKeys) {
  const struct {
    const char* uri;
    const char* key;  // nullptr: not ours, or malformed
  } cases[] = {
      {"morvek://localhost/index.html", "/index.html"},
      {"morvek://localhost/index.html?x=1#top", "/index.html"},
      {"morvek://localhost/vendor/vditor/dist/index.min.js", "/vendor/vditor/dist/index.min.js"},
      {"morvek://localhost/", "/index.html"},
      {"morvek://localhost", "/index.html"},
      {"morvek://localhost/a%20b.js", "/a b.js"},
      {"morvek://localhost/%E6%95%99%E7%A8%8B.md", "/教程.md"},
      {"morvek://localhost/a%2", nullptr},
      {"morvek://localhost/a%zz", nullptr},
      {"morvek://localhost/a%", nullptr},
      {"morvek://other/index.html", nullptr},
      {"morvek://localhost:1/index.html", nullptr},
  };
  for (const auto& c : cases) {
    const auto key = page_key_for_uri(c.uri);
    if (c.key) {
      ASSERT_TRUE(key.has_value()) << c.uri;
      EXPECT_EQ(c.key, *key) << c.uri;
    } else {
      EXPECT_FALSE(key.has_value()) << c.uri;
    }
  }
}

// A leading slash in the name is optional and is not doubled.
TEST(PageOrigin, PageUrl) {
  EXPECT_EQ("morvek://localhost/index.html", page_url("index.html"));
  EXPECT_EQ("morvek://localhost/index.html", page_url("/index.html"));
}

}  // namespace
}  // namespace morvek::shell
