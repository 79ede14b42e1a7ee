#include "platform/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morvek::platform {
namespace {

// Large enough that a pipe's worth arrives in one read, small enough that an idle host holds
// little.
constexpr std::size_t block_bytes = 256 * 1024;

// One read, repeated when interrupted; a descriptor left non-blocking by whoever started us is
// waited on rather than taken for the end of the input.
ssize_t read_some(int descriptor, char* into, std::size_t bytes) {
  for (;;) {
    const ssize_t got = ::read(descriptor, into, bytes);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    pollfd watched{.fd = descriptor, .events = POLLIN, .revents = 0};
    if (::poll(&watched, 1, -1) < 0 && errno != EINTR) return -1;
  }
}

}  // namespace

std::optional<std::string> LineReader::next_line() {
  for (;;) {
    const char* begin = pending_.data();
    if (const void* feed = std::memchr(begin + scanned_, '\n', pending_.size() - scanned_)) {
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(feed) - begin);
      return take_line(end, end + 1);
    }
    scanned_ = pending_.size();
    if (ended_) {
      if (start_ == pending_.size()) return std::nullopt;
      return take_line(pending_.size(), pending_.size());
    }
    // What was handed out goes before more is read, so the buffer holds one line at most.
    if (start_ > 0) {
      pending_.erase(0, start_);
      scanned_ -= start_;
      start_ = 0;
    }
    if (!read_block()) ended_ = true;
  }
}

bool LineReader::read_block() {
  const std::size_t kept = pending_.size();
  ssize_t got = 0;
  // Read straight into the buffer's room: neither zeroed first nor copied after.
  pending_.resize_and_overwrite(kept + block_bytes, [&](char* data, std::size_t) {
    got = read_some(descriptor_, data + kept, block_bytes);
    return kept + static_cast<std::size_t>(got > 0 ? got : 0);
  });
  return got > 0;
}

std::string LineReader::take_line(std::size_t end, std::size_t next) {
  // A line that fills most of the buffer leaves in it; the few bytes after it move instead.
  if (start_ == 0 && end > pending_.size() / 2) {
    std::string rest = pending_.substr(next);
    std::string line = std::move(pending_);
    line.resize(end);
    pending_ = std::move(rest);
    start_ = scanned_ = 0;
    return line;
  }
  std::string line = pending_.substr(start_, end - start_);
  start_ = scanned_ = next;
  return line;
}

}  // namespace morvek::platform
