/*
 * Checks the application menu in two parts: the structure that build_app_menu returns, and what
 * handle_menu_event does for each item id. The structure is flattened into lines of text and
 * compared whole, so a changed label, shortcut, order or enabled flag fails the test. The action
 * tests send ids to a fake application and a fake window, which record scripts, zoom factors,
 * opened links, clipboard writes and emitted events. Failures reach the user as "app-info" events,
 * so many tests compare the full list of those notices, and an extra one fails as well.
 */
#include "app_menu/menu.h"

#include <gtest/gtest.h>

#include "app_menu/menu_actions.h"
#include "app_state/app_config.h"
#include "tasks/task_runtime.h"
#include "test_support/fake_app.h"

namespace morvek {
namespace {

// The title also has to appear in the label of the about item and in the title of the about box.
shell::Context titled_context() {
  shell::Context context;
  context.window.title = "墨维克 Morvek";
  context.version = "1.5.1";
  return context;
}

// One line an entry: "id|label|accelerator|enabled", "-" for a separator, "*label" for a
// predefined item.
std::vector<std::string> describe(const shell::Submenu& submenu) {
  std::vector<std::string> lines;
  for (const auto& entry : submenu.entries) {
    switch (entry.kind) {
      case shell::MenuEntry::Kind::separator: lines.push_back("-"); break;
      case shell::MenuEntry::Kind::predefined: lines.push_back("*" + entry.label); break;
      case shell::MenuEntry::Kind::item:
        lines.push_back(entry.id + "|" + entry.label + "|" + entry.accelerator + "|" +
                        (entry.enabled ? "on" : "off"));
    }
  }
  return lines;
}

TEST(AppMenu, HoldsTheFourSubmenusWithTheirItems) {
  FakeApp app(titled_context());
  const auto menu = build_app_menu(app);
  ASSERT_TRUE(menu);
  // Stops here on a wrong count, because the loop below indexes four submenus.
  ASSERT_EQ(menu->submenus.size(), 4u);
  using Lines = std::vector<std::string>;
  // An item without a shortcut shows two bars in a row. The developer tools are the one entry
  // expected to be off.
  const std::pair<const char*, Lines> expected[] = {
      {"文件", {"task.stop|停止当前任务|CmdOrCtrl+Shift+S|on", "-", "*退出"}},
      {"编辑", {"edit.undo|撤销|CmdOrCtrl+Z|on", "edit.redo|重做|CmdOrCtrl+Y|on", "-", "*剪切", "*复制",
              "*粘贴", "*全选"}},
      {"视图", {"view.reload|刷新|CmdOrCtrl+R|on", "view.devtools|开发者工具|CmdOrCtrl+Shift+I|off", "-",
              "view.zoom-reset|实际大小|CmdOrCtrl+0|on", "view.zoom-in|放大|CmdOrCtrl+=|on",
              "view.zoom-out|缩小|CmdOrCtrl+-|on", "-", "view.fullscreen|全屏|F11|on"}},
      {"帮助", {"help.docs|新手模式 / 使用教程||on", "-", "help.github|项目主页 GitHub||on",
              "help.releases|下载发行版||on", "help.check-updates|检查更新||on", "help.issues|问题反馈||on", "-",
              "help.copy-wechat|复制微信号||on", "help.about|关于 墨维克 Morvek||on"}},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(menu->submenus[i].title, expected[i].first);
    EXPECT_EQ(describe(menu->submenus[i]), expected[i].second) << expected[i].first;
  }
}

class MenuActionsTest : public ::testing::Test {
 protected:
  // The configuration is registered because the help items take their addresses and the contact
  // from it. No TaskRuntime is registered, and the failure test for "task.stop" relies on that.
  MenuActionsTest() : app(titled_context()) {
    app.window = &window;
    app.manage(std::make_shared<AppConfig>(default_app_config()));
  }

  // Collects the texts of the "app-info" events in the order they were sent and leaves other
  // events out.
  std::vector<std::string> notices() const {
    std::vector<std::string> texts;
    for (const auto& [event, payload] : app.events)
      if (event == "app-info") texts.push_back(payload.get<std::string>());
    return texts;
  }

  void choose(const std::string& id) { handle_menu_event(app, state, id); }

  FakeWindow window;
  FakeApp app;
  MenuState state;
};

TEST_F(MenuActionsTest, ZoomMovesInStepsWithinBounds) {
  for (int i = 0; i < 6; ++i) choose("view.zoom-out");
  // From 100 percent five steps reach 50. The sixth stays there but is still applied to the
  // window, so 0.5 appears twice.
  EXPECT_EQ(window.zoom_history, (std::vector<double>{0.9, 0.8, 0.7, 0.6, 0.5, 0.5}));
  choose("view.zoom-reset");
  EXPECT_EQ(window.zoom_factor, 1.0);
  // Ten steps from 100 reach the upper bound of 200, and the last two change nothing.
  for (int i = 0; i < 12; ++i) choose("view.zoom-in");
  EXPECT_EQ(window.zoom_factor, 2.0);
  EXPECT_EQ(state.zoom_percent, 200u);
  EXPECT_TRUE(notices().empty());
}

// The first step fails to reach a window yet moves the stored zoom from 100 to 110. The second
// goes on from there to 120, so the window gets 1.2 and not 1.1.
TEST_F(MenuActionsTest, ZoomMovesEvenWithoutTheWindow) {
  app.window = nullptr;
  choose("view.zoom-in");
  EXPECT_EQ(notices(), std::vector<std::string>{"主窗口当前不可用。"});
  app.window = &window;
  choose("view.zoom-in");
  EXPECT_EQ(window.zoom_factor, 1.2);
}

TEST_F(MenuActionsTest, PageCommandsRunAsScripts) {
  choose("edit.undo");
  choose("edit.redo");
  choose("view.reload");
  EXPECT_EQ(window.scripts, (std::vector<std::string>{"document.execCommand(\"undo\")",
                                                     "document.execCommand(\"redo\")",
                                                     "window.location.reload()"}));
}

TEST_F(MenuActionsTest, FullscreenToggles) {
  choose("view.fullscreen");
  EXPECT_TRUE(window.fullscreen);
  choose("view.fullscreen");
  EXPECT_FALSE(window.fullscreen);
}

TEST_F(MenuActionsTest, ReportsFailuresAsNotices) {
  // Each case breaks one thing through arrange, chooses an item and names the one notice it must
  // cause.
  const struct {
    const char* id;
    std::function<void()> arrange;
    const char* notice;
  } cases[] = {
      {"edit.undo", [&] { app.window = nullptr; }, "主窗口当前不可用。"},
      {"view.reload", [&] { window.fail_with = "gone"; }, "窗口操作失败：gone"},
      {"view.fullscreen", [&] { window.fail_with = "busy"; }, "窗口操作失败：busy"},
      {"view.fullscreen", [&] { app.window = nullptr; }, "主窗口当前不可用。"},
      {"help.github", [&] { app.effect_failure = "no browser"; }, "无法打开链接：no browser"},
      {"help.copy-wechat", [&] { app.effect_failure = "no clipboard"; }, "复制微信号失败：no clipboard"},
      {"task.stop", [] {}, "任务运行时尚未初始化。"},
  };
  for (const auto& c : cases) {
    // Undoes what the previous case broke and clears its notices, so the cases do not depend on
    // their order.
    app.events.clear();
    app.window = &window;
    window.fail_with.reset();
    app.effect_failure.reset();
    c.arrange();
    choose(c.id);
    EXPECT_EQ(notices(), std::vector<std::string>{c.notice}) << c.id;
  }
}

TEST_F(MenuActionsTest, HelpItemsOpenTheRepositoryPages) {
  // The order of the ids sets the order of the recorded effects that the indexes below rely on.
  for (const char* id : {"help.github", "help.releases", "help.issues", "help.docs"}) choose(id);
  const std::string base = default_app_config().repository.web_url;
  ASSERT_EQ(app.effects.size(), 4u);
  EXPECT_EQ(app.effects[0], std::make_pair(std::string("open-url"), base));
  EXPECT_EQ(app.effects[1].second, base + "/releases");
  EXPECT_EQ(app.effects[2].second, base + "/issues");
  // Just the start of the address is checked, so the guide's file name can change without breaking
  // this test.
  EXPECT_TRUE(app.effects[3].second.starts_with(base + "/blob/main/docs/"));
  EXPECT_TRUE(notices().empty());
}

TEST_F(MenuActionsTest, CopiesTheContactAndSaysSo) {
  choose("help.copy-wechat");
  const std::string contact = default_app_config().contact_id;
  EXPECT_EQ(app.effects, (std::vector<std::pair<std::string, std::string>>{{"clipboard", contact}}));
  EXPECT_EQ(notices(), std::vector<std::string>{"已复制微信号：" + contact});
}

TEST_F(MenuActionsTest, AsksThePageForAnUpdateCheck) {
  choose("help.check-updates");
  ASSERT_EQ(app.events.size(), 1u);
  // The event has a null payload; the menu asks the page and does not check for updates itself.
  EXPECT_EQ(app.events[0], std::make_pair(std::string("request-update-check"), shell::Json(nullptr)));
  app.events.clear();
  app.emit_works = false;
  choose("help.check-updates");
  EXPECT_TRUE(app.events.empty());  // the notice cannot be sent either
}

TEST_F(MenuActionsTest, StopWithoutATaskSaysSo) {
  // With a registered runtime and an empty slot the notice says that no task is running, unlike
  // the one for a missing runtime.
  app.manage(std::make_shared<TaskRuntime>());
  choose("task.stop");
  EXPECT_EQ(notices(), std::vector<std::string>{"没有正在运行的任务"});
}

TEST_F(MenuActionsTest, IgnoresDevtoolsAndUnknownIds) {
  // Ids are matched exactly: other letter case or a trailing blank makes an id unknown, and
  // unknown ids do nothing, without a notice.
  for (const char* id : {"view.devtools", "VIEW.RELOAD", "view.reload ", "nothing"}) choose(id);
  EXPECT_TRUE(app.events.empty());
  EXPECT_TRUE(window.requests.empty());
}

TEST_F(MenuActionsTest, AboutOpensTheBoxOnAWorker) {
  choose("help.about");
  // The box opens on another thread, so the messages may be read only after that work has been
  // joined.
  app.join_tasks();
  ASSERT_EQ(app.messages.size(), 1u);
  EXPECT_EQ(app.messages[0].title, "关于 墨维克 Morvek");
}

}  // namespace
}  // namespace morvek
