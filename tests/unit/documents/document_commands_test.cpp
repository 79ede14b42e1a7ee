/*
 * Drives the document commands by name with JSON arguments, the way a page calls them, and checks
 * the JSON they answer. A fake application holds the managed state, supplies dialog answers, and
 * records dialogs, events and effects such as opened links. Two kinds of failure are kept apart:
 * arguments that cannot be decoded, or missing state, reject the call, while a command that runs
 * and fails answers with success false and an error text. Several tests depend on the order of
 * calls, since a save dialog permits one later write.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_state/app_config.h"
#include "app_state/app_state.h"
#include "lib/invoke.h"
#include "test_support/temp_dir.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;
using shell::Json;

// Looks at the disk without going through the commands under test. A file that cannot be opened
// reads as an empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own folder tree and fake application, so recorded effects and events start
// out empty.
class DocumentCommandsTest : public ::testing::Test {
 protected:
  DocumentCommandsTest() {
    // The state must be managed before the first call, because commands that need it are rejected
    // without it.
    auto state = std::make_shared<AppState>();
    state->user_data_dir = dir.mkdir("data");
    state->python_dir = dir.mkdir("resources/python");
    app.manage(state);
    app.manage(std::make_shared<AppConfig>(default_app_config()));
  }

  // For calls that must be answered, even if the answer reports a failure. A rejected call is
  // recorded as a test failure and yields the text "rejected", so the caller's comparison fails as
  // well instead of reading an absent value.
  Json ok(const std::string& command, Json args = Json::object()) {
    const Outcome outcome = invoke(app, command, std::move(args));
    EXPECT_TRUE(outcome.dispatched) << command;
    EXPECT_TRUE(outcome.answer) << command << ": " << outcome.answer.error();
    return outcome.answer.value_or(Json("rejected"));
  }

  TempDir dir;
  FakeApp app;
};

// Covers missing members as well as members of the wrong type. Null is no substitute for a path,
// and write_markdown_file insists on its content, whereas write_file accepts a missing one.
TEST_F(DocumentCommandsTest, UndecodableArgumentsRejectTheCall) {
  const struct {
    const char* command;
    Json args;
  } cases[] = {
      {"read_file", Json::object()},
      {"read_file", {{"filePath", 1}}},
      {"write_file", {{"filePath", "x"}, {"content", 5}}},
      {"file_exists", {{"filePath", nullptr}}},
      {"directory_exists", Json::object()},
      {"read_markdown_file", {{"filePath", true}}},
      {"write_markdown_file", {{"filePath", "a.md"}}},
      {"read_markdown_asset", {{"markdownPath", "a.md"}}},
      {"list_markdown_tree", {{"directoryPath", Json::array()}}},
      {"open_path", Json::object()},
      {"open_external", {{"url", 3}}},
      {"copy_text", {{"text", 3}}},
      {"fetch_remote_text", Json::object()},
      {"fetch_remote_image", {{"url", Json::object()}}},
  };
  for (const auto& [command, args] : cases) {
    SCOPED_TRACE(std::string(command) + " " + args.dump());
    const Outcome outcome = invoke(app, command, args);
    ASSERT_TRUE(outcome.dispatched);
    ASSERT_FALSE(outcome.answer);
    // Only the start of the text is fixed, as the rest differs with the command and the argument.
    EXPECT_TRUE(outcome.answer.error().starts_with("invalid args `")) << outcome.answer.error();
  }
  // Decoding fails before the command acts, so no link, path or clipboard text may have reached
  // the shell.
  EXPECT_TRUE(app.effects.empty());
}

TEST_F(DocumentCommandsTest, DataFileCommandsNeedTheApplicationState) {
  // An application without any managed state. The same call on the fixture's application would get
  // as far as the folder check.
  FakeApp bare;
  const Outcome outcome = invoke(bare, "read_file", {{"filePath", "/x"}});
  ASSERT_FALSE(outcome.answer);
  EXPECT_EQ(outcome.answer.error(), "state not managed for field `state` on command `read_file`");
  EXPECT_EQ(invoke(bare, "directory_exists", {{"directoryPath", "/"}}).answer.value(),
            Json({{"success", true}, {"exists", true}})) << "needs no state";
}

TEST_F(DocumentCommandsTest, DataFileAnswers) {
  const std::string history = (dir.path() / "data/task_history.json").string();
  EXPECT_EQ(ok("file_exists", {{"filePath", history}}), false);
  EXPECT_EQ(ok("write_file", {{"filePath", history}, {"content", "[1]"}}), Json({{"success", true}}));
  EXPECT_EQ(ok("file_exists", {{"filePath", history}}), true);
  EXPECT_EQ(ok("read_file", {{"filePath", history}}), Json({{"success", true}, {"content", "[1]"}}));
  // Null content is taken as empty text, so this clears the file; the read below confirms it.
  EXPECT_EQ(ok("write_file", {{"filePath", history}, {"content", nullptr}}), Json({{"success", true}}));
  EXPECT_EQ(ok("read_file", {{"filePath", history}}), Json({{"success", true}, {"content", ""}}));
  // Content is absent here, yet the complaint is about the path, which shows that a missing
  // content does not reject the call.
  EXPECT_EQ(ok("write_file", {{"filePath", " "}}), Json({{"success", false}, {"error", "文件路径不能为空"}}));
  EXPECT_EQ(ok("read_file", {{"filePath", "/etc/hostname"}}),
            Json({{"success", false}, {"error", "只允许访问墨维克应用数据目录中的配置文件。"}}));
  // The path is an existing file. That is a successful answer with exists false, not an error.
  EXPECT_EQ(ok("directory_exists", {{"directoryPath", history}}), Json({{"success", true}, {"exists", false}}));
}

TEST_F(DocumentCommandsTest, FailureLogGoesWhereTheSaveDialogPointed) {
  const fs::path chosen = dir.mkdir("exports") / "失败记录.md";
  const Json refused = {{"success", false}, {"error", "只允许访问墨维克应用数据目录中的配置文件。"}};
  // The same write is tried before the dialog, to show that the dialog alone makes the difference
  // later.
  EXPECT_EQ(ok("write_file", {{"filePath", chosen.string()}, {"content", "log"}}), refused);

  // What the fake dialog returns as the user's choice. The save_file command passes it on to the
  // grant that write_file consults.
  app.path_answer = chosen.string();
  EXPECT_EQ(ok("save_file", {{"options", {{"defaultPath", "失败记录.md"}}}}), chosen.string());
  EXPECT_EQ(ok("write_file", {{"filePath", chosen.string()}, {"content", "log"}}), Json({{"success", true}}));
  EXPECT_EQ(slurp(chosen), "log");
  EXPECT_EQ(ok("write_file", {{"filePath", chosen.string()}, {"content", "again"}}), refused) << "only once";

  // An empty answer stands for a cancelled dialog. The command then answers null, and no new write
  // is permitted.
  app.path_answer.reset();
  EXPECT_EQ(ok("save_file"), nullptr);
  EXPECT_EQ(ok("write_file", {{"filePath", chosen.string()}, {"content", "again"}}), refused);
  EXPECT_EQ(slurp(chosen), "log");
}

TEST_F(DocumentCommandsTest, DialogsAskTheShellAndAnswerBarePaths) {
  app.path_answer = "/home/user/a.md";
  EXPECT_EQ(ok("select_file", {{"options", {{"title", "打开"}, {"filters", {{{"name", "Markdown"}, {"extensions", {"md"}}}}}}}}),
            "/home/user/a.md");
  // File URLs come back as plain paths with the percent escapes decoded: the six escaped bytes are
  // the UTF-8 form of "文档".
  app.path_answer = "file:///home/user/%E6%96%87%E6%A1%A3";
  EXPECT_EQ(ok("select_directory", {{"options", nullptr}}), "/home/user/文档");
  app.path_answer = "https://example.com/a.md";
  EXPECT_EQ(ok("select_file"), nullptr) << "not a local path";
  app.path_answer.reset();
  EXPECT_EQ(ok("select_directory", {{"options", {{"defaultPath", "/tmp"}}}}), nullptr);

  // Each of the four calls above asked the shell once, including those that ended in null, so the
  // indexes below follow the order of the calls.
  ASSERT_EQ(app.path_dialogs.size(), 4u);
  // The JSON form holds just the title and filters, so a default path that was not given must not
  // appear as an empty member.
  EXPECT_EQ(shell::to_json(app.path_dialogs[0]),
            Json::parse(R"({"title": "打开", "filters": [{"name": "Markdown", "extensions": ["md"]}]})"));
  EXPECT_EQ(app.path_dialogs[1].kind, shell::PathDialogKind::pick_folder);
  EXPECT_EQ(app.path_dialogs[1].title, "选择目录");
  EXPECT_EQ(app.path_dialogs[2].title, "选择文件");
  EXPECT_EQ(app.path_dialogs[3].default_path, "/tmp");
}

// The scheme is matched without regard to letter case, but the link is handed on exactly as given,
// with its query, fragment and capitals.
TEST_F(DocumentCommandsTest, OpenExternalOpensOnlyHttpsLinksUnchanged) {
  for (const char* url : {"https://example.com/a?b=1#c", "HTTPS://Example.com/Path"})
    EXPECT_EQ(ok("open_external", {{"url", url}}), Json({{"success", true}})) << url;
  const Json refused = {{"success", false}, {"error", "只允许打开 HTTPS 链接。"}};
  for (const char* url : {"http://example.com", "file:///etc/passwd", "mailto:a@example.com",
                          "/relative/page", "example.com", "", "javascript:alert(1)"})
    EXPECT_EQ(ok("open_external", {{"url", url}}), refused) << url;
  using Effects = decltype(app.effects);
  // Comparing the whole list also proves that none of the refused links was opened.
  EXPECT_EQ(app.effects, (Effects{{"open-url", "https://example.com/a?b=1#c"},
                                  {"open-url", "HTTPS://Example.com/Path"}}));

  // From here on the fake fails the effect with this text, which the command must pass on as its
  // own error.
  app.effect_failure = "no browser";
  EXPECT_EQ(ok("open_external", {{"url", "https://example.com"}}), Json({{"success", false}, {"error", "no browser"}}));
}

TEST_F(DocumentCommandsTest, OpenPathAndClipboardPassThroughTheShell) {
  // The path is neither trimmed nor made absolute, as the recorded effect below shows.
  EXPECT_EQ(ok("open_path", {{"targetPath", " relative/and untouched "}}), Json({{"success", true}}));
  EXPECT_EQ(ok("copy_text", {{"text", "报告"}}), Json({{"success", true}}));
  // Null and a missing text both put an empty string on the clipboard, hence the two empty entries
  // in the list below.
  EXPECT_EQ(ok("copy_text", {{"text", nullptr}}), Json({{"success", true}}));
  EXPECT_EQ(ok("copy_text"), Json({{"success", true}}));
  using Effects = decltype(app.effects);
  EXPECT_EQ(app.effects, (Effects{{"open-path", " relative/and untouched "},
                                  {"clipboard", "报告"}, {"clipboard", ""}, {"clipboard", ""}}));
  // The fake has one failure text for its effects, which is why open_path reports a clipboard
  // message too.
  app.effect_failure = "剪贴板不可用";
  EXPECT_EQ(ok("copy_text", {{"text", "x"}}), Json({{"success", false}, {"error", "剪贴板不可用"}}));
  EXPECT_EQ(ok("open_path", {{"targetPath", "/x"}}), Json({{"success", false}, {"error", "剪贴板不可用"}}));
}

TEST_F(DocumentCommandsTest, MarkdownAnswers) {
  // The sizes in the answers count bytes, not characters: this text has 10, and the single
  // character "新" written below has 3 in UTF-8.
  const fs::path doc = dir.write("book/读我.md", "![](a.png)");
  dir.write("book/a.png", "P");
  EXPECT_EQ(ok("read_markdown_file", {{"filePath", doc.string()}}),
            Json({{"success", true}, {"path", doc.string()}, {"content", "![](a.png)"}, {"title", "读我"}, {"bytes", 10}}));
  EXPECT_EQ(ok("write_markdown_file", {{"filePath", doc.string()}, {"content", "新"}}),
            Json({{"success", true}, {"path", doc.string()}, {"bytes", 3}}));
  // The one byte "P" is 0x50, which gives the groups 010100 and 000000, so "UA" plus two padding
  // signs.
  EXPECT_EQ(ok("read_markdown_asset", {{"markdownPath", doc.string()}, {"assetPath", "a.png"}}),
            Json({{"success", true}, {"dataUrl", "data:image/png;base64,UA=="}}));
  // The folder has no Markdown extension, and that is what the answer complains about, not that it
  // is a folder.
  EXPECT_EQ(ok("read_markdown_file", {{"filePath", (dir.path() / "book").string()}}),
            Json({{"success", false}, {"error", "只支持 .md、.markdown、.mdown 或 .mkdn 文件。"}}));
}

TEST_F(DocumentCommandsTest, PathsWithANulAreRefusedAsNoFileOrFolder) {
  // Cut at the NUL, each text would name the folder or the document before it.
  const fs::path doc = dir.write("book/a.md", "A");
  // The image and data/x.md exist, so a path cut at its NUL would find a real file and the row
  // would fail.
  dir.write("book/a.png", "P");
  dir.write("data/x.md", "X");
  const std::string book = (dir.path() / "book").string();
  // The length is needed: built from the literal alone, the string would be empty and the cases
  // would test ordinary paths.
  const std::string nul("\0", 1);
  const auto failed = [](const char* text) { return Json({{"success", false}, {"error", text}}); };
  const struct {
    const char* command;
    Json args;
    Json answer;
  } cases[] = {
      {"list_markdown_tree", {{"directoryPath", book + nul + "/more"}}, failed("请选择一个文件夹。")},
      {"list_markdown_tree", {{"directoryPath", book + nul}}, failed("请选择一个文件夹。")},
      {"read_markdown_file", {{"filePath", doc.string() + nul + ".md"}}, failed("请选择一个 Markdown 文件。")},
      {"write_markdown_file", {{"filePath", doc.string() + nul + ".md"}, {"content", "Z"}},
       failed("请选择一个已有的 Markdown 文件。")},
      {"read_markdown_asset", {{"markdownPath", doc.string() + nul + ".md"}, {"assetPath", "a.png"}},
       failed("Markdown 文件不存在。")},
      {"read_markdown_asset", {{"markdownPath", doc.string()}, {"assetPath", "a.png" + nul + "x"}},
       failed("图片路径不是本地相对路径。")},
      {"open_path", {{"targetPath", book + nul + "/evil"}}, failed("No such file or directory")},
      {"read_file", {{"filePath", (dir.path() / "data/x.md").string() + nul}},
       failed("只允许访问墨维克应用数据目录中的配置文件。")},
      {"file_exists", {{"filePath", (dir.path() / "data/x.md").string() + nul}}, false},
      {"directory_exists", {{"directoryPath", book + nul}}, Json({{"success", true}, {"exists", false}})},
  };
  for (const auto& c : cases) {
    // The inner parentheses matter: they make a std::string first, as two C strings cannot be
    // added.
    SCOPED_TRACE(c.command + (" " + c.args.dump()));
    EXPECT_EQ(ok(c.command, c.args), c.answer);
  }
  // The write case carried "Z", so an "A" here means the document before the NUL was not touched.
  EXPECT_EQ(slurp(doc), "A");
  EXPECT_TRUE(app.events.empty()) << "no listing started";
  EXPECT_TRUE(app.effects.empty()) << "nothing opened";
}

TEST_F(DocumentCommandsTest, TreeListingSendsItsProgressAsEvents) {
  dir.write("book/a.md", "");
  dir.write("book/sub/b.md", "");
  const std::string root = (dir.path() / "book").string();
  const Json answer = ok("list_markdown_tree", {{"directoryPath", root}});
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["root"], root);
  EXPECT_EQ(answer["truncated"], false);
  // The entries are a.md, sub and sub/b.md. The checks by index rely on a folder being listed
  // directly before its contents.
  ASSERT_EQ(answer["entries"].size(), 3u);
  EXPECT_EQ(answer["entries"][1]["relativePath"], "sub");
  EXPECT_EQ(answer["entries"][1]["kind"], "directory");
  EXPECT_EQ(answer["entries"][2]["path"], root + "/sub/b.md");

  ASSERT_EQ(app.events.size(), 3u);
  for (const auto& [name, payload] : app.events) EXPECT_EQ(name, "markdown-tree-progress");
  // The last event closes the listing with done set and an empty error; its matched count equals
  // the number of entries.
  EXPECT_EQ(app.events[2].second, Json({{"directoryPath", root}, {"scanned", 4}, {"matched", 3},
                                        {"done", true}, {"error", ""}}));

  // Progress events are optional: failing to send them must not fail the listing.
  app.emit_works = false;
  EXPECT_EQ(ok("list_markdown_tree", {{"directoryPath", root}})["entries"].size(), 3u)
      << "a page that cannot take events still gets the listing";
  EXPECT_EQ(ok("list_markdown_tree", {{"directoryPath", root + "/a.md"}}),
            Json({{"success", false}, {"error", "请选择一个文件夹。"}}));
}

TEST_F(DocumentCommandsTest, RemoteDocumentsRefuseForeignAddressesWithoutAFetch) {
  // Each address breaks one condition: the https scheme, the repository, the host, the exact
  // repository name (a longer name with the same start does not count), or being a URL at all.
  const Json text_refused = {{"success", false}, {"error", "只允许读取墨维克 GitHub 仓库中的公告和教程文档"}};
  for (const char* url : {"http://raw.githubusercontent.com/vostrelin/morvek/main/docs/a.md",
                          "https://raw.githubusercontent.com/someone/else/main/a.md",
                          "https://example.com/vostrelin/morvek/main/a.md",
                          "https://raw.githubusercontent.com/vostrelin/morvekx/a.md", "not a url", ""})
    EXPECT_EQ(ok("fetch_remote_text", {{"url", url}}), text_refused) << url;

  // Images are held to more than texts: the raw host, the docs folder and an accepted extension.
  // The SVG lies in the right folder and is still refused.
  const Json image_refused = {{"success", false}, {"error", "只允许读取墨维克 GitHub 仓库 docs 目录中的图片"}};
  for (const char* url : {"https://github.com/vostrelin/morvek/blob/main/docs/a.png",
                          "https://raw.githubusercontent.com/vostrelin/morvek/main/docs/a.svg",
                          "https://raw.githubusercontent.com/vostrelin/morvek/main/assets/a.png",
                          "http://raw.githubusercontent.com/vostrelin/morvek/main/docs/a.png"})
    EXPECT_EQ(ok("fetch_remote_image", {{"url", url}}), image_refused) << url;
}

}  // namespace
}  // namespace morvek
