#pragma once
// What every command handler shares: the handler shape, argument decoding with the shell's
// rejection texts, and the lookup of shared states.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "shell/shell.h"
#include "util/result.h"

namespace morvek::commands {

using Json = nlohmann::json;

// A handler answers the page call by what it returns: the answer, or an error that rejects
// the call (so argument checks are `MORVEK_TRY`). A handler that hands the call to work that
// answers later (a dialog, the blocking pool) returns `answered_later` once the responder has
// moved there; one that returns it with the call still open has the call rejected by the
// dispatcher.
struct AnsweredLater {};
inline constexpr AnsweredLater answered_later{};
using Answer = std::variant<Json, AnsweredLater>;
using CommandHandler = Result<Answer> (*)(shell::App& app, shell::Invocation& invocation);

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

// Resolves the call with `answer`, or rejects it with the error.
void answer(shell::Responder& responder, Result<Json> answer);

// The call's responder, shared by the copies of a task or callback that answers it later.
using SharedResponder = std::shared_ptr<shell::Responder>;
inline SharedResponder share_responder(shell::Invocation& invocation) {
  return std::make_shared<shell::Responder>(std::move(invocation.responder));
}

// The rejection of a call whose work threw: the command and the cause, if one is known.
using FailureText = std::string (*)(const std::string& command, const char* cause);

// Runs `step`, which answers the call; an exception rejects it with `failure_text` instead
// of ending the process. A call already answered ignores that rejection.
template <class Step>
void fenced(shell::Responder& responder, const std::string& command, Step&& step,
            FailureText failure_text = handler_failure_text) {
  try {
    step();
  } catch (const std::exception& error) {
    responder.reject(failure_text(command, error.what()));
  } catch (...) {
    responder.reject(failure_text(command, nullptr));
  }
}

// Answers with what `work` returns: an answer, or an error that rejects the call.
template <class Work>
void answer_fenced(shell::Responder& responder, const std::string& command, Work& work,
                   FailureText failure_text = handler_failure_text) {
  fenced(responder, command, [&] { answer(responder, work()); }, failure_text);
}

// Work that keeps its thread until the user or the network answers (a dialog, a walk of a
// large tree, a fetch, a provider run) runs on the blocking pool, so it cannot use up the
// command threads. What `work` returns answers the call.
template <class Work>
AnsweredLater answer_from_blocking_pool(shell::App& app, shell::Invocation& invocation, Work work,
                                        FailureText failure_text = handler_failure_text) {
  // The pool's tasks must be copyable; the copies share the responder, and one of them runs.
  app.spawn_blocking([responder = share_responder(invocation), command = invocation.command, work = std::move(work),
                      failure_text]() mutable { answer_fenced(*responder, command, work, failure_text); });
  return answered_later;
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
      answer_fenced(*responder, command, work);
    });
  };
}

// The usual failure answer: {success: false, error}.
Json failure(std::string error);

}  // namespace morvek::commands
