/*
 * Reserves the string's room first, so that the huge page hint covers the buffer finally
 * allocated.
 */
#include "platform/large_buffer.h"

namespace morvek {

void reserve_large(std::string& text, std::size_t size) {
  text.reserve(size);
  if (size >= large_buffer_bytes) prefer_huge_pages(text.data(), text.capacity());
}

}  // namespace morvek
