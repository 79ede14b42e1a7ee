/*
 * Checks how read_provider_guide_image turns a provider id and an image path into a data URL or an
 * error. The fixture writes two providers: demo with local image files and feishu-import with one
 * declared remote image. Each read finds the provider's folder through the index in the
 * application state, loading the providers when the id is absent, and then treats the path as a
 * local file or as a remote address. Every remote read here ends in a refusal, so the tests also
 * check when a fallback URL comes with the error.
 */
#include "providers/guide_image.h"

#include <gtest/gtest.h>

#include "provider_test_support.h"
#include "security/base64.h"

namespace morvek {
namespace {

using test::automation_definition;
using test::guide_definition;
using test::pinned_image_url;
using test::write_provider;
using test::write_text;

// The PNG signature and five plain bytes, 13 in all. It is no decodable picture; the reads below
// succeed without one.
const std::string png_bytes = std::string("\x89PNG\r\n\x1a\n", 8) + "image";

// The test framework builds a new fixture for each test, so a test may rewrite or delete
// provider.json without affecting the others.
class GuideImageTest : public ::testing::Test {
 protected:
  GuideImageTest() {
    demo_ = catalogue_.user_provider_dir("demo");
    write_provider(demo_, automation_definition("demo"));
    write_text(demo_ / "images" / "1.png", png_bytes);
    write_text(demo_ / "images" / "shot.JPG", "jpeg");
    write_text(demo_ / "images" / "b.jpeg", "jpeg");
    write_text(demo_ / "images" / "c.gif", "gif");
    write_text(demo_ / "images" / "d.webp", "webp");
    write_text(demo_ / "images" / "diagram.svg", "<svg/>");
    write_text(demo_ / "images" / "noext", "x");
    // 5'242'880 is 5 MiB (5 * 1024 * 1024), the largest size served; over.png is one byte longer.
    write_text(demo_ / "exact.png", std::string(5'242'880, 'p'));
    write_text(demo_ / "over.png", std::string(5'242'881, 'p'));
    // A folder with an image extension gets past the format check and so reaches the check for a
    // regular file.
    catalogue_.store.dir.mkdir("data/providers/demo/folder.png");
    // This file exists beside the demo folder, so a refusal of ../outside.png comes from the
    // boundary and not from a missing file.
    write_text(catalogue_.state.user_data_dir / "providers" / "outside.png", png_bytes);
    // The target lies in the same provider folder, so the link itself is the only ground for
    // refusing it.
    std::filesystem::create_symlink(demo_ / "images" / "1.png", demo_ / "link.png");

    feishu_ = catalogue_.user_provider_dir("feishu-import");
    Json feishu = guide_definition("feishu-import");
    // The digest does not belong to png_bytes; that is harmless because no test here gets as far
    // as comparing downloaded content.
    feishu["guideAssets"] = Json{{pinned_image_url("1.png"), declaration(png_bytes.size(), std::string(64, 'a'))}};
    write_provider(feishu_, feishu);
    write_text(feishu_ / "guide.md", "# 飞书导入\n");
    client_.repository = test::test_repository();
  }

  static Json declaration(std::size_t bytes, const std::string& sha256) {
    return Json{{"mime", "image/png"}, {"bytes", bytes}, {"sha256", sha256}};
  }

  GuideImageAnswer read(const std::string& provider_id, const std::string& path) {
    return read_provider_guide_image(catalogue_.state, catalogue_.store.manager, client_, provider_id, path);
  }
  // Folds success and failure into one string, so a single comparison covers both and a failed one
  // prints the actual error.
  std::string outcome(const std::string& provider_id, const std::string& path) {
    const auto answer = read(provider_id, path);
    return answer.data_url ? *answer.data_url : answer.data_url.error();
  }

  test::Catalogue catalogue_;
  GuideImageClient client_;
  std::filesystem::path demo_;
  std::filesystem::path feishu_;
};

TEST_F(GuideImageTest, ServesFilesOfTheProviderFolderAsDataUrls) {
  EXPECT_EQ(outcome("demo", "images/1.png"), "data:image/png;base64," + encode_base64(png_bytes));
  // Surrounding white space is trimmed, ".." is allowed while the result stays inside the folder,
  // and a backslash counts as a separator.
  EXPECT_EQ(outcome("demo", "  images/1.png\n"), "data:image/png;base64," + encode_base64(png_bytes));
  EXPECT_EQ(outcome("demo", "images/../images/1.png"), "data:image/png;base64," + encode_base64(png_bytes));
  EXPECT_EQ(outcome("demo", "images\\1.png"), "data:image/png;base64," + encode_base64(png_bytes));
  // The type follows the extension without regard to case, and both jpg and jpeg give image/jpeg.
  // The contents are plain words, so they play no part in the choice.
  EXPECT_EQ(outcome("demo", "images/shot.JPG"), "data:image/jpeg;base64," + encode_base64("jpeg"));
  EXPECT_EQ(outcome("demo", "images/b.jpeg"), "data:image/jpeg;base64," + encode_base64("jpeg"));
  EXPECT_EQ(outcome("demo", "images/c.gif"), "data:image/gif;base64," + encode_base64("gif"));
  EXPECT_EQ(outcome("demo", "images/d.webp"), "data:image/webp;base64," + encode_base64("webp"));
  // Base64 writes 4 characters for every 3 bytes begun: 5'242'880 / 3 rounds up to 1'747'627
  // groups, and times 4 that is 6'990'508.
  EXPECT_EQ(outcome("demo", "exact.png").size(), std::string("data:image/png;base64,").size() + 6'990'508u);
}

TEST_F(GuideImageTest, RefusesLocalPathsStepByStep) {
  // The cases follow the order of the checks: form of the path, leaving the folder, extension,
  // existence, file kind, size. A case must pass the checks before its own, which is why noext and
  // folder.png exist on disk.
  const struct {
    const char* path;
    std::string error;
  } cases[] = {
      {"", "教程图片路径必须是 Provider 内的相对路径"},
      {"   ", "教程图片路径必须是 Provider 内的相对路径"},
      {"/etc/hostname.png", "教程图片路径必须是 Provider 内的相对路径"},
      {"\\images\\1.png", "教程图片路径必须是 Provider 内的相对路径"},
      {"C:/images/1.png", "教程图片路径必须是 Provider 内的相对路径"},
      {"data:image/png;base64,AAAA", "教程图片路径必须是 Provider 内的相对路径"},
      {"file:///etc/1.png", "教程图片路径必须是 Provider 内的相对路径"},
      {"../outside.png", "教程图片路径不能超出 Provider 目录"},
      {"images/../../outside.png", "教程图片路径不能超出 Provider 目录"},
      {"images\\..\\..\\outside.png", "教程图片路径不能超出 Provider 目录"},
      {"images/diagram.svg", "不支持的教程图片格式"},
      {"images/noext", "不支持的教程图片格式"},
      {"images/missing.png", "教程图片不存在"},
      {"folder.png", "教程图片必须是文件"},
      {"over.png", "教程图片大小超过限制"},
  };
  for (const auto& c : cases) {
    const auto answer = read("demo", c.path);
    ASSERT_FALSE(answer.data_url) << c.path;
    EXPECT_EQ(answer.data_url.error(), c.error) << c.path;
    // A local path has no web address to offer in its place.
    EXPECT_FALSE(answer.fallback_url) << c.path;
  }
  // A link inside the folder is not followed for the read.
  const auto linked = read("demo", "link.png");
  ASSERT_FALSE(linked.data_url);
  EXPECT_TRUE(linked.data_url.error().starts_with("教程图片不得包含符号链接")) << linked.data_url.error();
}

TEST_F(GuideImageTest, FindsTheProviderByItsIdExactlyAndLoadsWhenTheIndexLacksIt) {
  // Nothing has been loaded yet, so the index is empty until the first read fills it, for
  // feishu-import as well.
  EXPECT_FALSE(find_provider_dir(catalogue_.state, "demo"));
  EXPECT_EQ(outcome("demo", "images/c.gif"), "data:image/gif;base64," + encode_base64("gif"));
  EXPECT_EQ(find_provider_dir(catalogue_.state, "demo"), demo_);
  EXPECT_EQ(find_provider_dir(catalogue_.state, "feishu-import"), feishu_);

  EXPECT_EQ(outcome(" \t", "images/c.gif"), "Provider ID 不能为空");
  // A blank id is refused outright, but an id with a trailing space is not trimmed and simply
  // matches nothing.
  EXPECT_EQ(outcome("demo ", "images/c.gif"), "没有找到这个 Provider 的教程目录");
  EXPECT_EQ(outcome("nobody", "images/c.gif"), "没有找到这个 Provider 的教程目录");

  // The index answers without loading again: a folder it names is used as it stands.
  replace_provider_index(catalogue_.state, {{"demo", feishu_}});
  // demo now leads to the feishu folder, which has no images/c.gif. A second load would have found
  // the real file.
  EXPECT_EQ(outcome("demo", "images/c.gif"), "教程图片不存在");
}

TEST_F(GuideImageTest, RefusesRemoteImagesThatAreNotDeclaredAndPinned) {
  // Pinned but undeclared: the page may still link to it.
  const auto undeclared = read("feishu-import", pinned_image_url("2.png"));
  ASSERT_FALSE(undeclared.data_url);
  EXPECT_EQ(undeclared.data_url.error(), "教程远程图片缺少完整性声明");
  EXPECT_EQ(undeclared.fallback_url, pinned_image_url("2.png"));

  // The declaration is looked up by the text as written; the fallback is the normalised URL.
  const std::string shouting = "HTTPS://RAW.GITHUBUSERCONTENT.COM" + pinned_image_url("1.png").substr(33);
  // The first 33 characters are the scheme and host, so only those are in capitals and the rest of
  // the address is unchanged.
  const auto other_spelling = read("feishu-import", shouting);
  EXPECT_EQ(other_spelling.data_url.error(), "教程远程图片缺少完整性声明");
  EXPECT_EQ(other_spelling.fallback_url, pinned_image_url("1.png"));

  // Declared by a provider that has no pinned images (the definition changed after loading).
  ASSERT_TRUE(read("demo", "images/1.png").data_url);
  Json demo = automation_definition("demo");
  demo["guideAssets"] = Json{{pinned_image_url("1.png"), declaration(10, std::string(64, 'a'))}};
  write_text(demo_ / "provider.json", demo.dump());
  const auto unpinned = read("demo", pinned_image_url("1.png"));
  EXPECT_EQ(unpinned.data_url.error(), "教程图片地址不在允许的不可变仓库范围");
  // An address outside the permitted range is not handed back for the page to link to.
  EXPECT_FALSE(unpinned.fallback_url);

  // Rewrites the definition on disk and reads at once. The index keeps the folder, and the new
  // guideAssets take effect without loading the providers again.
  const auto feishu_with = [&](const Json& assets) {
    Json feishu = guide_definition("feishu-import");
    feishu["guideAssets"] = assets;
    write_text(feishu_ / "provider.json", feishu.dump());
    return read("feishu-import", pinned_image_url("1.png"));
  };
  EXPECT_EQ(feishu_with(Json::array()).data_url.error(), "guideAssets 必须是对象");
  EXPECT_EQ(feishu_with(Json{{pinned_image_url("1.png"), declaration(0, std::string(64, 'a'))}}).data_url.error(),
            "guideAssets.bytes 超出限制");
  EXPECT_EQ(feishu_with(Json{{pinned_image_url("1.png"), "png"}}).data_url.error(), "guideAssets 条目必须是对象");

  // The index still names the folder, so the lookup succeeds and the failure comes from reading
  // the definition. The address itself is still permitted, hence the fallback.
  std::filesystem::remove(feishu_ / "provider.json");
  const auto unreadable = read("feishu-import", pinned_image_url("1.png"));
  EXPECT_TRUE(unreadable.data_url.error().starts_with("读取 " + (feishu_ / "provider.json").string() + " 失败："))
      << unreadable.data_url.error();
  EXPECT_EQ(unreadable.fallback_url, pinned_image_url("1.png"));
}

}  // namespace
}  // namespace morvek
