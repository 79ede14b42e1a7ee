/*
 * Runs a function on a new thread with a chosen stack size and waits for it, so the caller gains
 * stack room, not parallelism.
 */
#include "platform/threads.h"

#include <pthread.h>

#include <fmt/format.h>

#include "util/text.h"

namespace morvek::platform {
namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> work;
};

void* thread_main(void* argument) {
  auto* start = static_cast<ThreadStart*>(argument);
  // Linux limits thread names to 15 bytes.
  ::pthread_setname_np(::pthread_self(), start->name.substr(0, 15).c_str());
  start->work();
  return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes,
                                std::function<void()> work) {
  ThreadStart start{name, std::move(work)};
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  // The pthread calls return the error number instead of setting errno.
  int error = ::pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  // The thread gets a pointer into this stack frame, which the join below keeps alive until the
  // work is done.
  if (error == 0) error = ::pthread_create(&thread, &attributes, thread_main, &start);
  ::pthread_attr_destroy(&attributes);
  if (error != 0) return fail(system_error_text(error));
  ::pthread_join(thread, nullptr);
  return {};
}

}  // namespace morvek::platform
