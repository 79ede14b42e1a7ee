#include "platform/file_handle.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/folder.h"
#include "test_support/temp_dir.h"

namespace morvek::platform {
namespace {

// The size a file had when it was checked is only where reading starts: a file that changed
// since is read as it is now, and never past the limit.
TEST(ReadUpTo, ReadsTheFileAsItIsWhateverSizeWasExpected) {
  TempDir dir;
  const struct {
    std::size_t size;
    std::uint64_t expected;
    std::uint64_t limit;
  } cases[] = {
      {0, 0, 100},          {1000, 1000, 2000}, {1000, 10, 2000},  {1000, 0, 2000},
      {10, 1000, 2000},     {1000, 1000, 1001}, {5000, 1000, 1001}, {5000, 5000, 4999},
      {300000, 0, 1000000}, {300000, 7, 300001},
  };
  for (const auto& c : cases) {
    std::string bytes(c.size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    const auto path = dir.write("f.bin", bytes);
    auto file = open_for_reading(path);
    ASSERT_TRUE(file) << file.error();
    const auto read = read_up_to(*file, c.limit, c.expected);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, bytes.substr(0, c.limit)) << c.size << " bytes, " << c.expected << " expected, limit " << c.limit;
  }
}

// A read at an offset leaves the handle's own offset alone; a duplicate shares it.
TEST(ReadAt, ReadsWhereAskedAndLeavesTheOffsetToTheHandle) {
  TempDir dir;
  auto file = open_for_reading(dir.write("f", "0123456789"));
  ASSERT_TRUE(file) << file.error();
  char buffer[4];
  const auto at = [&](std::uint64_t offset) -> std::string {
    const auto n = read_at(*file, offset, buffer);
    return n ? std::string(buffer, *n) : "error: " + n.error();
  };
  const auto next = [&](const FileHandle& handle) -> std::string {
    const auto n = read_some(handle, buffer);
    return n ? std::string(buffer, *n) : "error: " + n.error();
  };
  EXPECT_EQ(at(3), "3456");
  EXPECT_EQ(at(8), "89");
  EXPECT_EQ(at(10), "");
  EXPECT_EQ(at(1000), "");
  EXPECT_EQ(next(*file), "0123");
  auto twin = duplicate(*file);
  ASSERT_TRUE(twin) << twin.error();
  EXPECT_EQ(next(*twin), "4567");
  EXPECT_EQ(next(*file), "89");
  EXPECT_EQ(next(*twin), "");
  EXPECT_EQ(read_to_end(*file).value_or("error"), "");
}

TEST(WriteAll, WritesEveryByteOrFailsWithTheSystemsText) {
  TempDir dir;
  auto folder = open_folder(dir.path());
  ASSERT_TRUE(folder) << folder.error();
  auto file = create_file_in(*folder, "f", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(file) << file.error().text;
  std::string bytes(3 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  ASSERT_TRUE(write_all(*file, bytes));
  ASSERT_TRUE(sync(*file));
  EXPECT_EQ(read_to_end(*open_for_reading(dir.path() / "f")).value_or(""), bytes);
  auto reading = open_for_reading(dir.path() / "f");
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_EQ(write_all(*reading, "x").error(), "Bad file descriptor");
}

// set_mode gives the bits asked for, whatever the umask; creating applies it.
TEST(SetMode, GivesExactlyTheModeAskedFor) {
  TempDir dir;
  const auto path = dir.write("f", "");
  auto file = open_for_reading(path);
  ASSERT_TRUE(file) << file.error();
  for (const auto mode : {0777, 0640, 0500, 04755}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(set_mode(*file, static_cast<std::filesystem::perms>(mode)));
    EXPECT_EQ(std::filesystem::status(path).permissions(), static_cast<std::filesystem::perms>(mode));
    EXPECT_EQ(status_of(*file)->permissions, static_cast<std::filesystem::perms>(mode));
  }
}

// The lock belongs to the open folder, not to the handle: a duplicate shares it, a second
// opening of the same folder waits or fails, and closing every handle of the first opening
// frees it.
TEST(LockExclusive, HoldsOffAnotherOpeningUntilTheLastHandleCloses) {
  TempDir dir;
  auto first = open_folder(dir.path());
  auto second = open_folder(dir.path());
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(lock_exclusive(*first, false));
  auto twin = duplicate(*first);
  ASSERT_TRUE(twin) << twin.error();
  EXPECT_TRUE(lock_exclusive(*twin, false));
  EXPECT_EQ(lock_exclusive(*second, false).error(), "Resource temporarily unavailable");
  *first = FileHandle();
  EXPECT_FALSE(lock_exclusive(*second, false));
  *twin = FileHandle();
  EXPECT_TRUE(lock_exclusive(*second, false));
  EXPECT_TRUE(lock_exclusive(*second, true));
}

}  // namespace
}  // namespace morvek::platform
