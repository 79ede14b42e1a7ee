/*
 * Checks which names count as Markdown, and how documents are read and saved, on real files in a
 * TempDir that each disk test makes for itself. Calls return a result whose error text is compared
 * word for word, since that text is part of the contract. After a refused save the tests read the
 * disk again, because an error alone would not show that the old bytes, the links and the folder
 * were left alone. Disk failures that are hard to cause for real are injected through
 * FailingFileOps.
 */
#include "documents/markdown_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support/failing_file_ops.h"
#include "test_support/temp_dir.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view not_markdown = "只支持 .md、.markdown、.mdown 或 .mkdn 文件。";

// A file that cannot be opened gives an empty string rather than an error, so callers compare with
// text that is not empty. Binary mode keeps every byte as it is on disk.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Growing an empty file with resize_file fills it with zero bytes, which are valid UTF-8, so a
// file at the limit passes the text check without the test building its content.
fs::path sized_file(const TempDir& dir, const std::string& name, std::uintmax_t size) {
  const fs::path path = dir.write(name, "");
  fs::resize_file(path, size);
  return path;
}

TEST(MarkdownNameTest, OnlyTheFourExtensionsInAnyCase) {
  // Only the last extension counts, and a path in front of it does no harm. "..md" passes because
  // a stem of one dot is left before ".md".
  for (const char* name : {"README.MD", "a.Markdown", "b.MKDN", "c.mdown", "x/notes.final.md", "..md"})
    EXPECT_TRUE(is_markdown_name(name)) << name;
  // ".md" is all stem and no extension, "a.md/" ends in an empty file name, and "d.md.bak" has its
  // Markdown ending in the wrong place.
  for (const char* name : {"c.mdx", "d.md.bak", "md", ".md", "notes.", "a.md/", "a.m d", "e.\xffmd"})
    EXPECT_FALSE(is_markdown_name(name)) << name;
  EXPECT_EQ(is_markdown_path("a.txt").error(), not_markdown);
}

TEST(MarkdownNameTest, TextWithNulNamesNoDocument) {
  // The system would stop reading the path at the NUL and reach the file before it.
  TempDir dir;
  const fs::path other = dir.write("settings.json", "{}");
  // The length 4 is needed: built from the literal alone, the string would end at the NUL and
  // nothing would be appended.
  const std::string disguised = other.string() + std::string("\0.md", 4);
  EXPECT_FALSE(is_markdown_name(disguised));
  // Reading and saving refuse with different texts; the one for saving asks for a document that
  // already exists.
  EXPECT_EQ(read_markdown_file(disguised).error(), "请选择一个 Markdown 文件。");
  EXPECT_EQ(write_markdown_file(disguised, "x").error(), "请选择一个已有的 Markdown 文件。");
  EXPECT_EQ(slurp(other), "{}");
}

TEST(ReadMarkdownTest, AnswersPathTextTitleAndSize) {
  TempDir dir;
  const fs::path file = dir.write("docs/notes.final.md", "# 标题\n");
  // No folder "docs/sub" is made, so the system itself would fail to walk through it. The read
  // works only if "./sub/.." is removed from the text of the path first, and the answer carries
  // the cleaned path.
  const auto document = read_markdown_file((dir.path() / "docs/./sub/../notes.final.md").string());
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->path, file);
  EXPECT_EQ(document->content, "# 标题\n");
  EXPECT_EQ(document->title, "notes.final");
  // Bytes, not characters: 2 for "# ", 3 for each of the two Chinese characters and 1 for the
  // newline make 9.
  EXPECT_EQ(document->bytes, 9u);

  // The byte ff never occurs in UTF-8, so this name cannot be shown as a title and a fixed one
  // takes its place. The document is still read.
  dir.write("docs/\xff.md", "x");
  EXPECT_EQ(read_markdown_file((dir.path() / "docs/\xff.md").string())->title, "Markdown 文档");
}

TEST(ReadMarkdownTest, TitleIsTheNameWithoutItsLastExtension) {
  // Names of 16 bytes and more no longer fit in a string's own buffer, so a title taken from
  // a copy that is gone shows there first; most exported names are that long.
  TempDir dir;
  const struct {
    std::string name;
    std::string title;
  } cases[] = {
      {"a.md", "a"},
      {"notes.final.md", "notes.final"},            // 14 bytes
      {"-leading-dash.md", "-leading-dash"},        // 16 bytes
      {"中文中文中文.md", "中文中文中文"},          // 21 bytes
      {"2024 年度 项目复盘与下一步计划（终稿）.Markdown", "2024 年度 项目复盘与下一步计划（终稿）"},
      {"..md", "."},
  };
  for (const auto& [name, title] : cases) {
    SCOPED_TRACE(name);
    dir.write(name, "# x\n");
    const auto document = read_markdown_file((dir.path() / name).string());
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(document->title, title);
  }
}

TEST(ReadMarkdownTest, RefusalsInOrder) {
  TempDir dir;
  const fs::path real = dir.write("real.md", "text");
  fs::create_symlink(real, dir.path() / "link.md");
  // A dangling link gets the same error as a missing file, while a link to a real document is
  // refused as not being a document.
  fs::create_symlink(dir.path() / "gone.md", dir.path() / "dangling.md");
  dir.mkdir("folder.md");
  // c3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte, so the text is invalid
  // from its third byte on.
  dir.write("binary.md", std::string("ok\xc3\x28", 4));
  const struct {
    std::string name;
    std::string error;
  } cases[] = {
      {"missing.txt", std::string(not_markdown)},  // the name is tested before the disk
      {"missing.md", "No such file or directory"},
      {"dangling.md", "No such file or directory"},
      {"folder.md", "请选择一个 Markdown 文件。"},
      {"link.md", "请选择一个 Markdown 文件。"},
      {"binary.md", "读取 Markdown 文件失败：stream did not contain valid UTF-8"},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    const auto document = read_markdown_file((dir.path() / name).string());
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error(), error);
  }
}

TEST(ReadMarkdownTest, SizeLimitIsInclusive) {
  TempDir dir;
  const fs::path at_limit = sized_file(dir, "limit.md", max_markdown_bytes);
  // One byte past the limit is the smallest file that must be refused; together with the file
  // above it pins the comparison down exactly.
  const fs::path over = sized_file(dir, "over.md", max_markdown_bytes + 1);
  const auto read = read_markdown_file(at_limit.string());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->bytes, max_markdown_bytes);
  EXPECT_EQ(read->content.size(), max_markdown_bytes);
  EXPECT_EQ(read_markdown_file(over.string()).error(), "Markdown 文件超过 32 MB，暂不支持直接预览。");
}

TEST(WriteMarkdownTest, ReplacesAnExistingDocumentKeepingItsMode) {
  TempDir dir;
  const fs::path file = dir.write("doc.md", "old");
  // A mode unlike the usual default for new files, so that a save which puts a new file in place
  // without copying the mode is noticed.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto saved = write_markdown_file(file.string(), "新内容");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->path, file);
  EXPECT_EQ(saved->bytes, 9u);
  EXPECT_EQ(slurp(file), "新内容");
  EXPECT_EQ(fs::status(file).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The document is the only entry left, so the save leaves no helper file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteMarkdownTest, NothingIsCreatedAndNoLinkIsFollowed) {
  TempDir dir;
  const fs::path real = dir.write("real.md", "original");
  fs::create_symlink(real, dir.path() / "link.md");
  dir.mkdir("folder.md");
  const struct {
    std::string name;
    std::string error;
  } cases[] = {
      {"new.txt", std::string(not_markdown)},
      {"new.md", "No such file or directory"},
      {"link.md", "请选择一个已有的 Markdown 文件。"},
      {"folder.md", "请选择一个已有的 Markdown 文件。"},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    const auto saved = write_markdown_file((dir.path() / name).string(), "changed");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), error);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "new.md"));
  EXPECT_EQ(slurp(real), "original");
  // Renaming a new file onto the link would leave the original untouched too but destroy the link,
  // so this is checked separately.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.md"));
}

TEST(WriteMarkdownTest, ContentSizeLimitIsInclusive) {
  TempDir dir;
  const fs::path file = dir.write("doc.md", "old");
  const std::string over(max_markdown_bytes + 1, 'x');
  EXPECT_EQ(write_markdown_file(file.string(), over).error(), "Markdown 内容超过 32 MB，暂不保存。");
  EXPECT_EQ(slurp(file), "old");
  // Dropping the first byte of the same buffer gives exactly the limit, which must still be saved.
  ASSERT_TRUE(write_markdown_file(file.string(), std::string_view(over).substr(1)));
  EXPECT_EQ(fs::file_size(file), max_markdown_bytes);
}

TEST(WriteMarkdownTest, FailedSaveKeepsThePreviousContent) {
  TempDir dir;
  const fs::path file = dir.write("doc.md", "old");
  // Only the first pair spells out its type; the second list is converted to it. Each round makes
  // one named step fail, and its error must come back unchanged.
  for (const auto& [step, error] : {std::pair{"write_all", "No space left on device"}, {"rename_file", "Permission denied"}}) {
    SCOPED_TRACE(step);
    const auto saved = write_markdown_file(file.string(), "new", test::FailingFileOps::failing(step, error));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), error);
    EXPECT_EQ(slurp(file), "old");
    // A failed save must also clear away whatever it had begun to write.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

}  // namespace
}  // namespace morvek
