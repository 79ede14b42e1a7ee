/*
 * Holds one chosen target under a mutex; take compares and clears it under a single lock, so two
 * callers cannot both use one choice.
 */
#include "documents/save_target_grant.h"

#include "util/path_fold.h"

namespace morvek {

void SaveTargetGrant::remember(const std::optional<std::filesystem::path>& target) {
  std::lock_guard lock(mutex_);
  if (target) target_ = absolutize_path(*target);
  else target_.reset();
}

bool SaveTargetGrant::take(const std::filesystem::path& target) {
  std::lock_guard lock(mutex_);
  // A mismatch leaves the choice in place for a later call with the right path.
  if (!target_ || *target_ != absolutize_path(target)) return false;
  target_.reset();
  return true;
}

}  // namespace morvek
