/*
 * Checks that read_package_file returns a whole file up to a given size limit, and refuses larger
 * files and anything that is not a regular file.
 */
#include "plugins/package_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "test_support/temp_dir.h"

namespace morvek {
namespace {

constexpr std::uint64_t limit = 64;

TEST(PackageFile, ReadsUpToTheLimitAndRefusesOneByteMore) {
  TempDir dir;
  // With a limit of 64, sizes 0, 63 and 64 are read and 65 is refused. The message names 128 MiB
  // whatever limit is passed.
  const struct {
    std::size_t size;
    const char* refusal;  // none: read whole
  } cases[] = {{0, nullptr}, {limit - 1, nullptr}, {limit, nullptr}, {limit + 1, "插件包超过 128 MiB 大小限制"}};
  for (const auto& c : cases) {
    const auto path = dir.write("p.morvek-plugin", std::string(c.size, 'x'));
    const auto read = read_package_file(path, limit);
    if (c.refusal) {
      ASSERT_FALSE(read) << c.size;
      EXPECT_EQ(read.error(), c.refusal);
    } else {
      ASSERT_TRUE(read) << c.size << ": " << read.error();
      EXPECT_EQ(read->size(), c.size);
    }
  }
}

// A FIFO, a directory and an absent path all get the same answer, so callers can't tell them apart
// by the text.
TEST(PackageFile, AnythingButARegularFileIsMissing) {
  TempDir dir;
  const auto fifo = dir.path() / "fifo.morvek-plugin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO without a writer answers at once instead of holding the thread.
  for (const auto& path : {fifo, dir.path(), dir.path() / "missing.morvek-plugin"}) {
    const auto read = read_package_file(path, limit);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error(), "插件包文件不存在") << path;
  }
}

}  // namespace
}  // namespace morvek
