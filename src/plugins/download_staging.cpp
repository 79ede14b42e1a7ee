#include "plugins/download_staging.h"

#include "plugins/package.h"
#include "plugins/store_paths.h"
#include "security/base64.h"
#include "security/path_rules.h"

namespace morvek {

namespace fs = std::filesystem;

DownloadStaging::~DownloadStaging() {
  writer_.reset();
  if (folder_) (void)remove_tree(*folder_);
}

void DownloadStaging::advance(const PackageTextStream& stream, std::string_view text) {
  const auto& seen = stream.seen_files();
  while (!stopped_ && staged_ < seen.size()) {
    if (!stage(text, seen[staged_])) {
      stopped_ = true;
      return;
    }
    ++staged_;
  }
}

bool DownloadStaging::stage(std::string_view text, const PackageTextStream::SeenFile& file) {
  const std::string path(text.substr(file.path_begin, file.path_end - file.path_begin));
  const std::string_view content = text.substr(file.content_begin, file.content_end - file.content_begin);
  // The rules the install applies before it writes a file; a package that breaks one is
  // refused, so writing stops at it.
  if (!check_package_file_path(path, seen_lowered_)) return false;
  const std::size_t size = base64_decoded_size(content);
  unpacked_bytes_ += size;
  if (unpacked_bytes_ > max_unpacked_bytes) return false;
  if (!folder_) {
    const auto uuid = random_uuid();
    if (!uuid) return false;
    fs::path folder = manager_.installed_dir / (std::string(staging_prefix) + *uuid);
    if (!manager_.file_ops->create_directories(folder)) return false;
    folder_ = std::move(folder);
    writer_.emplace(*manager_.file_ops);
  }
  const auto relative = validate_relative_path(path, "插件文件");
  if (!relative) return false;
  const fs::path target = *folder_ / *relative;
  if (!path_is_within(*folder_, target)) return false;
  bytes_.resize(size);
  if (!decode_base64_into(content, bytes_.data())) return false;
  return writer_->write(target, bytes_).has_value();
}

std::size_t DownloadStaging::files_for(const CheckedPackage& package) const {
  // Written in the order the stream saw them, which for these packages is the order of the
  // verified files; a stream that stopped listing files on the way saw fewer.
  if (stopped_ || !package.files_as_streamed || staged_ != package.verified.files.size()) return 0;
  return staged_;
}

Status DownloadStaging::finish() { return writer_ ? writer_->finish() : Status{}; }

}  // namespace morvek
