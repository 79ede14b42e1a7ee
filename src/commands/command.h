#pragma once
// What every command handler shares: the handler shape, argument decoding with the shell's
// rejection texts, and the lookup of shared states.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "shell/shell.h"
#include "util/result.h"

namespace morvek::commands {

using Json = nlohmann::json;

// A handler owns the page call through `invocation.responder`: it answers before it returns,
// or moves the responder into work that answers later. A handler that returns with the call
// still open has it rejected by the dispatcher.
using CommandHandler = void (*)(shell::App& app, shell::Invocation& invocation);

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view cause);

// The JSON type of a value in the words the rejection texts use.
std::string json_type_text(const Json& value);

namespace detail {

template <class T>
Result<T> convert(const Json& value);
template <> Result<std::string> convert<std::string>(const Json& value);
template <> Result<bool> convert<bool>(const Json& value);
template <> Result<Json> convert<Json>(const Json& value);
template <> Result<Json::object_t> convert<Json::object_t>(const Json& value);
template <> Result<std::vector<std::string>> convert<std::vector<std::string>>(const Json& value);
template <> Result<std::uint64_t> convert<std::uint64_t>(const Json& value);

}  // namespace detail

// A required argument: missing gives "command {name} missing required key {key}", a wrong
// type "invalid type: …, expected …".
template <class T>
Result<T> required_arg(const shell::Invocation& invocation, std::string_view key) {
  const Json* member = nullptr;
  if (invocation.args.is_object()) {
    const auto found = invocation.args.find(key);
    if (found != invocation.args.end()) member = &*found;
  }
  if (!member)
    return fail(invalid_args_text(invocation.command, key,
                                  fmt::format("command {} missing required key {}", invocation.command, key)));
  auto value = detail::convert<T>(*member);
  if (!value) return fail(invalid_args_text(invocation.command, key, value.error()));
  return value;
}

// An optional argument: missing or null is nothing.
template <class T>
Result<std::optional<T>> optional_arg(const shell::Invocation& invocation, std::string_view key) {
  if (!invocation.args.is_object()) return std::optional<T>{};
  const auto found = invocation.args.find(key);
  if (found == invocation.args.end() || found->is_null()) return std::optional<T>{};
  auto value = detail::convert<T>(*found);
  if (!value) return fail(invalid_args_text(invocation.command, key, value.error()));
  return std::optional<T>(std::move(*value));
}

// A registered shared state, or the shell's rejection text when it is not registered.
template <class T>
Result<std::shared_ptr<T>> required_state(const shell::App& app, const shell::Invocation& invocation,
                                          std::string_view field) {
  auto state = app.state<T>();
  if (!state)
    return fail(fmt::format("state not managed for field `{}` on command `{}`", field, invocation.command));
  return state;
}

// The rejection of a call whose handler threw.
std::string handler_failure_text(const std::string& command, const char* cause);

// Work that keeps its thread until the user or the network answers (a dialog, a walk of a
// large tree, a fetch, a provider run) runs on the blocking pool, so it cannot use up the
// command threads. What `work` returns resolves the call; an exception rejects it, as the
// dispatcher fences the command's own task.
// The call's responder, shared by the copies of a task or callback that answers it later.
using SharedResponder = std::shared_ptr<shell::Responder>;
inline SharedResponder share_responder(shell::Invocation& invocation) {
  return std::make_shared<shell::Responder>(std::move(invocation.responder));
}

// Resolves with what `work` returns; an exception rejects, as the dispatcher fences the
// command's own task.
template <class Work>
void resolve_fenced(shell::Responder& responder, const std::string& command, Work& work) {
  try {
    responder.resolve(work());
  } catch (const std::exception& error) {
    responder.reject(handler_failure_text(command, error.what()));
  } catch (...) {
    responder.reject(handler_failure_text(command, nullptr));
  }
}

template <class Work>
void answer_from_blocking_pool(shell::App& app, shell::Invocation& invocation, Work work) {
  // The pool's tasks must be copyable; the copies share the responder, and one of them runs.
  app.spawn_blocking([responder = share_responder(invocation), command = invocation.command,
                      work = std::move(work)]() mutable { resolve_fenced(*responder, command, work); });
}

// A dialog's answer arrives on the main or the input thread, whichever the shell uses. What
// follows it (`after(answer)` returning the call's answer) runs on the command pool, so a
// slow step after the dialog never holds the thread that delivers answers. Nothing waits
// while the dialog is open.
template <class After>
auto after_dialog(shell::App& app, shell::Invocation& invocation, After after) {
  return [&app, responder = share_responder(invocation), command = invocation.command,
          after = std::move(after)](auto answer) mutable {
    app.spawn([responder, command, after, answer = std::move(answer)]() mutable {
      auto work = [&] { return after(std::move(answer)); };
      resolve_fenced(*responder, command, work);
    });
  };
}

// Resolves the call with `answer`, or rejects it with the error.
void answer(shell::Invocation& invocation, Result<Json> answer);

// The usual failure answer: {success: false, error}.
Json failure(std::string error);

}  // namespace morvek::commands
