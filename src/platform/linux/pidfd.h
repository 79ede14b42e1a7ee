#pragma once
// Process handles: a descriptor that names one process and never another that later gets the
// same id. Called through the system call itself; the C library's own declarations are not
// usable from C++ in every version this builds with.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace morvek::platform {

inline int open_process_handle(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

inline int signal_process_handle(int handle, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0));
}

}  // namespace morvek::platform
