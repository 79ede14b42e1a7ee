/*
 * Brings an answer back to the test thread through a promise, whichever thread gives it: the
 * responder sets it, and invoke waits on its future and then joins the app's tasks.
 */
#pragma once
// Calls one command through the dispatcher and waits for its answer.
#include <future>

#include "lib/command_table.h"
#include "test_support/fake_app.h"

namespace morvek {

struct Outcome {
  bool dispatched = false;
  Result<shell::Json> answer = fail("not answered");
};

// The responder keeps a reference to the promise, so the promise must outlive it.
inline shell::Invocation make_invocation(std::string command, shell::Json args,
                                         std::promise<Result<shell::Json>>& promise) {
  shell::Invocation invocation;
  invocation.command = std::move(command);
  invocation.args = std::move(args);
  invocation.window_label = "main";
  invocation.responder = shell::Responder(
      [&promise](Result<shell::Json> outcome) { promise.set_value(std::move(outcome)); });
  return invocation;
}

inline Outcome invoke(FakeApp& app, std::string command, shell::Json args = shell::Json::object()) {
  std::promise<Result<shell::Json>> promise;
  auto invocation = make_invocation(std::move(command), std::move(args), promise);
  Outcome outcome;
  outcome.dispatched = dispatch_command(app, invocation);
  // A name that was turned down gets no answer, and waiting for one would block forever.
  if (!outcome.dispatched) return outcome;
  outcome.answer = promise.get_future().get();
  app.join_tasks();
  return outcome;
}

}  // namespace morvek
