/*
 * Checks how an image reference in a Markdown document is turned into a data URL, and when that is
 * refused. The fixture writes a document with images beside it and one image outside its folder,
 * and the tests resolve references against that document. The document is checked before the
 * image; after that the reference must be a local relative path, stay inside the document's folder
 * with links followed, and name a regular file within the size limit. The last test covers the
 * type lookup and the Base64 encoding that build the URL.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "documents/data_url.h"
#include "documents/markdown_files.h"
#include "test_support/temp_dir.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

// Refuses text that is not usable as a relative path at all; the constant below is for paths that
// are readable but lead out of the folder.
constexpr std::string_view not_relative = "图片路径不是本地相对路径。";
constexpr std::string_view outside = "图片路径必须位于 Markdown 文件所在目录内。";

class MarkdownAssetTest : public ::testing::Test {
 protected:
  // The three images hold different bytes, so the resulting URL shows which file was read.
  MarkdownAssetTest() {
    document = dir.write("book/doc.md", "![](images/a.png)");
    dir.write("book/images/a.png", "PNG");
    dir.write("book/top.png", "TOP");
    dir.write("outside.png", "OUT");
  }
  // Resolves a reference as if it stood in the fixture's document.
  Result<std::string> asset(std::string_view path) const {
    return read_markdown_asset(document.string(), path);
  }

  TempDir dir;
  fs::path document;
};

TEST_F(MarkdownAssetTest, RelativePathsInsideTheFolderAreRead) {
  const std::string png = make_data_url("image/png", "PNG");
  // The "sub" folder does not exist, so ".." must be folded in the text; asking the file system to
  // walk through "sub" would fail. The wide space U+3000 is trimmed like an ordinary one.
  for (const char* path : {"images/a.png", "./images/a.png", "images//a.png", " images/a.png\u3000",
                           "images/../images/a.png", "sub/../images/a.png"}) {
    SCOPED_TRACE(path);
    const auto url = asset(path);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, png);
  }
  EXPECT_EQ(*asset("top.png"), make_data_url("image/png", "TOP"));
}

TEST_F(MarkdownAssetTest, BackslashSeparatesNamesAsInDocumentsWrittenOnWindows) {
  // A file literally named so must not be what the reference reads.
  dir.write("book/images\\a.png", "BACK");
  const std::string png = make_data_url("image/png", "PNG");
  for (const char* path : {"images\\a.png", ".\\images\\a.png", "sub\\..\\images/a.png"}) {
    SCOPED_TRACE(path);
    const auto url = asset(path);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, png);
  }
  // Once the backslashes count as separators, these lead out of the folder, so they get the same
  // answer as their slash forms.
  for (const char* path : {"..\\outside.png", "\\outside.png", "images\\..\\..\\outside.png"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(asset(path).error(), outside);
  }
}

TEST_F(MarkdownAssetTest, TextThatIsNoLocalRelativePathIsRefused) {
  // The length 14 is the 12 characters of "images/a.png" plus the NUL and the "x". Without it the
  // string would end at the NUL and name an existing image.
  for (const std::string& path : std::vector<std::string>{"", "   ", "C:/book/images/a.png", "https://example.com/a.png",
                                 "data:image/png;base64,AAAA", "//server/share/a.png", "file:a.png",
                                 std::string("images/a.png\0x", 14)}) {
    SCOPED_TRACE(path);
    const auto url = asset(path);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), not_relative);
  }
}

TEST_F(MarkdownAssetTest, PathsLeavingTheFolderAreRefused) {
  // The link makes "escape/outside.png" look like a path inside the folder; following it leads to
  // the parent, where the file really exists.
  fs::create_directory_symlink(dir.path(), dir.path() / "book/escape");
  for (const char* path : {"../outside.png", "/a.png", "images/../../outside.png", "escape/outside.png"}) {
    SCOPED_TRACE(path);
    const auto url = asset(path);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), outside);
  }
}

// A link as the last name is refused even when its target lies inside, while a linked folder along
// the way is accepted.
TEST_F(MarkdownAssetTest, LinksAndFoldersAreNoImages) {
  dir.mkdir("book/images/folder.png");
  fs::create_symlink(dir.path() / "book/images/a.png", dir.path() / "book/images/link.png");
  // A link to a folder inside leaves the path inside; the image below it is read.
  fs::create_directory_symlink(dir.path() / "book/images", dir.path() / "book/pictures");
  EXPECT_EQ(asset("images/folder.png").error(), "图片文件不存在。");
  EXPECT_EQ(asset("images/link.png").error(), "图片文件不存在。");
  // Nothing exists under this name, so the system's own text is returned, unlike for the folder
  // and the link above.
  EXPECT_EQ(asset("images/missing.png").error(), "No such file or directory");
  EXPECT_EQ(*asset("pictures/a.png"), make_data_url("image/png", "PNG"));
}

TEST_F(MarkdownAssetTest, DocumentIsCheckedFirst) {
  dir.mkdir("book/folder.md");
  fs::create_symlink(document, dir.path() / "book/link.md");
  // The image reference is valid in each case, so the error must come from the document: first its
  // extension, then whether it exists, then whether it is a regular file.
  const struct {
    std::string document;
    std::string error;
  } cases[] = {
      {"book/doc.txt", "只支持 .md、.markdown、.mdown 或 .mkdn 文件。"},
      {"book/missing.md", "No such file or directory"},
      {"book/folder.md", "Markdown 文件不存在。"},
      {"book/link.md", "Markdown 文件不存在。"},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    const auto url = read_markdown_asset((dir.path() / name).string(), "images/a.png");
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), error);
  }
}

TEST_F(MarkdownAssetTest, SizeLimitIsInclusiveAndTheTypeComesFromTheExtension) {
  const fs::path limit = dir.write("book/limit.PNG", "");
  // Growing the empty file fills it with zero bytes, and three zero bytes encode as "AAAA", which
  // the check below looks for.
  fs::resize_file(limit, max_markdown_image_bytes);
  const auto url = asset("limit.PNG");
  ASSERT_TRUE(url) << url.error();
  EXPECT_TRUE(url->starts_with("data:image/png;base64,AAAA"));
  // Base64 writes four characters for each started group of three bytes: 4 bytes would give (4 +
  // 2) / 3 * 4 = 8.
  EXPECT_EQ(url->size(), std::string("data:image/png;base64,").size() + (max_markdown_image_bytes + 2) / 3 * 4);

  // One byte more than the limit is already too much.
  fs::resize_file(limit, max_markdown_image_bytes + 1);
  EXPECT_EQ(asset("limit.PNG").error(), "图片超过 4 MB，暂不加载。");

  // A file without an extension is still read; it gets the general binary type.
  dir.write("book/noext", "x");
  EXPECT_TRUE(asset("noext")->starts_with("data:application/octet-stream;base64,"));
}

TEST(DataUrlTest, MimeTypesAndBase64) {
  // Only the extension of the last name counts, in any letter case. A leading dot alone starts no
  // extension, so ".png" is treated like "noext", and so is an extension that is not valid UTF-8.
  const struct {
    const char* path;
    const char* type;
  } types[] = {
      {"a.png", "image/png"},        {"a.PNG", "image/png"},      {"x/y.JpG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},      {"a.jfif", "image/jpeg"},    {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},      {"a.svg", "image/svg+xml"},  {"a.ico", "image/x-icon"},
      {"a.avif", "image/avif"},      {"a.heic", "image/heic"},    {"a.tif", "image/tiff"},
      {"a.md", "text/markdown"},     {"a.txt", "text/plain"},     {"noext", "application/octet-stream"},
      {".png", "application/octet-stream"},  {"a.unknownext", "application/octet-stream"},
      {"dir.png/file", "application/octet-stream"},  {"a.\xff", "application/octet-stream"},
  };
  for (const auto& [path, type] : types) EXPECT_EQ(mime_type_for_path(std::string_view(path)), type) << path;

  // The rows cover both padding lengths and none. The bytes ff fe fd split into 63, 63, 59 and 61,
  // giving "//79", so high bytes must be handled as unsigned. The last row starts with a NUL,
  // which must be encoded and not end the input.
  const struct {
    std::string bytes;
    const char* encoded;
  } encodings[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                   {"\xff\xfe\xfd", "//79"}, {std::string("\0\x3e\x3f", 3), "AD4/"}};
  for (const auto& [bytes, encoded] : encodings) EXPECT_EQ(base64_encode(bytes), encoded);
  EXPECT_EQ(make_data_url("image/gif", "GIF"), "data:image/gif;base64,R0lG");
}

}  // namespace
}  // namespace morvek
