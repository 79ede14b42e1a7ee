/*
 * Checks atomic writing of files and JSON on real files, each test in a fresh TempDir.
 * FailingFileOps stands between the write and the system: by default it lets the steps through and
 * remembers the temporary's path, and it can also fail a named step or call a hook at each one.
 * Most tests then look at three things: the result, the target's content, and the folder's names,
 * where a leftover temporary would show. The last tests take the temporaries' names apart again
 * and remove those whose writer has ended. The umask and the current directory belong to the whole
 * process, so tests that change them put them back before asserting.
 */
#include "platform/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "test_support/failing_file_ops.h"
#include "test_support/temp_dir.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a comparison with non-empty text also proves that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The iterator gives names in no fixed order, so they are sorted to compare with a literal list.
// It skips just "." and "..", so a hidden temporary such as ".note.md.7.8.tmp" would appear in the
// result.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileAtomic, CreatesMissingFoldersAndLeavesNoTemporary) {
  TempDir temp;
  const fs::path target = temp.path() / "new/folder/settings.json";
  const test::FailingFileOps ops;
  ASSERT_TRUE(write_file_atomic(target, "{}", ops));
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"settings.json"});

  // The temporary was beside the target, named from its name, the pid and the time.
  EXPECT_EQ(ops.created().parent_path(), target.parent_path());
  // For pid 42 and time 17 the name is ".settings.json.42.17.tmp"; the first group is the pid, the
  // second the time, which may carry a minus sign.
  const std::regex pattern(R"(\.settings\.json\.(\d+)\.(-?\d+)\.tmp)");
  std::smatch match;
  // The match keeps iterators into this string, so it has to be a named variable that outlives the
  // match.
  const std::string name = ops.created().filename().string();
  ASSERT_TRUE(std::regex_match(name, match, pattern)) << name;
  EXPECT_EQ(match[1].str(), std::to_string(::getpid()));
}

// Under a permissive umask the file and the folders made for it are still the user's alone:
// the page keeps secrets in some of these files.
TEST(WriteFileAtomic, CreatesTheFileAndItsFoldersForTheUserAlone) {
  TempDir temp;
  // With no bits masked, the modes seen below come from the write itself and not from the
  // environment the test runs in.
  const mode_t previous = ::umask(0);
  const fs::path target = temp.path() / "made/here/config.json";
  const Status written = write_file_atomic(target, "{}");
  ::umask(previous);
  ASSERT_TRUE(written);
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Both new levels are checked, since a mode given just to the innermost folder would leave
  // "made" open to others.
  EXPECT_EQ(fs::status(target.parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(temp.path() / "made").permissions(), fs::perms::owner_all);
}

TEST(WriteFileAtomic, ReplacesAnExistingTarget) {
  TempDir temp;
  // The old text is the longer one, so writing over it in place without truncating would leave its
  // tail behind "new".
  const fs::path target = temp.write("state.json", "old content, longer than the new");
  ASSERT_TRUE(write_file_atomic(target, "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"state.json"});
}

TEST(WriteFileAtomic, LeavesTheTargetAndNoTemporaryWhenAStepFails) {
  // These are the steps up to and including the rename, after which the old content is gone; a
  // failing sync_directory comes later and has its own test. The folder "docs" already exists, so
  // the first case also shows that create_directories is called for an existing folder and its
  // failure reported.
  for (const char* step : {"create_directories", "create_new_file", "write_all", "sync_file", "close_file",
                           "rename_file"}) {
    SCOPED_TRACE(step);
    TempDir temp;
    const fs::path target = temp.write("docs/note.md", "old");
    const auto written = write_file_atomic(target, "new content", test::FailingFileOps::failing(step));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "injected");
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"note.md"});
  }
}

// The mode is the file's before its first byte, whatever the umask: a document that others
// may not read never is readable to them, not even while it is written.
TEST(WriteFileAtomic, GivesTheFileTheModeAskedBeforeWritingIt) {
  TempDir temp;
  const fs::path target = temp.write("note.md", "old");
  // This is 0664, chosen to have bits for group and others that the umask below would take away.
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::group_write | fs::perms::others_read;
  std::optional<fs::perms> mode_when_written;
  // An empty optional lets the step go on; a string would be its error. The hook looks at the file
  // that write_all is about, which is the temporary and not yet the target.
  const test::FailingFileOps ops([&](std::string_view op, const fs::path& file, const fs::path&) {
    if (op == "write_all") mode_when_written = fs::status(file).permissions();
    return std::optional<std::string>();
  });
  // Creating a file with 0664 under this umask would give 0664 & ~077 = 0600, so the expected mode
  // is reached just when it is set explicitly.
  const mode_t previous = ::umask(077);
  const Status written = write_file_atomic(target, "new", mode, ops);
  ::umask(previous);
  ASSERT_TRUE(written) << written.error();
  // If the hook never saw write_all, the optional is empty and unequal to any mode, so the check
  // fails rather than passing unnoticed.
  EXPECT_EQ(mode_when_written, mode);
  EXPECT_EQ(fs::status(target).permissions(), mode);
  EXPECT_EQ(read_file(target), "new");

  // A mode that cannot be set ends the write before the replacement: the target keeps the content
  // of the write above.
  const auto refused = write_file_atomic(target, "newer", mode, test::FailingFileOps::failing("set_mode"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "injected");
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"note.md"});
}

TEST(WriteFileAtomic, ReportsAFailedFolderSyncAfterTheReplacement) {
  TempDir temp;
  const fs::path target = temp.write("note.md", "old");
  // The folder is synced after the rename, so this error does not mean that the old content is
  // still there. A caller must not take a failed write as an unchanged target.
  EXPECT_EQ(write_file_atomic(target, "new", test::FailingFileOps::failing("sync_directory")).error(), "injected");
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"note.md"});
}

TEST(WriteFileAtomic, GivesTheSystemsTextForRealFailures) {
  TempDir temp;
  temp.mkdir("folder-as-target");
  // A file cannot be renamed over a folder, so the failure comes from the system and not from an
  // injected step, and the temporary must be cleaned up all the same.
  const auto over_folder = write_file_atomic(temp.path() / "folder-as-target", "x");
  EXPECT_EQ(over_folder.error(), "Is a directory");
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"folder-as-target"});

  // Here a plain file stands where a parent folder is needed. Just the failure is asserted, not
  // its text.
  temp.write("plain-file", "");
  EXPECT_FALSE(write_file_atomic(temp.path() / "plain-file/below.json", "x"));
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"folder-as-target", "plain-file"}));
}

TEST(WriteFileAtomic, RefusesAPathWithoutParent) {
  EXPECT_EQ(write_file_atomic("", "x").error(), "路径没有父目录：");
  // The message says that the path has no parent folder and ends with the path. The root is
  // refused because it names no entry that could be replaced.
  EXPECT_EQ(write_file_atomic("/", "x").error(), "路径没有父目录：/");
}

TEST(WriteFileAtomic, WritesABareNameIntoTheCurrentDirectory) {
  TempDir temp;
  // A bare name has an empty parent_path() but is accepted, unlike the paths refused above: it is
  // taken relative to the current directory, which the test moves into the temporary folder.
  const fs::path before = fs::current_path();
  fs::current_path(temp.path());
  const auto written = write_file_atomic("bare.txt", "here");
  fs::current_path(before);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(temp.path() / "bare.txt"), "here");
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"bare.txt"});
}

TEST(WriteFileAtomic, NamesTheTemporaryMorvekWhenTheTargetNameIsNotUtf8) {
  TempDir temp;
  const test::FailingFileOps ops;
  // The byte 0xff occurs nowhere in valid UTF-8. The target still gets its own name; just the
  // temporary's name falls back to a fixed one.
  ASSERT_TRUE(write_file_atomic(temp.path() / "bad\xff.txt", "x", ops));
  EXPECT_TRUE(ops.created().filename().string().starts_with(".morvek.")) << ops.created();
}

TEST(WriteJsonAtomic, WritesThePrettyFormWithoutTrailingNewline) {
  TempDir temp;
  const fs::path target = temp.path() / "value.json";
  // In the raw string the escapes reach the JSON parser untouched. The output shows what becomes
  // of them: the quote is escaped again, while U+007F, the slash and the Chinese text are written
  // as they are. Keys come out sorted, and empty arrays and objects stay on one line.
  const Json value = Json::parse(R"({"b": 1, "a": [], "c": {}, "d": ["x", {"z": null, "y": true}], "e": "引号\"\u007f/"})");
  ASSERT_TRUE(write_json_atomic(target, value));
  EXPECT_EQ(read_file(target),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": 1,\n"
            "  \"c\": {},\n"
            "  \"d\": [\n"
            "    \"x\",\n"
            "    {\n"
            "      \"y\": true,\n"
            "      \"z\": null\n"
            "    }\n"
            "  ],\n"
            "  \"e\": \"引号\\\"\x7f/\"\n"
            "}");
}

TEST(WriteJsonAtomic, GivesTheLibrarysTextWhenTheValueCannotBeWritten) {
  TempDir temp;
  const fs::path target = temp.path() / "value.json";
  // The value is built directly, since parsing would already refuse the byte. Turning it into text
  // fails, and no target appears.
  const auto written = write_json_atomic(target, Json{{"name", "\xff"}});
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("invalid UTF-8"), std::string::npos) << written.error();
  EXPECT_FALSE(fs::exists(target));
}


TEST(AtomicTemporary, ReadsTheTargetAndWriterFromTheNamesTheWriteGives) {
  TempDir temp;
  const test::FailingFileOps ops;
  // The name comes from a real write, so a change to the naming that the parser does not follow
  // fails here. The fixed names below cover the refusals.
  ASSERT_TRUE(write_file_atomic(temp.path() / "state.v2.json", "{}", ops));
  const auto written = parse_atomic_temporary(ops.created().filename().string());
  ASSERT_TRUE(written) << ops.created();
  EXPECT_EQ(written->target_name, "state.v2.json");
  EXPECT_EQ(written->pid, static_cast<std::uint32_t>(::getpid()));

  struct Case {
    const char* name;
    std::optional<std::pair<std::string, std::uint32_t>> expected;
  };
  // The pid and the time are the last two fields before ".tmp", so dots in the target's name stay
  // part of it: ".a.b.c.7.8.tmp" gives "a.b.c" and 7.
  const Case cases[] = {
      {".settings.json.123.1767225600000000000.tmp", std::pair<std::string, std::uint32_t>{"settings.json", 123}},
      {".a.b.c.7.8.tmp", std::pair<std::string, std::uint32_t>{"a.b.c", 7}},
      {"settings.json.123.456.tmp", std::nullopt},     // no leading dot
      {".settings.json.123.tmp", std::nullopt},        // no time
      {".settings.json.12a.456.tmp", std::nullopt},    // a process id that is no number
      {".settings.json.123.456.tmp.bak", std::nullopt},
      {"..123.456.tmp", std::nullopt},                 // no target name
      {".x.99999999999999999999.1.tmp", std::nullopt}, // beyond every process id
      {".tmp", std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    const auto parsed = parse_atomic_temporary(name);
    // The presence is asserted first because the comparison below reads both optionals.
    ASSERT_EQ(parsed.has_value(), expected.has_value());
    if (parsed) {
      EXPECT_EQ(std::pair(parsed->target_name, parsed->pid), *expected);
    }
  }
}

TEST(AtomicTemporary, OnlyTheOwnedTemporariesOfEndedWritersAreRemoved) {
  TempDir temp;
  // A child that exits at once supplies a pid known to have ended. It leaves by _exit so that it
  // runs none of the test program's exit handlers, and waitpid reaps it, because a zombie's pid
  // still exists.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string dead = std::to_string(ended);
  const std::string alive = std::to_string(::getpid());
  // The first name alone meets all conditions. The others fail one each: a writer still running, a
  // target the predicate declines, no time field, and no temporary's name at all.
  for (const std::string& name : std::vector<std::string>{".settings.json." + dead + ".1.tmp",
                                                          ".settings.json." + alive + ".2.tmp",
                                                          ".note.md." + dead + ".3.tmp",
                                                          ".other.json." + dead + ".tmp", "settings.json"})
    temp.write(name, "x");
  // A folder and a link by a temporary's name are not what a write leaves.
  fs::create_directory(temp.path() / (".folder.json." + dead + ".4.tmp"));
  fs::create_symlink(temp.path() / "settings.json", temp.path() / (".link.json." + dead + ".5.tmp"));

  // The predicate is given the target's name taken from the temporary's, here "settings.json", so
  // it can test the ending without knowing about the pid and the time.
  const auto removed = remove_abandoned_temporaries(temp.path(), [](std::string_view target) {
    return target.ends_with(".json");
  });
  EXPECT_EQ(removed, std::vector<std::string>{".settings.json." + dead + ".1.tmp"});
  EXPECT_EQ(names_in(temp.path()),
            (std::vector<std::string>{".folder.json." + dead + ".4.tmp", ".link.json." + dead + ".5.tmp",
                                      ".note.md." + dead + ".3.tmp", ".other.json." + dead + ".tmp",
                                      ".settings.json." + alive + ".2.tmp", "settings.json"}));
  // A folder that does not exist gives an empty list even when the predicate accepts everything.
  EXPECT_TRUE(remove_abandoned_temporaries(temp.path() / "missing", [](std::string_view) { return true; }).empty());
}

}  // namespace
}  // namespace morvek
