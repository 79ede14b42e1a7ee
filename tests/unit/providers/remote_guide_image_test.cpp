// Remote guide images against a local HTTPS server that answers for the repository's hosts.
#include "providers/remote_guide_image.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "guide_image_server.h"
#include "provider_test_support.h"
#include "providers/guide_image.h"
#include "security/base64.h"
#include "security/sha256.h"

namespace morvek {
namespace {

using namespace std::chrono_literals;
using test::pinned_image_url;

// The 8-byte PNG signature and 200 filler bytes, 208 in all. It is no decodable picture, so these
// tests rely on the signature, size and digest alone.
const std::string png_bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, 'i');
const std::string images_path = "/plugins/feishu/providers/feishu-import/images/";
const std::string commit(test::guide_commit);

std::string raw_path(const std::string& name) { return "/vostrelin/morvek/" + commit + images_path + name; }
std::string site_path(const std::string& kind, const std::string& name) {
  return "/vostrelin/morvek/" + kind + "/" + commit + images_path + name;
}
// The kind is the path part after the repository name, "raw" or "blob" in these tests.
std::string site_url(const std::string& kind, const std::string& name) {
  return "https://github.com" + site_path(kind, name);
}

// Keys in extra replace the defaults, so {"type", "image/jpeg"} overrides the PNG type, while
// status, location, length and stall are added beside the body.
Json route(const std::string& body, Json extra = Json::object()) {
  Json answer{{"type", "image/png"}, {"body", encode_base64(body)}};
  answer.update(extra);
  return answer;
}

// The server is started once for the whole suite, while the catalogue, client and provider folder
// are built anew for each test.
class RemoteGuideImageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::GuideImageServer();
    // A fatal assertion here would not stop the tests from running, so a failed start is reported
    // by SetUp instead. The two variables belong to the process and are set before the first
    // request: one makes the server's own CA trusted, the other keeps a configured proxy out of
    // the way.
    if (!server_->running()) return;
    ::setenv("SSL_CERT_FILE", server_->ca_file().c_str(), 1);
    ::setenv("no_proxy", "*", 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_->running()) << "the guide image server did not start";
    client_.repository = test::test_repository();
    // The URLs keep the real host names; this setting sends their connections to the local server.
    client_.connect_to = server_->connect_to();
    // Short enough for the stall test to finish quickly; the default is checked there separately.
    client_.timeout = 1500ms;
    // The request log outlives a test because the server is shared. Without this, was_requested
    // could find a line left by an earlier test.
    server_->clear_requests();
    feishu_ = catalogue_.user_provider_dir("feishu-import");
    test::write_text(feishu_ / "guide.md", "# 飞书导入\n");
    declare({});
  }

  // The provider's declarations: each image name with its bytes, the PNG of the tests when
  // none is given.
  void declare(const std::map<std::string, std::string>& images) const {
    Json definition = test::guide_definition("feishu-import");
    Json assets = Json::object();
    // Twenty names are declared whatever the test serves, so an image is refused for its reply and
    // not for lacking a declaration. An entry in the map changes only the bytes from which size
    // and digest are computed; the declared type stays image/png.
    for (int n = 1; n <= 20; ++n) {
      const std::string name = std::to_string(n) + ".png";
      const auto found = images.find(name);
      const std::string& bytes = found == images.end() ? png_bytes : found->second;
      assets[pinned_image_url(name)] =
          Json{{"mime", "image/png"}, {"bytes", bytes.size()}, {"sha256", sha256_hex(bytes)}};
    }
    definition["guideAssets"] = assets;
    test::write_provider(feishu_, definition);
  }

  // Folds success and failure into one string, so a table can compare both with the same check.
  // The fallback URL has to be the pinned address in either case, which is why it is checked on
  // every call.
  std::string outcome(const std::string& name) {
    const auto answer = read_provider_guide_image(catalogue_.state, catalogue_.store.manager, client_,
                                                  "feishu-import", pinned_image_url(name));
    EXPECT_EQ(answer.fallback_url, pinned_image_url(name));
    return answer.data_url ? *answer.data_url : answer.data_url.error();
  }

  bool was_requested(const std::string& path) const {
    // A logged line reads "host path agent". The spaces around the path make the match exact, so a
    // request for 1.png?x=1 does not count as one for 1.png.
    for (const auto& line : server_->requests())
      if (line.find(" " + path + " ") != std::string::npos) return true;
    return false;
  }

  static test::GuideImageServer* server_;
  test::Catalogue catalogue_;
  GuideImageClient client_;
  std::filesystem::path feishu_;
};

test::GuideImageServer* RemoteGuideImageTest::server_ = nullptr;

// Each refused reply departs from the declaration in one respect, so the expected message shows
// which check caught it. 6.png is one byte short (207) and 7.png one byte long (209), both without
// a length; 8.png sends the right 208 bytes but announces 209.
TEST_F(RemoteGuideImageTest, ServesADeclaredImageThatMatchesInEveryRespect) {
  std::string tampered = png_bytes;
  // Changing the last byte keeps the size and the signature, so only the digest can tell the
  // difference.
  tampered.back() = 'j';
  // Six header bytes and 202 fillers make 208, and declare() below takes size and digest from
  // these same bytes. Only the check of the PNG signature is left to refuse it.
  const std::string gif = "GIF89a" + std::string(202, 'g');
  declare({{"9.png", png_bytes}, {"10.png", gif}});
  server_->set_routes({
      {raw_path("1.png"), route(png_bytes)},
      {raw_path("2.png"), route(png_bytes, {{"type", "image/png; charset=binary"}})},
      {raw_path("3.png"), route(png_bytes, {{"type", "image/jpeg"}})},
      {raw_path("4.png"), route(png_bytes, {{"type", "IMAGE/PNG"}})},
      {raw_path("5.png"), Json{{"body", encode_base64(png_bytes)}}},
      {raw_path("6.png"), route(png_bytes.substr(1), {{"length", "none"}})},
      {raw_path("7.png"), route(png_bytes + "x", {{"length", "none"}})},
      {raw_path("8.png"), route(png_bytes, {{"length", png_bytes.size() + 1}})},
      {raw_path("9.png"), route(tampered)},
      {raw_path("10.png"), route(gif)},
      {raw_path("11.png"), route("gone", {{"status", 404}})},
      {raw_path("12.png"), route(png_bytes, {{"length", "none"}})},
  });
  const std::string data_url = "data:image/png;base64," + encode_base64(png_bytes);
  const struct {
    const char* name;
    std::string expected;
  } cases[] = {
      {"1.png", data_url},
      {"2.png", data_url},
      {"3.png", "教程图片 MIME 不符合预期：期望 image/png，实际 image/jpeg"},
      {"4.png", "教程图片 MIME 不符合预期：期望 image/png，实际 IMAGE/PNG"},
      {"5.png", "教程图片 MIME 不符合预期：期望 image/png，实际 缺失"},
      {"6.png", "教程图片字节数与完整性声明不一致"},
      {"7.png", "教程图片超过大小限制"},
      {"8.png", "教程图片 Content-Length 与完整性声明不一致"},
      {"9.png", "教程图片 SHA-256 校验失败"},
      {"10.png", "教程图片不是有效的 PNG 文件"},
      {"11.png", "教程图片下载失败 HTTP 404"},
      {"12.png", data_url},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.name), c.expected) << c.name;

  const auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  // The log was cleared in SetUp and the cases run in table order, so the first line belongs to
  // 1.png. It also fixes the agent name sent to the host.
  EXPECT_EQ(requests.front(), "raw.githubusercontent.com " + raw_path("1.png") + " Morvek-Guide-Images");
}

// A redirect target must stay under the pinned commit's image folder: 1.png moves to the site's
// raw address and is served, 2.png points at the main branch, and 3.png adds a query to an
// otherwise allowed address. The chain from 4.png stays inside throughout and fails by its length
// alone.
TEST_F(RemoteGuideImageTest, FollowsRedirectsOnlyInsideThePinnedImages) {
  const std::string outside = "https://raw.githubusercontent.com/vostrelin/morvek/main/docs/1.png";
  server_->set_routes({
      {raw_path("1.png"), route("", {{"status", 302}, {"location", site_url("raw", "1.png")}})},
      {site_path("raw", "1.png"), route(png_bytes)},
      {raw_path("2.png"), route("", {{"status", 302}, {"location", outside}})},
      {raw_path("3.png"), route("", {{"status", 301}, {"location", site_url("blob", "3.png") + "?x=1"}})},
      // Six hops, each inside the pinned images.
      {raw_path("4.png"), route("", {{"status", 302}, {"location", site_url("raw", "4.png")}})},
      {site_path("raw", "4.png"), route("", {{"status", 302}, {"location", site_url("blob", "4.png")}})},
      {site_path("blob", "4.png"), route("", {{"status", 302}, {"location", pinned_image_url("5.png")}})},
      {raw_path("5.png"), route("", {{"status", 302}, {"location", site_url("raw", "5.png")}})},
      {site_path("raw", "5.png"), route("", {{"status", 302}, {"location", site_url("blob", "5.png")}})},
      {site_path("blob", "5.png"), route("", {{"status", 302}, {"location", pinned_image_url("6.png")}})},
      {raw_path("6.png"), route(png_bytes)},
  });
  EXPECT_EQ(outcome("1.png"), "data:image/png;base64," + encode_base64(png_bytes));
  EXPECT_EQ(outcome("2.png"), "教程图片重定向到允许范围之外");
  EXPECT_EQ(outcome("3.png"), "教程图片重定向到允许范围之外");
  EXPECT_EQ(outcome("4.png"), "重定向次数过多");
  // The message alone would not show whether the forbidden address had been contacted. Neither
  // that target nor the end of the six-hop chain may appear in the log.
  EXPECT_FALSE(was_requested("/vostrelin/morvek/main/docs/1.png"));
  EXPECT_FALSE(was_requested(raw_path("6.png")));
}

// One reply stalls before its head and the other in the middle of its body, so the deadline has to
// cover the whole transfer and not just the wait for a first byte.
TEST_F(RemoteGuideImageTest, GivesUpOnAServerThatStallsWithinTheDeadline) {
  server_->set_routes({
      {raw_path("1.png"), route(png_bytes, {{"stall", "before-head"}})},
      {raw_path("2.png"), route(png_bytes, {{"stall", "mid-body"}})},
  });
  for (const char* name : {"1.png", "2.png"}) {
    const auto started = std::chrono::steady_clock::now();
    const std::string result = outcome(name);
    // Only the prefix is compared, since the text after it describes the transport error.
    EXPECT_TRUE(result.starts_with("教程图片下载失败：")) << name << ": " << result;
    // The client gives up after 1.5 seconds; the wider bound leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << name;
  }
  // SetUp replaces the timeout, so the default is checked here by value.
  EXPECT_EQ(guide_image_timeout, 20s);
}

TEST_F(RemoteGuideImageTest, DownloadsOnlyTheDeclaredSizeAndNeverMore) {
  const ParsedUrl url = parse_url(pinned_image_url("1.png")).value();
  const GuideAsset declared{"image/png", png_bytes.size(), sha256_hex(png_bytes)};
  // The body runs about 1 MiB past the declared 208 bytes and carries no length, so the excess can
  // only be noticed while reading.
  server_->set_routes({{raw_path("1.png"), route(png_bytes + std::string(1 << 20, 'x'), {{"length", "none"}})}});
  EXPECT_EQ(download_guide_image("feishu-import", url, declared, client_).error(), "教程图片超过大小限制");

  server_->set_routes({{raw_path("1.png"), route(png_bytes)}});
  EXPECT_EQ(download_guide_image("feishu-import", url, declared, client_).value(), png_bytes);
  // The route still serves a valid image. Only the provider id differs, and the address lies in
  // the image folder of feishu-import, not of "other".
  EXPECT_EQ(download_guide_image("other", url, declared, client_).error(), "教程图片最终地址不在允许范围");
}

}  // namespace
}  // namespace morvek
