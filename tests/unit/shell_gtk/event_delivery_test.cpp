/*
 * Checks how events are gathered into bracketed lists and handed to a page under two limits, the
 * bytes in one delivery and the deliveries on their way at once. A test pushes envelopes, reports
 * finished deliveries with delivered(), and compares the record of what the page was handed.
 * Answers given to after_pending() land in the same record, so their place among the events is
 * checked too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/gtk/gtk.event_delivery.h"

namespace morvek::shell {
namespace {

// A page that notes what it was handed, and the answers sent between.
struct Page {
  std::vector<std::string> seen;
  // Declared after seen, which its callback writes to, so the list is built before it and
  // destroyed after it.
  EventDelivery events;

  // The callback captures this, so a Page has to stay where it was built.
  Page(std::size_t bytes, std::size_t in_flight)
      : events([this](std::string envelopes) { seen.push_back(std::move(envelopes)); }, bytes, in_flight) {}

  void answer(const std::string& name) {
    events.after_pending([this, name] { seen.push_back("answer " + name); });
  }
};

TEST(EventDelivery, HoldsEventsWhileTheDeliveriesBeforeAreOnTheirWayThenSendsThemTogether) {
  Page page(64, 1);
  page.events.push("1");
  page.events.push("2");
  page.events.push("3");
  ASSERT_EQ((std::vector<std::string>{"[1]"}), page.seen);
  page.events.delivered();
  ASSERT_EQ((std::vector<std::string>{"[1]", "[2,3]"}), page.seen);
  page.events.delivered();
  page.events.push("4");
  EXPECT_EQ((std::vector<std::string>{"[1]", "[2,3]", "[4]"}), page.seen);
}

TEST(EventDelivery, ADeliveryTakesWhatItsBoundHoldsAndAlwaysOneEvent) {
  // With 14, "[aaaa,bb]" is 9 characters and the ten c's would make it 20, so they open the next
  // delivery, where "[cccccccccc,d]" is exactly 14. With 1 no event fits, yet each still goes out
  // alone instead of being stuck.
  struct Case {
    std::size_t bytes;
    std::vector<std::string> expected;
  };
  // Held behind "[0]": "aaaa", "bb", "cccccccccc", "d".
  const Case cases[] = {
      {1, {"[0]", "[aaaa]", "[bb]", "[cccccccccc]", "[d]"}},
      {9, {"[0]", "[aaaa,bb]", "[cccccccccc]", "[d]"}},
      {10, {"[0]", "[aaaa,bb]", "[cccccccccc]", "[d]"}},
      {14, {"[0]", "[aaaa,bb]", "[cccccccccc,d]"}},
      {100, {"[0]", "[aaaa,bb,cccccccccc,d]"}},
  };
  for (const auto& c : cases) {
    Page page(c.bytes, 1);
    for (const char* envelope : {"0", "aaaa", "bb", "cccccccccc", "d"}) page.events.push(envelope);
    // A bound of 1 needs four acknowledgements to bring out the held events and a fifth for the
    // last delivery. With larger bounds the surplus calls find nothing to send.
    for (int i = 0; i < 5; ++i) page.events.delivered();
    EXPECT_EQ(c.expected, page.seen) << c.bytes;
  }
}

TEST(EventDelivery, NoMoreThanTheBoundAreOnTheirWayAtOnce) {
  Page page(1, 2);
  for (const char* envelope : {"1", "2", "3", "4"}) page.events.push(envelope);
  ASSERT_EQ((std::vector<std::string>{"[1]", "[2]"}), page.seen);
  page.events.delivered();
  ASSERT_EQ((std::vector<std::string>{"[1]", "[2]", "[3]"}), page.seen);
  page.events.delivered();
  page.events.delivered();
  EXPECT_EQ((std::vector<std::string>{"[1]", "[2]", "[3]", "[4]"}), page.seen);
  // A late or doubled acknowledgement never lets more through than the bound.
  page.events.delivered();
  // The call above finishes "[4]" and this one has nothing left to finish. If it still lowered the
  // count, "7" would go out below along with "5" and "6".
  page.events.delivered();
  for (const char* envelope : {"5", "6", "7"}) page.events.push(envelope);
  EXPECT_EQ((std::vector<std::string>{"[1]", "[2]", "[3]", "[4]", "[5]", "[6]"}), page.seen);
}

TEST(EventDelivery, AnAnswerFollowsTheEventsEmittedBeforeItAndPrecedesTheLaterOnes) {
  Page page(64, 1);
  // Nothing is pending yet, so the answer runs inside the call.
  page.answer("alone");
  page.events.push("1");
  page.events.push("2");
  // "2" is held behind the delivery of "1"; so is the answer, and so is what follows it.
  page.answer("after 2");
  // "2" and "3" would fit into one delivery of 64 bytes, but the answer between them keeps them
  // apart.
  page.events.push("3");
  page.answer("after 3");
  ASSERT_EQ((std::vector<std::string>{"answer alone", "[1]"}), page.seen);
  page.events.delivered();
  ASSERT_EQ((std::vector<std::string>{"answer alone", "[1]", "[2]", "answer after 2"}), page.seen);
  page.events.delivered();
  ASSERT_EQ((std::vector<std::string>{"answer alone", "[1]", "[2]", "answer after 2", "[3]", "answer after 3"}),
            page.seen);
  // Handed over is enough: the answer goes behind the delivery still on its way.
  page.answer("while 3 is on its way");
  EXPECT_EQ("answer while 3 is on its way", page.seen.back());
}

TEST(EventDelivery, ADeliveryDroppedAtOnceLetsTheRestGoInOrder) {
  std::vector<std::string> seen;
  // The callback calls delivered() while the push that sent the envelope is still running. The
  // pointer can be filled in after construction because nothing is sent before the first push.
  EventDelivery* self = nullptr;
  EventDelivery events(
      [&](std::string envelopes) {
        seen.push_back(std::move(envelopes));
        self->delivered();
      },
      1, 1);
  self = &events;
  events.push("1");
  events.push("2");
  events.after_pending([&] {
    seen.push_back("answer");
    // Runs before "4" is pushed, so "[3]" comes first even though it is pushed from within an
    // answer.
    events.push("3");
  });
  events.push("4");
  EXPECT_EQ((std::vector<std::string>{"[1]", "[2]", "answer", "[3]", "[4]"}), seen);
}

}  // namespace
}  // namespace morvek::shell
