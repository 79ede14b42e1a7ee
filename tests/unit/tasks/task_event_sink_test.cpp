/*
 * Feeds task events into the sink made by `make_task_event_sink` and compares the named page
 * events that come out. States turn into `python-process-state` objects, while output and notices
 * turn into plain `python-log` text. The order of the events is part of the comparison.
 */
#include "tasks/task_event_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace morvek {
namespace {

using Json = nlohmann::json;
using Events = std::vector<std::pair<std::string, Json>>;

// The sink keeps a reference to `events`, so the vector must outlive it.
TaskEventSink collecting_sink(Events& events) {
  return make_task_event_sink([&events](const std::string& event, Json payload) {
    events.emplace_back(event, std::move(payload));
  });
}

TEST(TaskEventSink, StatesBecomeProcessStateEvents) {
  Events events;
  const TaskEventSink sink = collecting_sink(events);
  sink(TaskEvent{TaskEvent::State{{true, true, "p", "t", "2024-05-01T08:00:00Z", std::nullopt}}});
  // An end status adds `lastStatus` as a sixth member; without one, as above, the member is absent
  // and not null.
  sink(TaskEvent{TaskEvent::State{{false, false, "p", "t", "s", TaskEndStatus::stopped}}});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "python-process-state");
  EXPECT_EQ(events[0].second, (Json{{"running", true},
                                        {"stopping", true},
                                        {"providerId", "p"},
                                        {"taskId", "t"},
                                        {"startedAt", "2024-05-01T08:00:00Z"}}));
  EXPECT_EQ(events[1].second.size(), 6u);
  EXPECT_EQ(events[1].second["lastStatus"], "stopped");
}

TEST(TaskEventSink, OutputAndNoticesBecomeLogText) {
  Events events;
  const TaskEventSink sink = collecting_sink(events);
  sink(TaskEvent{TaskEvent::Output{"line\n", OutputStream::standard_error}});
  sink(TaskEvent{TaskEvent::Notice{"M", Json::object(), NoticeLevel::error}});
  sink(TaskEvent{TaskEvent::Notice{"M", std::nullopt, NoticeLevel::warning}});
  sink(TaskEvent{TaskEvent::Notice{"M", std::nullopt, NoticeLevel::information}});
  // Five events go in and four come out: a structured log sends nothing to the page by itself. The
  // stream of an output is not passed on either.
  sink(TaskEvent{TaskEvent::StructuredLog{"@@MORVEK_LOG@@{}", Json::object(), OutputStream::standard_output}});
  Events expected = {
      {"python-log", "line\n"}, {"python-log", "错误：M\n"}, {"python-log", "警告：M\n"}, {"python-log", "M\n"}};
  EXPECT_EQ(events, expected);
}

}  // namespace
}  // namespace morvek
