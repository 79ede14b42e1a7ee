#pragma once
// What both backends share: the two worker pools, the held handlers, and the routing of one
// invocation to a built-in command, the host's dispatcher, or the "not found" rejection.
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <cstdint>
#include <mutex>

#include "shell/shell.h"

namespace morvek::shell {

class AppBase : public App {
 public:
  AppBase(Context context, Handlers handlers);
  ~AppBase() override;

  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> task) override;
  const Context& context() const override { return context_; }

 protected:
  // Main thread. `local_page` tells whether the call came from the application's own page.
  void route_invocation(Invocation invocation, bool local_page);

  // Builds the menu once, before any window exists.
  Result<Menu> build_menu();
  // Runs the start-up step; on failure writes the fatal text to standard error.
  Status run_setup();

  // Stops the worker pools, waiting for running tasks. Backends call it when the loop ends.
  void stop_pools();

  Handlers& handlers() { return handlers_; }

 private:
  void run_builtin(Invocation& invocation);

  Context context_;
  Handlers handlers_;
  asio::thread_pool command_pool_;
  asio::thread_pool blocking_pool_;
  std::mutex listen_mutex_;
  std::uint64_t next_event_id_ = 1;
};

}  // namespace morvek::shell
