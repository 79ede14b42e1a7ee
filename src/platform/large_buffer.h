#pragma once
// Buffers of many megabytes (a package, its decoded files) are written once from start to end.
// Backed by 4 KiB pages, every page costs a fault on first write, which on some virtual
// machines takes longer than the work itself; huge pages cut the faults by 512. The pages are
// not faulted in ahead: room that is reserved but never written would then cost its faults
// and its zeroing for nothing.
#include <cstddef>
#include <string>

namespace morvek {

// Below this the faults do not matter.
inline constexpr std::size_t large_buffer_bytes = 4 * 1024 * 1024;

// Asks the kernel to back the whole huge pages inside [data, data + size) with huge pages
// when they are first written. Only a hint: where the system has no huge pages, nothing
// changes.
void prefer_huge_pages(void* data, std::size_t size);

// `text` with room for `size` bytes, the room asked to be backed by huge pages when large.
void reserve_large(std::string& text, std::size_t size);

// Gives the whole pages inside [data, data + size) of a buffer back to the system while the
// buffer lives on: a copy that moves a large buffer's contents elsewhere then holds them once,
// not twice. Those pages read as zeros until written again; the bytes around them are kept.
void release_pages(char* data, std::size_t size);

}  // namespace morvek
