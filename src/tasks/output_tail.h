#pragma once
// The kept end of one output stream of a run, for the result and the error text. A script
// that writes without end costs bounded memory: the front is dropped and counted.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace morvek {

struct TailSnapshot {
  std::string text;  // the kept bytes, invalid UTF-8 replaced by U+FFFD
  std::uint64_t omitted = 0;
};

// Shared between a reader, which appends, and the runner, which takes the snapshot.
class OutputTail {
 public:
  explicit OutputTail(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // Appends and drops from the front whatever exceeds the kept size.
  void append(std::string_view bytes);
  TailSnapshot snapshot() const;
  // The snapshot, moving the kept bytes out instead of copying them when they are valid
  // UTF-8; the tail is empty afterwards. For the runner, once the reader is done.
  TailSnapshot take();
  std::size_t max_bytes() const { return max_bytes_; }

 private:
  mutable std::mutex mutex_;
  std::string bytes_;      // possibly with a dead front part
  std::size_t start_ = 0;  // offset of the first kept byte
  std::uint64_t omitted_ = 0;
  std::size_t max_bytes_;
};

// The snapshot's text, after the line "[前部 {n} 个字节已省略，以下为输出尾部]" when bytes
// were dropped.
std::string tail_text_with_notice(const TailSnapshot& snapshot);

}  // namespace morvek
