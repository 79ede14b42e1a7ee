// Every process a run starts ends with the run: also one that left the script's process group
// or session, and also when the run ends by a stop or because its keeper was killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <map>

#include "platform/process.h"
#include "task_test_support.h"
#include "tasks/task_stop.h"

namespace morvek {
namespace {

using Json = nlohmann::json;

enum class Ending { script_ends, polite_stop, watchdog_stop, keeper_killed };

struct OwnershipCase {
  std::string name;
  std::string mode;  // what the script does after it has started its processes
  Ending ending;
  Json expected;                   // the answer without `errorInfo` and `data`
  std::string error_code;          // of `errorInfo`, when the answer has one
  std::optional<Json> data;        // when it is known beforehand
  TaskEndStatus status;
};

void PrintTo(const OwnershipCase& c, std::ostream* os) { *os << c.name; }

const std::string stopped_text = "任务已由用户停止。";

std::vector<OwnershipCase> ownership_cases() {
  return {
      {"script_ends", "end", Ending::script_ends, {{"success", true}, {"legacyResult", false}}, "", std::nullopt,
       TaskEndStatus::finished},
      {"polite_stop", "stop", Ending::polite_stop, {{"success", false}, {"error", stopped_text}, {"code", 130}},
       "TASK_STOPPED", std::nullopt, TaskEndStatus::stopped},
      {"watchdog_stop", "ignore-stop", Ending::watchdog_stop,
       {{"success", false}, {"error", stopped_text}, {"code", 130}}, "TASK_STOPPED", Json{{"stopped", true}},
       TaskEndStatus::stopped},
      {"keeper_killed", "ignore-stop", Ending::keeper_killed,
       {{"success", false}, {"error", "任务进程的守护进程意外结束（信号 9），已终止任务进程"}}, "", std::nullopt,
       TaskEndStatus::failed},
  };
}

class RunOwnership : public TaskRunFixture, public ::testing::WithParamInterface<OwnershipCase> {
 protected:
  std::map<std::string, std::uint32_t> started_processes(const std::filesystem::path& file) {
    std::ifstream in(file);
    const Json started = Json::parse(in);
    std::map<std::string, std::uint32_t> pids;
    for (const auto& [name, pid] : started.items()) pids[name] = pid.get<std::uint32_t>();
    return pids;
  }

  std::uint32_t running_keeper() {
    std::lock_guard lock(runtime.slot->mutex);
    const auto& current = runtime.slot->task.current;
    return current && current->job ? current->job->keeper() : 0;
  }
};

TEST_P(RunOwnership, NoProcessOfTheRunIsLeftAndTheAnswerIsTheRunners) {
  const OwnershipCase& c = GetParam();
  runtime.stop_grace = 1s;
  TaskLaunchRequest request = request_for("escapees.py", {c.mode});
  const auto pids_file = dir.path() / "pids.json";
  request.env["PIDS_FILE"] = pids_file.string();
  auto& running = start(request);
  ASSERT_TRUE(events.wait_for_output("started\n", 20s));
  auto pids = started_processes(pids_file);
  pids["keeper"] = running_keeper();
  ASSERT_NE(pids["keeper"], 0u);
  for (const auto& [name, pid] : pids) ASSERT_FALSE(process_gone(pid)) << name << " runs while the run does";

  switch (c.ending) {
    case Ending::script_ends:
      break;
    case Ending::polite_stop:
    case Ending::watchdog_stop:
      EXPECT_TRUE(request_task_stop(runtime, events.sink()).cooperative);
      break;
    case Ending::keeper_killed:
      // Long enough for the keeper to have named the daemon it took over.
      std::this_thread::sleep_for(300ms);
      ::kill(static_cast<pid_t>(pids["keeper"]), SIGKILL);
      break;
  }
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  Json answer = answer_of(running.get());

  for (const auto& [name, pid] : pids) {
    // The keeper has ended and reaped them all before the answer; when the keeper itself was
    // killed, the host's kill takes a moment to land.
    if (c.ending == Ending::keeper_killed) {
      EXPECT_TRUE(wait_until_gone(pid)) << name;
    } else {
      EXPECT_TRUE(process_gone(pid)) << name << " outlived the answer";
    }
  }
  const Json error_info = answer.value("errorInfo", Json());
  const Json data = answer.value("data", Json());
  answer.erase("errorInfo");
  answer.erase("data");
  EXPECT_EQ(answer, c.expected);
  if (!c.error_code.empty()) {
    EXPECT_EQ(error_info["code"], c.error_code) << error_info.dump();
  }
  if (c.data) {
    EXPECT_EQ(data, *c.data);
  }
  if (c.ending == Ending::script_ends || c.ending == Ending::polite_stop) {
    EXPECT_EQ(data["pids"]["daemon"], pids["daemon"]) << data.dump();
  }
  if (c.ending == Ending::polite_stop) {
    EXPECT_EQ(data["stopped"], true);
  }
  ASSERT_FALSE(events.states().empty());
  EXPECT_EQ(events.states().back().last_status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Endings, RunOwnership, ::testing::ValuesIn(ownership_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace morvek
