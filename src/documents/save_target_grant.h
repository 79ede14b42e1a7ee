#pragma once
// The target the user chose in the last save dialog. A data file may be written outside the
// user data directory only there, and only once: the page exports a failure log where the user
// asked for it, and cannot reuse that choice to write anywhere else later.
#include <filesystem>
#include <mutex>
#include <optional>

namespace morvek {

class SaveTargetGrant {
 public:
  // The dialog's answer; a cancelled dialog (none) withdraws the previous choice.
  void remember(const std::optional<std::filesystem::path>& target);

  // True, once, for exactly the remembered target (both folded to absolute paths).
  bool take(const std::filesystem::path& target);

 private:
  std::mutex mutex_;
  std::optional<std::filesystem::path> target_;
};

}  // namespace morvek
