#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace morvek {

// The answer of a stop request, and of an input write (where `stopping` and `cooperative`
// stay false).
struct StopOutcome {
  std::optional<std::string> error{};
  bool success = false;
  bool stopping = false;     // the task is now marked as stopping
  bool cooperative = false;  // the stop marker was written and the watchdog started
};

// `success`, `error` (only when there is one), `stopping`, `cooperative`.
inline nlohmann::json stop_outcome_json(const StopOutcome& outcome) {
  nlohmann::json answer{
      {"success", outcome.success}, {"stopping", outcome.stopping}, {"cooperative", outcome.cooperative}};
  if (outcome.error) answer["error"] = *outcome.error;
  return answer;
}

}  // namespace morvek
