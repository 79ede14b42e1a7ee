#include "platform/file_handle.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace morvek::platform
