/*
 * Checks how a program name is looked up along PATH. The fixture builds two folders whose entries
 * differ in the exec bit, in kind and in being links, and each test sets PATH to a chosen order of
 * folders before asking. PATH belongs to the process, so the fixture saves it first and its
 * destructor restores it.
 */
#include "platform/executables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "test_support/temp_dir.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

// Names present in both folders tell the rules apart: "tool" is executable in both, while "plain"
// and "folder" are usable just in the second.
class FindExecutableTest : public ::testing::Test {
 protected:
  FindExecutableTest() {
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    first_ = temp_.mkdir("first");
    second_ = temp_.mkdir("second");
    make_executable(temp_.write("second/browser", "#!/bin/sh\n"));
    make_executable(temp_.write("first/tool", ""));
    make_executable(temp_.write("second/tool", ""));
    temp_.write("first/plain", "");
    make_executable(temp_.write("second/plain", ""));
    // The folder has the exec bit too, so its kind alone must rule it out.
    make_executable(temp_.mkdir("first/folder"));
    make_executable(temp_.write("second/folder", ""));
    fs::create_symlink(second_ / "browser", first_ / "browser-link");
  }
  ~FindExecutableTest() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  static void make_executable(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
  }
  void use_path(const std::string& value) { ::setenv("PATH", value.c_str(), 1); }

  TempDir temp_;
  fs::path first_;
  fs::path second_;
  std::string saved_path_;
};

TEST_F(FindExecutableTest, TakesTheFirstFolderHoldingAnExecutableFile) {
  use_path(first_.string() + ":" + second_.string());
  EXPECT_EQ(find_executable_on_path("tool"), first_ / "tool");
  EXPECT_EQ(find_executable_on_path("browser"), second_ / "browser");
  // Without the exec bit, and as a folder, the name is passed over.
  EXPECT_EQ(find_executable_on_path("plain"), second_ / "plain");
  EXPECT_EQ(find_executable_on_path("folder"), second_ / "folder");
  // A link is followed to decide, but the answer is the path as joined.
  EXPECT_EQ(find_executable_on_path("browser-link"), first_ / "browser-link");
  EXPECT_EQ(find_executable_on_path("missing"), std::nullopt);
  // Linux adds no extensions.
  EXPECT_EQ(find_executable_on_path("tool.exe"), std::nullopt);
}

TEST_F(FindExecutableTest, ReadsAnEmptyEntryAsTheCurrentDirectory) {
  const fs::path before = fs::current_path();
  fs::current_path(second_);
  // The empty entry lies between the two colons. The first folder has no "browser", so the answer
  // can come just from the current directory, which is the second folder.
  use_path("/nonexistent::" + first_.string());
  const auto found = find_executable_on_path("browser");
  // A PATH that is set but empty counts as one empty entry, so the current directory is searched
  // again.
  use_path("");
  const auto found_with_empty_path = find_executable_on_path("browser");
  fs::current_path(before);
  EXPECT_EQ(found, second_ / "browser");
  EXPECT_EQ(found_with_empty_path, second_ / "browser");
}

}  // namespace
}  // namespace morvek
