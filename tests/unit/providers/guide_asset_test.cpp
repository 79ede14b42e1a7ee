/*
 * Pins the limits of validate_guide_asset and the message that goes with each refusal. The asset
 * helper builds the three-key object, so a case can spoil one field while the other two stay
 * valid.
 */
#include "providers/guide_asset.h"

#include <gtest/gtest.h>

namespace morvek {
namespace {

const std::string digest(64, 'a');

// Takes Json values rather than typed ones so that null, a float or a string can stand in any
// field.
Json asset(Json mime, Json bytes, Json sha256) {
  return Json{{"mime", std::move(mime)}, {"bytes", std::move(bytes)}, {"sha256", std::move(sha256)}};
}

TEST(GuideAssetTest, AcceptsExactlyAPngDeclarationWithinTheLimit) {
  // 3'145'728 is 3 MiB (3 * 1024 * 1024) and still passes; the refusals below start one byte
  // higher.
  const auto valid = validate_guide_asset(asset("image/png", 3'145'728, digest));
  ASSERT_TRUE(valid) << valid.error();
  EXPECT_EQ(valid->mime, "image/png");
  EXPECT_EQ(valid->bytes, 3'145'728u);
  EXPECT_EQ(valid->sha256, digest);
  // Parsed text stores 1 as an unsigned number, while the int literal above is stored as signed,
  // so both kinds must pass.
  EXPECT_TRUE(validate_guide_asset(Json::parse(R"({"mime":"image/png","bytes":1,"sha256":")" + digest + "\"}")));
}

TEST(GuideAssetTest, RefusesEveryOtherDeclarationWithItsMessage) {
  Json extra = asset("image/png", 10, digest);
  extra["name"] = "1.png";
  Json missing = asset("image/png", 10, digest);
  // Swapping sha256 for size keeps three keys, so a check that only counted keys would let this
  // through.
  missing.erase("sha256");
  missing["size"] = 10;
  const struct {
    Json value;
    std::string error;
  } cases[] = {
      {Json::array(), "guideAssets 条目必须是对象"},
      {"image/png", "guideAssets 条目必须是对象"},
      {extra, "guideAssets 条目必须精确声明 mime/bytes/sha256"},
      {missing, "guideAssets 条目必须精确声明 mime/bytes/sha256"},
      {asset("image/jpeg", 10, digest), "guideAssets.mime 只允许 image/png"},
      {asset("IMAGE/PNG", 10, digest), "guideAssets.mime 只允许 image/png"},
      {asset(nullptr, 10, digest), "guideAssets.mime 只允许 image/png"},
      {asset("image/png", 0, digest), "guideAssets.bytes 超出限制"},
      {asset("image/png", -1, digest), "guideAssets.bytes 超出限制"},
      {asset("image/png", 3'145'729, digest), "guideAssets.bytes 超出限制"},
      {asset("image/png", 10.0, digest), "guideAssets.bytes 超出限制"},
      {asset("image/png", "10", digest), "guideAssets.bytes 超出限制"},
      {asset("image/png", 10, std::string(64, 'A')), "guideAssets.sha256 必须是小写 SHA-256"},
      {asset("image/png", 10, std::string(63, 'a')), "guideAssets.sha256 必须是小写 SHA-256"},
      {asset("image/png", 10, std::string(63, 'a') + "g"), "guideAssets.sha256 必须是小写 SHA-256"},
  };
  for (const auto& c : cases) {
    const auto result = validate_guide_asset(c.value);
    ASSERT_FALSE(result) << c.value.dump();
    EXPECT_EQ(result.error(), c.error) << c.value.dump();
  }
}

}  // namespace
}  // namespace morvek
