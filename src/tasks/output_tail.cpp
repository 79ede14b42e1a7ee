#include "tasks/output_tail.h"

#include <fmt/format.h>

#include "tasks/utf8_decoder.h"
#include "util/text.h"

namespace morvek {
namespace {

// The dead front is removed only once this much has piled up, so memory moves at most once
// per MiB dropped.
constexpr std::size_t compact_after_bytes = 1'048'576;

// A stream that grows past this gets its whole window at once: growing a buffer of tens of MiB
// step by step would hold the old and the new copy at the same time.
constexpr std::size_t reserve_window_after_bytes = 1'048'576;

}  // namespace

void OutputTail::append(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  const std::size_t window = max_bytes_ + compact_after_bytes + bytes.size();
  if (bytes_.size() + bytes.size() > reserve_window_after_bytes && bytes_.capacity() < window)
    bytes_.reserve(window);
  bytes_.append(bytes);
  const std::size_t live = bytes_.size() - start_;
  if (live > max_bytes_) {
    const std::size_t over = live - max_bytes_;
    std::size_t dropped = over;
    // The kept bytes begin with a whole character: cut inside one they would no longer be
    // valid UTF-8, and the tail taken at the end would be a lossy copy (about twice its size
    // while it is made) with a replacement character in front. A character has at most three
    // bytes after its first.
    while (dropped < live && dropped - over < 3 && is_utf8_continuation_byte(bytes_[start_ + dropped])) ++dropped;
    start_ += dropped;
    omitted_ += dropped;
  }
  if (start_ >= compact_after_bytes) {
    bytes_.erase(0, start_);
    start_ = 0;
  }
}

TailSnapshot OutputTail::snapshot() const {
  std::lock_guard lock(mutex_);
  return TailSnapshot{decode_utf8_lossy(std::string_view(bytes_).substr(start_)), omitted_};
}

TailSnapshot OutputTail::take() {
  std::lock_guard lock(mutex_);
  TailSnapshot snapshot{{}, omitted_};
  const std::string_view kept = std::string_view(bytes_).substr(start_);
  if (!is_valid_utf8(kept)) {
    snapshot.text = decode_utf8_lossy(kept);
  } else {
    bytes_.erase(0, start_);
    snapshot.text = std::move(bytes_);
  }
  bytes_ = std::string();
  start_ = 0;
  return snapshot;
}

std::string tail_text_with_notice(const TailSnapshot& snapshot) {
  if (snapshot.omitted == 0) return snapshot.text;
  return fmt::format("[前部 {} 个字节已省略，以下为输出尾部]\n{}", snapshot.omitted, snapshot.text);
}

}  // namespace morvek
