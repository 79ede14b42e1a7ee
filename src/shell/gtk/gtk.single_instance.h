#pragma once
// One running instance per user and user data directory, through an abstract Unix socket.
// A later launch connects, hands over its arguments and working directory, and ends.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

typedef struct _GSocketService GSocketService;

namespace morvek::shell {

// The socket name: the identifier, the uid and a digest of the user data directory, so two
// data directories are two applications and parallel test runs never meet.
std::string single_instance_name(std::string_view identifier, std::uint32_t uid,
                                 const std::filesystem::path& user_data_dir);

class SingleInstanceGuard {
 public:
  using OnSecondInstance = std::function<void(std::vector<std::string> args, std::string cwd)>;
  enum class Role { primary, handed_over };

  SingleInstanceGuard() = default;
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;
  ~SingleInstanceGuard();

  // Becomes the running instance for `name` (later launches are reported to
  // `on_second_instance` on the main loop), or hands `args` and `cwd` to the instance that
  // already runs. An error means neither could be done; the caller may run unguarded.
  Result<Role> acquire(const std::string& name, const std::vector<std::string>& args,
                       const std::string& cwd, OnSecondInstance on_second_instance);

  // Stops listening, so that a program started in this one's place can take the name.
  void release();

  // Called by the connection reader with one complete hand-over message.
  void handle_message(std::string_view message) const;

 private:
  GSocketService* service_ = nullptr;
  OnSecondInstance on_second_instance_;
};

// The current user's uid, as the kernel reports it for socket peers.
std::uint32_t current_uid();

}  // namespace morvek::shell
