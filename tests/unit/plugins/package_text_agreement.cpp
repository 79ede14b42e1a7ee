/*
 * Verifies one package text in the plain, the exact and the combined way and describes the first
 * disagreement. The exact way is the reference: the plain way may decline, but the combined way
 * must match it in success, result and error text.
 */
#include "package_text_agreement.h"

namespace morvek::test {
namespace {

std::string difference(const CheckedPackage& a, const CheckedPackage& b) {
  // Comparing the counts first keeps the index below valid for both lists.
  if (a.verified.files.size() != b.verified.files.size()) return "file count";
  for (std::size_t i = 0; i < a.verified.files.size(); ++i) {
    if (a.verified.files[i].path != b.verified.files[i].path) return "path " + a.verified.files[i].path;
    if (a.verified.files[i].bytes != b.verified.files[i].bytes) return "bytes of " + a.verified.files[i].path;
  }
  if (a.verified.integrity != b.verified.integrity) return "integrity";
  if (a.verified.manifest != b.verified.manifest) return "manifest";
  if (a.verified.signer.key_id != b.verified.signer.key_id || a.verified.signer.publisher != b.verified.signer.publisher)
    return "signer";
  if (a.shell != b.shell) return "package members";
  return "";
}

}  // namespace

std::string package_text_disagreement(std::string_view text, const Json& trust_store) {
  // accept_plain_package may rewrite the string it gets, so it works on a copy and text stays as
  // it came.
  std::string plain_text(text);
  const auto plain = accept_plain_package(plain_text, trust_store);
  const auto exact = verify_package_text_exactly(text, trust_store);
  // A declined text goes the exact way next, so what is left of it must be answered there as
  // the text as it came.
  if (!plain && plain_text != text) {
    const auto again = verify_package_text_exactly(plain_text, trust_store);
    // Both must succeed or both fail with the same message; the content of two successes is not
    // compared here.
    if (again.has_value() != exact.has_value() || (!exact && again.error() != exact.error()))
      return "the plain way declined and left a text answered otherwise";
  }
  // Starts from the original text again, not from plain_text, which the first call may have
  // changed.
  const auto either = verify_package_text(std::string(text), trust_store);
  if (plain) {
    if (!exact) return "plain way accepted what the exact way rejects: " + exact.error();
    if (const std::string differs = difference(*plain, *exact); !differs.empty()) return "plain way differs in " + differs;
  }
  if (exact.has_value() != either.has_value()) return "the combined answer differs in success";
  if (!exact && exact.error() != either.error()) return "failure text " + either.error() + " instead of " + exact.error();
  if (exact) return difference(*either, *exact);
  return "";
}

}  // namespace morvek::test
