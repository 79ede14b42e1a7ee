/*
 * Downloads a guide image into memory and returns it only when it matches its declaration. The
 * checks run from cheap to costly: the redirect policy and check_head judge addresses and headers,
 * the transfer limit caps the body, and size, signature and digest are tested on the complete
 * body. The hooks write into local variables of download_guide_image by reference, so they are
 * valid only while that call runs.
 */
#include "providers/remote_guide_image.h"

#include <fmt/format.h>

#include <algorithm>

#include "net/guarded_transfer.h"
#include "net/url_policy.h"
#include "security/sha256.h"

namespace morvek {
namespace {

// The literal holds no zero byte, so the view built from it covers the whole signature.
constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";

// The type before any parameter; a header holding anything but visible ASCII and tabs counts
// as missing.
std::optional<std::string> media_type(const std::optional<std::string>& content_type) {
  if (!content_type) return std::nullopt;
  const bool readable = std::all_of(content_type->begin(), content_type->end(), [](char c) {
    // Bytes from 0x80 up fail whether char is signed or not: as negative values they miss the
    // lower bound, as positive ones the upper.
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
  if (!readable) return std::nullopt;
  // Without a ';' find gives npos and the whole header is taken. "image/png ; q=1" is cut to
  // "image/png " and then trimmed.
  std::string_view type = std::string_view(*content_type).substr(0, content_type->find(';'));
  const auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  while (!type.empty() && is_space(type.front())) type.remove_prefix(1);
  while (!type.empty() && is_space(type.back())) type.remove_suffix(1);
  return std::string(type);
}

Status check_head(std::string_view provider_id, const ResponseHead& head, const GuideAsset& asset,
                  const RepositoryConfig& repository) {
  // The address reached after redirects must itself be a permitted one for this provider, whatever
  // address the download started from.
  const auto final_url = parse_url(head.final_url);
  if (!final_url || !is_pinned_guide_image_url(provider_id, *final_url, repository))
    return fail("教程图片最终地址不在允许范围");
  if (head.status < 200 || head.status > 299) return fail(fmt::format("教程图片下载失败 HTTP {}", head.status));
  const auto type = media_type(head.content_type);
  // A missing type compares unequal to every declared one, so it is refused too, and the message
  // shows the placeholder instead.
  if (type != asset.mime)
    return fail(fmt::format("教程图片 MIME 不符合预期：期望 {}，实际 {}", asset.mime, type.value_or("缺失")));
  // The header is optional; without it a wrong length is caught by the size check after the
  // transfer.
  if (head.content_length && *head.content_length != asset.bytes)
    return fail("教程图片 Content-Length 与完整性声明不一致");
  return {};
}

}  // namespace

Result<std::string> download_guide_image(std::string_view provider_id, const ParsedUrl& url,
                                         const GuideAsset& asset, const GuideImageClient& client) {
  const TransferRequest request{
      .user_agent = std::string(guide_image_user_agent),
      .total_timeout = client.timeout,
      .redirect_policy =
          make_redirect_policy(UrlPolicy::PinnedGuideImage, "教程图片重定向到允许范围之外", client.repository),
      // The declared size is never above the limit for remote images, so a body is refused
      // as soon as it grows past either.
      .max_body_bytes = std::min(asset.bytes, max_remote_guide_image_bytes),
      .too_large_message = "教程图片超过大小限制",
      .connect_to = client.connect_to,
  };
  std::string body;
  TransferHooks hooks;
  hooks.on_head = [&](const ResponseHead& head) { return check_head(provider_id, head, asset, client.repository); };
  // The reservation uses the capped size, not a number from the server's response.
  hooks.on_body_start = [&](const ResponseHead&) { body.reserve(request.max_body_bytes); };
  hooks.on_chunk = [&](std::string_view chunk) -> Status {
    body.append(chunk);
    return {};
  };
  if (auto done = run_guarded_transfer(url, request, hooks); !done) {
    // A refusal's message is passed on as it stands; other transfer errors get the download-failed
    // prefix.
    if (done.error().kind == TransferError::Kind::refused) return fail(std::move(done.error().message));
    return fail("教程图片下载失败：" + done.error().message);
  }
  // The transfer limit stops only bodies that are too long; this also catches one that ended
  // early.
  if (body.size() != asset.bytes) return fail("教程图片字节数与完整性声明不一致");
  if (!body.starts_with(png_signature)) return fail("教程图片不是有效的 PNG 文件");
  // The comparison is of text, so the declared digest must be written in the same form as
  // sha256_hex produces.
  if (sha256_hex(body) != asset.sha256) return fail("教程图片 SHA-256 校验失败");
  return body;
}

}  // namespace morvek
