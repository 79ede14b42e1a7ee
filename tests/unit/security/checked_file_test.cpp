/*
 * Tests opening files beneath a root folder when links, dots or odd file kinds are in the path.
 * One fixture builds a small tree in a temporary directory, and both suites run on it. The checked
 * functions resolve the path first and so accept an inner link that stays inside, while the
 * lower-level open refuses links altogether. That lower level runs once per implementation, with
 * the same expectations for both.
 */
#include "security/checked_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/linux/open_beneath_walk.h"
#include "platform/open_beneath.h"
#include "test_support/temp_dir.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;
using Reason = platform::OpenBeneathFailure::Reason;

class CheckedFileTest : public ::testing::Test {
 protected:
  CheckedFileTest() {
    // One file inside the root and one beside it, then links to each, so a test can tell "is a
    // link" from "leads outside".
    temp_.write("root/sub/a.txt", "inside");
    temp_.write("outside/secret.txt", "secret");
    fs::create_directory_symlink(root_ / "sub", root_ / "inner-inside");
    fs::create_directory_symlink(temp_.path() / "outside", root_ / "inner-outside");
    fs::create_symlink(root_ / "sub/a.txt", root_ / "last-link.txt");
    ::mkfifo((root_ / "fifo").c_str(), 0600);
  }

  TempDir temp_;
  // Declared after temp_ because its initialiser uses it. Both are ready before the constructor
  // body fills the tree.
  fs::path root_ = temp_.mkdir("root");
};

TEST_F(CheckedFileTest, ReadsTheCheckedFileThroughItsOwnDescriptor) {
  EXPECT_EQ(read_checked_file(root_, root_ / "sub/a.txt", "文档").value(), "inside");
  // The final path is opened, so a link among the folders that stays inside still works.
  const auto file = open_checked_file(root_, root_ / "inner-inside/a.txt", "文档");
  ASSERT_TRUE(file) << file.error();
  // The handle reports the resolved path, not the one through the link that was asked for.
  EXPECT_EQ(file->path, fs::canonical(root_ / "sub/a.txt"));
  EXPECT_EQ(platform::read_to_end(file->handle).value(), "inside");
}

TEST_F(CheckedFileTest, RefusesLinksInTheLastAndInAnInnerComponent) {
  // Joining an empty name adds the trailing slash, so file names can be appended directly.
  const std::string base = (root_ / "").string();
  EXPECT_EQ(read_checked_file(root_, root_ / "last-link.txt", "文档").error(),
            "文档不得包含符号链接、目录联接或重解析点：" + base + "last-link.txt");
  // The inner link is followed and the result lies outside, hence a different message from the one
  // for a final link. The path shown is the one given, not the link's target.
  EXPECT_EQ(read_checked_file(root_, root_ / "inner-outside/secret.txt", "文档").error(),
            "文档路径越界：" + base + "inner-outside/secret.txt");
  EXPECT_EQ(read_checked_file(root_, root_ / "fifo", "文档").error(), "文档不是普通文件：" + base + "fifo");
}

using OpenFunction = std::expected<platform::FileHandle, platform::OpenBeneathFailure> (*)(
    const fs::path&, const fs::path&);

// Both roads of the open: openat2, and the walk used where the kernel lacks it.
class OpenBeneathTest : public CheckedFileTest, public ::testing::WithParamInterface<OpenFunction> {};

TEST_P(OpenBeneathTest, RefusesEveryLinkAndEveryWayOut) {
  const OpenFunction open = GetParam();
  // Dots are refused by their form: sub/../sub/a.txt would end inside the root and is still
  // "outside". A missing name, or a file used as a folder, is an ordinary system error.
  const std::pair<fs::path, Reason> refusals[] = {
      {"last-link.txt", Reason::link},
      {"inner-inside/a.txt", Reason::link},
      {"inner-outside/secret.txt", Reason::link},
      {"../outside/secret.txt", Reason::outside},
      {"sub/../sub/a.txt", Reason::outside},
      {"./sub/a.txt", Reason::outside},
      {temp_.path() / "outside/secret.txt", Reason::outside},
      {"", Reason::outside},
      {"missing.txt", Reason::system},
      {"sub/a.txt/more", Reason::system},
  };
  for (const auto& [relative, reason] : refusals) {
    SCOPED_TRACE(relative);
    const auto handle = open(root_, relative);
    // Stops the test if a handle was returned, because reading error() from a result that holds a
    // value is undefined.
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error().reason, reason);
  }
  const auto opened = open(root_, "sub/a.txt");
  ASSERT_TRUE(opened);
  EXPECT_EQ(platform::read_to_end(*opened).value(), "inside");
  // A FIFO opens without blocking, so that its kind can be checked.
  const auto fifo = open(root_, "fifo");
  ASSERT_TRUE(fifo);
  EXPECT_EQ(platform::status_of(*fifo).value().kind, platform::FileKind::other);
}

INSTANTIATE_TEST_SUITE_P(Roads, OpenBeneathTest,
                         ::testing::Values(&platform::open_file_beneath, &platform::open_file_beneath_by_walk));

}  // namespace
}  // namespace morvek
