#include "platform/heap.h"

#include <malloc.h>

namespace morvek::platform {
namespace {

// The C library's own starting threshold; fixed, it no longer moves up behind freed buffers.
constexpr int own_pages_from_bytes = 128 * 1024;

}  // namespace

void return_large_buffers_when_freed() {
  // A sanitizer's allocator has its own policy; the call then changes nothing.
  mallopt(M_MMAP_THRESHOLD, own_pages_from_bytes);
}

}  // namespace morvek::platform
