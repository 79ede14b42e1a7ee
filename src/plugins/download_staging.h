#pragma once
// A package's files written into a staging folder while the package still downloads, so that
// their decoding and the disk's work on them overlap the network's. Nothing is decided here:
// the install verifies the whole package under the store lock and takes the folder only when
// the files this saw are the package's own. Whatever this cannot write as the install would
// (a path it refuses, a failed write) stops it, and the install then writes the files itself.
// The folder lies directly in the store's folder, beside every plugin's folder rather than in
// one, so that an uninstall meanwhile never meets it; the start-up recovery removes one that
// a crash left behind.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "plugins/package_text.h"
#include "plugins/plugin_manager.h"
#include "plugins/store_files.h"
#include "util/result.h"

namespace morvek {

class DownloadStaging {
 public:
  explicit DownloadStaging(const PluginManager& manager) : manager_(manager) {}
  // Removes the folder with whatever it holds, unless the install moved it into place.
  ~DownloadStaging();
  DownloadStaging(const DownloadStaging&) = delete;
  DownloadStaging& operator=(const DownloadStaging&) = delete;

  // Writes the files `stream` saw whole since the last call; `text` is what it saw. One thread
  // at a time, and the install's calls only after the last of these.
  void advance(const PackageTextStream& stream, std::string_view text);

  // How many of the package's files the folder holds, for a package that passed its checks:
  // all of them, or 0 when the folder is of no use to it.
  std::size_t files_for(const CheckedPackage& package) const;
  const std::filesystem::path& folder() const { return *folder_; }
  // Waits until the files written are on disk; the first failure of a flush.
  Status finish();

 private:
  bool stage(std::string_view text, const PackageTextStream::SeenFile& file);

  const PluginManager& manager_;
  std::optional<std::filesystem::path> folder_;
  std::optional<FlushedInBackground> writer_;
  std::set<std::string> seen_lowered_;
  std::uint64_t unpacked_bytes_ = 0;
  std::string bytes_;  // the file being written, decoded
  std::size_t staged_ = 0;
  bool stopped_ = false;
};

}  // namespace morvek
