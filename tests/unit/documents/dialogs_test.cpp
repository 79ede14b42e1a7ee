/*
 * Checks how the loosely typed JSON options of a page become the options of a file, save or folder
 * dialog. No dialog is opened: each test calls the conversion functions and inspects the returned
 * structure. Bad input is not an error here, as unusable members fall back to defaults one at a
 * time. For save dialogs the default path is also split into a start folder and a proposed name,
 * which depends on what exists on disk.
 */
#include "commands/dialogs.h"

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"

namespace morvek {
namespace {

using shell::PathDialogKind;

// Turns the filters into nested pairs and vectors, which compare with == and are printed by
// GoogleTest when they differ.
std::vector<std::pair<std::string, std::vector<std::string>>> filters(const shell::PathDialogOptions& options) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& filter : options.filters) out.emplace_back(filter.name, filter.extensions);
  return out;
}

TEST(DialogOptionsTest, AnythingButAnObjectGivesTheDefaults) {
  // The empty object stands among the non-objects because it must give the same defaults.
  for (const Json& options : {Json(), Json("x"), Json::array({1}), Json(3), Json::object()}) {
    SCOPED_TRACE(options.dump());
    const auto open = select_file_options(options);
    EXPECT_EQ(open.kind, PathDialogKind::open_file);
    EXPECT_EQ(open.title, "选择文件");
    EXPECT_EQ(open.default_path, "");
    EXPECT_TRUE(open.filters.empty());
    const auto save = save_file_options(options);
    EXPECT_EQ(save.kind, PathDialogKind::save_file);
    EXPECT_EQ(save.title, "保存文件");
    const auto folder = select_directory_options(options);
    EXPECT_EQ(folder.kind, PathDialogKind::pick_folder);
    EXPECT_EQ(folder.title, "选择目录");
  }
}

// A bad member costs only itself. The numeric defaultPath gives way to default_path, the numeric
// filter name becomes the default "文件", and the 3 drops out of its extensions. Filters left
// without extensions, and entries that are not objects, disappear.
TEST(DialogOptionsTest, MembersOfTheWrongTypeCountAsAbsent) {
  const auto options = select_file_options(Json::parse(R"({
      "title": 5, "defaultPath": 7, "default_path": "/from/snake",
      "filters": [{"name": 7, "extensions": ["md", 3, "txt"]},
                  {"name": "空", "extensions": []},
                  {"name": "没有扩展名"},
                  "not an object",
                  {"name": "图片", "extensions": ["png", "JPG"]}]})"));
  EXPECT_EQ(options.title, "选择文件");
  EXPECT_EQ(options.default_path, "/from/snake");
  using Filters = decltype(filters(options));
  EXPECT_EQ(filters(options), (Filters{{"文件", {"md", "txt"}}, {"图片", {"png", "JPG"}}}));
  EXPECT_EQ(select_file_options(Json({{"filters", "md"}})).filters.size(), 0u);
}

// Being present as a string decides, not being non-empty: "" in defaultPath still hides "/b" in
// default_path.
TEST(DialogOptionsTest, CamelCaseDefaultPathWinsEvenWhenEmpty) {
  EXPECT_EQ(select_directory_options(Json({{"defaultPath", "/a"}, {"default_path", "/b"}})).default_path, "/a");
  EXPECT_EQ(select_directory_options(Json({{"defaultPath", ""}, {"default_path", "/b"}})).default_path, "");
  EXPECT_EQ(select_directory_options(Json({{"default_path", "/b"}})).default_path, "/b");
  const auto folder = select_directory_options(
      Json({{"title", "导出目录"}, {"filters", Json::array({{{"name", "x"}, {"extensions", {"md"}}}})}}));
  EXPECT_EQ(folder.title, "导出目录");
  EXPECT_TRUE(folder.filters.empty()) << "a folder dialog takes no filters";
}

// An existing folder becomes the start folder as a whole. Otherwise the last name is split off, so
// "exports/new/report.md" gives "exports/new" and "report.md" although "new" does not exist.
TEST(DialogOptionsTest, SaveDialogStartsInTheFolderAndProposesTheName) {
  TempDir dir;
  dir.mkdir("exports");
  const std::string exports = (dir.path() / "exports").string();
  const struct {
    std::string default_path;
    std::string folder;
    std::string name;
  } cases[] = {
      {exports, exports, ""},                              // an existing folder
      {exports + "/report.md", exports, "report.md"},      // a file that does not exist yet
      {exports + "/new/report.md", exports + "/new", "report.md"},
      {"report.md", "", "report.md"},                      // a bare name only proposes the name
      {"/report.md", "/", "report.md"},
      {exports + "/missing/", exports, "missing"},         // trailing separators name nothing new
      {exports + "/missing/.", exports, "missing"},
      {exports + "/missing/..", exports + "/missing/..", ""},  // no final name
      {"/", "/", ""},
      {"", "", ""},
  };
  for (const auto& [default_path, folder, name] : cases) {
    SCOPED_TRACE(default_path);
    const auto options = save_file_options(Json({{"defaultPath", default_path}}));
    EXPECT_EQ(options.default_path, folder);
    EXPECT_EQ(options.default_name, name);
  }
}

}  // namespace
}  // namespace morvek
