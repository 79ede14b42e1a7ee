/*
 * Checks the way of a command from its name to its answer. Most tests send a name through invoke,
 * which uses the real command table with a FakeApp in place of the shell. The fence around
 * handlers is tested with small probe handlers given straight to start_handler, so that no command
 * has to be made to fail. The last test calls the argument readers alone, with no app at all.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app_state/app_state.h"
#include "commands/command.h"
#include "invoke.h"

namespace morvek {
namespace {

// Must run before get_app_path is invoked, which is rejected as long as no state is managed.
std::shared_ptr<AppState> registered_paths(FakeApp& app) {
  auto state = std::make_shared<AppState>();
  state->app_dir = "/opt/morvek";
  state->user_data_dir = "/home/u/.local/share/morvek";
  state->python_dir = "/opt/morvek/resources/python";
  app.manage(state);
  return state;
}

// This version has to reappear both in the answer of get_app_path and in the text of the about
// box.
shell::Context versioned_context() {
  shell::Context context;
  context.version = "1.5.1";
  return context;
}

TEST(Dispatcher, MatchesNamesByteForByte) {
  FakeApp app(versioned_context());
  registered_paths(app);
  const struct {
    const char* name;
    bool accepted;
  } cases[] = {
      {"get_app_path", true},  {"show_about", true},     {"Get_app_path", false},
      {"GET_APP_PATH", false}, {"get_app_path ", false}, {" get_app_path", false},
      {"getAppPath", false},   {"get-app-path", false},  {"", false},
      {"get", false},          {"a_name_that_is_far_too_long_for_any_command", false},
  };
  // Only the dispatcher's yes or no matters here. Blanks, other capitals, other separators, a bare
  // prefix and an overlong name are all turned down, so nothing is trimmed or normalised.
  for (const auto& c : cases) EXPECT_EQ(invoke(app, c.name).dispatched, c.accepted) << c.name;
}

TEST(Dispatcher, AnswersGetAppPathWithExactlyFivePaths) {
  FakeApp app(versioned_context());
  registered_paths(app);
  // Two keys share the user data folder, and "projectRoot" is filled from python_dir. Whole
  // objects are compared, so a sixth key would fail the test too.
  const shell::Json expected = {
      {"appPath", "/opt/morvek"},
      {"appVersion", "1.5.1"},
      {"userData", "/home/u/.local/share/morvek"},
      {"dataRoot", "/home/u/.local/share/morvek"},
      {"projectRoot", "/opt/morvek/resources/python"},
  };
  // The command takes no arguments, so an empty object, null and an unknown key must all give the
  // same answer.
  for (const shell::Json& args : {shell::Json::object(), shell::Json(), shell::Json{{"extra", 1}}}) {
    const auto outcome = invoke(app, "get_app_path", args);
    ASSERT_TRUE(outcome.answer) << outcome.answer.error();
    EXPECT_EQ(*outcome.answer, expected) << args.dump();
  }
}

TEST(Dispatcher, RejectsWhenTheStateIsNotRegistered) {
  FakeApp app(versioned_context());
  // The name is still accepted; it is the answer that carries the error.
  const auto outcome = invoke(app, "get_app_path");
  ASSERT_FALSE(outcome.answer);
  EXPECT_EQ(outcome.answer.error(), "state not managed for field `state` on command `get_app_path`");
}

TEST(Dispatcher, ShowAboutAnswersAfterTheBoxWithItsTexts) {
  FakeApp app(versioned_context());
  app.message_answer = false;  // however the box is closed, the answer is the same
  const auto outcome = invoke(app, "show_about");
  ASSERT_TRUE(outcome.answer);
  EXPECT_EQ(*outcome.answer, (shell::Json{{"success", true}}));
  ASSERT_EQ(app.messages.size(), 1u);
  EXPECT_EQ(app.messages[0].title, "关于 墨维克 Morvek");
  EXPECT_EQ(app.messages[0].level, shell::MessageLevel::info);
  EXPECT_FALSE(app.messages[0].buttons);
  const std::string& text = app.messages[0].message;
  // Beginning and end are fixed word for word. The lines between them are only looked up by their
  // labels, so their values can change without touching this test.
  EXPECT_TRUE(text.starts_with("让知识没有壁垒，多平台文档互转\n\n版本：1.5.1\n作者：")) << text;
  EXPECT_TRUE(text.ends_with("\n\n请只处理自己有权限访问的内容，并遵守目标平台服务条款。")) << text;
  EXPECT_NE(text.find("\nGitHub：https://"), std::string::npos);
  EXPECT_NE(text.find("\n微信："), std::string::npos);
}

Result<commands::Answer> throwing_handler(shell::App&, shell::Invocation&) { throw std::runtime_error("boom"); }
// Says that an answer will follow but takes nothing from the invocation, so nobody is left to give
// one. The dispatcher has to notice this, or the caller would wait forever.
Result<commands::Answer> silent_handler(shell::App&, shell::Invocation&) { return commands::answered_later; }
Result<commands::Answer> refusing_handler(shell::App&, shell::Invocation&) { return fail("refused"); }
Result<commands::Answer> answering_handler(shell::App&, shell::Invocation&) {
  return shell::Json{{"success", true}};
}
// The work runs on the pool, and its result reaches the caller through the invocation's responder
// instead of the return value.
Result<commands::Answer> later_handler(shell::App& app, shell::Invocation& invocation) {
  return commands::answer_from_blocking_pool(app, invocation, [] { return shell::Json("later"); });
}
Result<commands::Answer> later_throwing_handler(shell::App& app, shell::Invocation& invocation) {
  // The return type must be written out, because a lambda that only throws would be deduced as
  // void.
  return commands::answer_from_blocking_pool(app, invocation, []() -> shell::Json { throw std::runtime_error("late"); });
}

TEST(Dispatcher, AnswersWhatTheHandlerReturnsAndFencesWhatGoesWrong) {
  const struct {
    commands::CommandHandler handler;
    Result<shell::Json> answer;
  } cases[] = {
      {answering_handler, shell::Json{{"success", true}}},
      {later_handler, shell::Json("later")},
      {refusing_handler, fail("refused")},
      {throwing_handler, fail("命令 probe 执行失败：boom")},
      {silent_handler, fail("命令 probe 未给出答复")},
      {later_throwing_handler, fail("命令 probe 执行失败：late")},
  };
  for (const auto& c : cases) {
    FakeApp app;
    // A promise can be set only once, so each case needs its own, and a handler that is answered
    // twice would not go unnoticed.
    std::promise<Result<shell::Json>> promise;
    // The name "probe" is what the expected error texts quote.
    auto invocation = make_invocation("probe", shell::Json::object(), promise);
    start_handler(app, c.handler, invocation);
    const auto answer = promise.get_future().get();
    // The answer can arrive while its task is still finishing, so the tasks are joined before app
    // and promise go out of scope.
    app.join_tasks();
    // Also guards the lines below: past this point both sides hold a value or both hold an error.
    ASSERT_EQ(answer.has_value(), c.answer.has_value()) << (answer ? answer->dump() : answer.error());
    if (answer) EXPECT_EQ(*answer, *c.answer);
    else EXPECT_EQ(answer.error(), c.answer.error());
  }
}

TEST(CommandArguments, RejectWithTheShellsTexts) {
  shell::Invocation invocation;
  invocation.command = "read_file";
  // Both values have the wrong type on purpose: a number where a string is wanted and a string
  // where a boolean is wanted.
  invocation.args = {{"filePath", 5}, {"flag", "yes"}};
  EXPECT_EQ(commands::required_arg<std::string>(invocation, "content").error(),
            "invalid args `content` for command `read_file`: command read_file missing required key content");
  EXPECT_EQ(commands::required_arg<std::string>(invocation, "filePath").error(),
            "invalid args `filePath` for command `read_file`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(commands::required_arg<bool>(invocation, "flag").error(),
            "invalid args `flag` for command `read_file`: invalid type: string \"yes\", expected a boolean");
  // Two layers: the result succeeds, and the optional inside it is empty. A missing key is no
  // error here.
  auto absent = commands::optional_arg<std::string>(invocation, "missing");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  // Arguments that are null and no object must count as missing too.
  invocation.args = nullptr;
  EXPECT_FALSE(commands::required_arg<std::string>(invocation, "filePath"));
}

}  // namespace
}  // namespace morvek
