/*
 * Answers questions about the process and its user from the C library and `/proc`. Lookups that
 * find nothing give an empty optional, and the test for a dead process says false whenever it
 * cannot tell.
 */
#include "platform/environment.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace morvek::platform {

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> home_dir() {
  // An empty HOME counts as unset, and the password database is asked next.
  if (auto home = env_var("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir)
    return std::filesystem::path(entry->pw_dir);
  return std::nullopt;
}

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

bool process_is_gone(std::uint32_t pid) {
  // `kill` takes 0 and negative ids as process groups, so a value that is 0 or would not fit
  // `pid_t` is turned away first.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  // Signal 0 only tests for the process. EPERM means that it exists, so ESRCH alone counts as
  // gone.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace morvek::platform
