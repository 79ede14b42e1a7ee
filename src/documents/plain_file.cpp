/*
 * Recognises and opens regular files without following links. is_plain_file judges an entry by its
 * path, while open_plain_file opens first and then examines the open handle, so the kind and size
 * it reports belong to the very file that will be read. Failures of the platform calls are
 * translated into PlainFileFailure reasons.
 */
#include "documents/plain_file.h"

#include "platform/file_info.h"
#include "platform/open_beneath.h"

namespace morvek {
namespace {

std::unexpected<PlainFileFailure> failure(PlainFileFailure::Reason reason, std::string text = {}) {
  return std::unexpected(PlainFileFailure{reason, std::move(text)});
}

}  // namespace

bool is_plain_file(const std::filesystem::path& path) {
  const auto status = platform::file_status(path, platform::LinkFollowing::no_follow);
  // An entry that cannot be examined, such as a missing one, counts as not plain; the error itself
  // is dropped.
  return status && status->kind == platform::FileKind::regular;
}

std::expected<PlainFile, PlainFileFailure> open_plain_file(const std::filesystem::path& folder,
                                                           const std::filesystem::path& relative) {
  using Reason = PlainFileFailure::Reason;
  auto handle = platform::open_file_beneath(folder, relative);
  if (!handle) {
    switch (handle.error().reason) {
      case platform::OpenBeneathFailure::Reason::link:
        // A link as the final name makes the entry itself no plain file; a link further up
        // means the path no longer stays where it was checked.
        return failure(relative.filename() == relative ? Reason::not_plain : Reason::outside);
      case platform::OpenBeneathFailure::Reason::outside:
        return failure(Reason::outside);
      case platform::OpenBeneathFailure::Reason::system:
        break;
    }
    return failure(Reason::system, std::move(handle.error().text));
  }
  const auto status = platform::status_of(*handle);
  if (!status) return failure(Reason::system, status.error());
  if (status->kind != platform::FileKind::regular) return failure(Reason::not_plain);
  // The size is a snapshot taken just after opening; a file still being written can outgrow it.
  return PlainFile{std::move(*handle), status->size_bytes};
}

}  // namespace morvek
