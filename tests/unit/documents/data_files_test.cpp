#include "documents/data_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_state/app_state.h"
#include "documents/save_target_grant.h"
#include "test_support/env_guard.h"
#include "test_support/temp_dir.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

// Reads the bytes straight from disk, so checks on a write do not depend on read_data_file. A file
// that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DataFilesTest : public ::testing::Test {
 protected:
  // HOME has to be the folder above .local/share/morvek, or the "~" paths in the tests would not
  // expand to user_data_dir.
  DataFilesTest() {
    state.user_data_dir = dir.mkdir("home/.local/share/morvek");
    state.python_dir = dir.mkdir("resources/python");
    env.set("HOME", dir.path() / "home");
  }

  TempDir dir;
  EnvGuard env;
  AppState state;
  // Carries the dialog's choice from one write to the next within a test. GoogleTest builds a new
  // fixture for each test, so no grant leaks into another.
  SaveTargetGrant grant;
};

// None of the files named here is created, so resolving must work for a path that does not exist
// yet. The plugin row folds "ima/../ima/./config.json" to "ima/config.json".
TEST_F(DataFilesTest, GateAcceptsPathsThatFoldIntoTheDataFolder) {
  const fs::path history = state.user_data_dir / "task_history.json";
  const struct {
    std::string text;
    // Passed as the last argument of the resolver: true admits the Python folder besides the data
    // folder.
    bool python_dir;
  } accepted[] = {
      {history.string(), false},
      {"  " + history.string() + "\t\n", false},  // trimmed first
      {"~/.local/share/morvek/task_history.json", false},
      {(state.user_data_dir / "plugin-data/ima/../ima/./config.json").string(), false},
      {state.user_data_dir.string(), false},  // the folder itself
      {(state.python_dir / "old-config.json").string(), true},
  };
  for (const auto& [text, python_dir] : accepted) {
    SCOPED_TRACE(text);
    const auto resolved = resolve_config_file_path(text, state, python_dir);
    // Stops here on a refusal, because the lines below dereference the result.
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_TRUE(resolved->is_absolute());
    EXPECT_EQ(resolved->native().find("/./"), std::string::npos);
    EXPECT_EQ(resolved->native().find("/../"), std::string::npos);
  }
  EXPECT_EQ(*resolve_config_file_path("~/.local/share/morvek/task_history.json", state, false), history);
}

// Two refusals are told apart: text that is empty after trimming, and a path that does not end up
// in an allowed folder.
TEST_F(DataFilesTest, GateRefusesEverythingElseWithTheFixedTexts) {
  const std::string outside = std::string(data_file_outside_text);
  // The explicit length 3 in the last row keeps the NUL, the slash and the "b". Without it the
  // literal would add nothing, and the row would name "a" inside the data folder, which is
  // allowed.
  const struct {
    std::string text;
    bool python_dir;
    std::string error;
  } refused[] = {
      {"", false, "文件路径不能为空"},
      {" \t\u3000", true, "文件路径不能为空"},  // Unicode white space is trimmed too
      {"task_history.json", true, outside},   // relative to the current folder
      {(state.user_data_dir / "../escape.json").string(), false, outside},
      {(state.user_data_dir.string() + "-other/x.json"), false, outside},  // a sibling prefix
      {(state.python_dir / "old-config.json").string(), false, outside},
      // Letter case matters on this file system: another spelling is another folder.
      {(state.user_data_dir.parent_path() / "MORVEK/task_history.json").string(), false, outside},
      {"/etc/passwd", true, outside},
      {(state.user_data_dir / "a").string() + std::string("\0/b", 3), true, outside},
  };
  for (const auto& [text, python_dir, error] : refused) {
    SCOPED_TRACE(text);
    const auto resolved = resolve_config_file_path(text, state, python_dir);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error(), error);
  }
}

// As text the path lies inside the data folder; it is refused only if the link is followed before
// the folders are compared.
TEST_F(DataFilesTest, LinkInsideTheDataFolderLeadingOutIsRefused) {
  const fs::path elsewhere = dir.mkdir("elsewhere");
  dir.write("elsewhere/secret.json", "{}");
  fs::create_directory_symlink(elsewhere, state.user_data_dir / "leak");
  const auto resolved = resolve_config_file_path((state.user_data_dir / "leak/secret.json").string(), state, true);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), data_file_outside_text);
  // The file does exist behind the link, yet the answer is false, so a caller learns nothing about
  // files outside.
  EXPECT_FALSE(data_file_exists((state.user_data_dir / "leak/secret.json").string(), state));
}

TEST_F(DataFilesTest, ReadAnswersTextOrTheReadsOwnError) {
  dir.write("home/.local/share/morvek/a.json", "{\"中\": 1}");
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so this file can be opened but not returned as
  // text.
  dir.write("home/.local/share/morvek/bad.bin", std::string("\xff\xfe", 2));
  dir.write("resources/python/legacy.json", "legacy");
  EXPECT_EQ(*read_data_file((state.user_data_dir / "a.json").string(), state), "{\"中\": 1}");
  EXPECT_EQ(*read_data_file((state.python_dir / "legacy.json").string(), state), "legacy");

  // These paths all pass the folder check, so the errors come from the read itself.
  const struct {
    fs::path path;
    std::string error;
  } failures[] = {
      {state.user_data_dir / "missing.json", "No such file or directory"},
      {state.user_data_dir, "Is a directory"},
      {state.user_data_dir / "bad.bin", "stream did not contain valid UTF-8"},
  };
  for (const auto& [path, error] : failures) {
    SCOPED_TRACE(path);
    const auto read = read_data_file(path.string(), state);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), error);
  }
}

TEST_F(DataFilesTest, WriteCreatesFoldersReplacesAndRefusesThePythonFolder) {
  // Neither parent folder exists yet; the first write has to create both.
  const fs::path target = state.user_data_dir / "plugin-data/yuque-import/config.json";
  ASSERT_TRUE(write_data_file(target.string(), "one", state, grant));
  ASSERT_TRUE(write_data_file(target.string(), "two", state, grant));
  EXPECT_EQ(slurp(target), "two");
  // "one" and "two" have equal length, so only this empty write shows that old content is not left
  // behind.
  ASSERT_TRUE(write_data_file(target.string(), "", state, grant));
  EXPECT_EQ(fs::file_size(target), 0u);

  // Reading from the Python folder is allowed, writing is not, and the old content must survive
  // the attempt.
  const fs::path legacy = dir.write("resources/python/legacy.json", "keep");
  const auto refused = write_data_file(legacy.string(), "x", state, grant);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), data_file_outside_text);
  EXPECT_EQ(slurp(legacy), "keep");
  // Only the target itself is left behind, no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(DataFilesTest, SaveDialogTargetOutsideIsWritableExactlyOnce) {
  const fs::path chosen = dir.path() / "exports/failures.md";
  const fs::path other = dir.path() / "exports/other.md";
  fs::create_directories(chosen.parent_path());
  EXPECT_FALSE(write_data_file(chosen.string(), "x", state, grant)) << "no dialog yet";

  grant.remember(chosen);
  // A refused write to another path must not use up the grant, since the next write still relies
  // on it.
  EXPECT_FALSE(write_data_file(other.string(), "x", state, grant)) << "another path";
  // The "./" is folded before the path is compared with the remembered one. This successful write
  // consumes the grant.
  ASSERT_TRUE(write_data_file((dir.path() / "exports/./failures.md").string(), "log", state, grant));
  EXPECT_EQ(slurp(chosen), "log");
  const auto again = write_data_file(chosen.string(), "again", state, grant);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), data_file_outside_text);
  EXPECT_EQ(slurp(chosen), "log");

  // The grant is renewed first, so the refusal below can only come from the cancelled dialog
  // clearing it.
  grant.remember(chosen);
  grant.remember(std::nullopt);  // a later dialog was cancelled
  EXPECT_FALSE(write_data_file(chosen.string(), "x", state, grant));
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(DataFilesTest, ExistenceTestsAnswerBooleans) {
  dir.write("home/.local/share/morvek/task_history.json", "[]");
  EXPECT_TRUE(data_file_exists((state.user_data_dir / "task_history.json").string(), state));
  EXPECT_TRUE(data_file_exists(state.user_data_dir.string(), state)) << "a folder counts";
  EXPECT_FALSE(data_file_exists((state.user_data_dir / "missing.json").string(), state));
  EXPECT_FALSE(data_file_exists("", state));
  // This folder exists but is the parent side of the data folder, so the folder check decides, not
  // the disk.
  EXPECT_FALSE(data_file_exists((dir.path() / "home").string(), state)) << "outside: false";

  // directory_exists takes no state and has no folder check: it answers for paths anywhere on disk
  // and follows links.
  const fs::path plain = dir.write("elsewhere/file.txt", "x");
  const fs::path folder = dir.mkdir("elsewhere/folder");
  fs::create_directory_symlink(folder, dir.path() / "link-to-folder");
  EXPECT_TRUE(directory_exists(folder.string()));
  EXPECT_TRUE(directory_exists((dir.path() / "link-to-folder").string()));
  EXPECT_TRUE(directory_exists((folder / "..").string()));
  EXPECT_TRUE(directory_exists("")) << "the current folder";
  EXPECT_FALSE(directory_exists(plain.string()));
  EXPECT_FALSE(directory_exists((dir.path() / "missing").string()));
  EXPECT_FALSE(directory_exists(" " + folder.string())) << "not trimmed";
  // Nine characters are the NUL plus "/missing". Cut at the NUL, the text would name the existing
  // folder and wrongly give true.
  EXPECT_FALSE(directory_exists(folder.string() + std::string("\0/missing", 9)));
}

}  // namespace
}  // namespace morvek
