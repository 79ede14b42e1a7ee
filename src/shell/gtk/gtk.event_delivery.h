#pragma once
// Events on their way to the page, handed over in order, many in one delivery, a few deliveries
// at a time. A script printing as fast as it can emits far more events than the page handles;
// one evaluation each queued them all in the web process ahead of the user's input, which then
// waited for the whole backlog, and the page had no turn for its timers or frames meanwhile.
// Holding them here until the page has handled the deliveries before keeps the web process's
// queue short, and what piled up meanwhile goes over together.
#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace morvek::shell {

class EventDelivery {
 public:
  // Hands one delivery to the page: the JSON array text of the envelopes, in order. The owner
  // calls `delivered` once the page has handled it, or it has been dropped; at most
  // `max_in_flight` are handed over and not yet delivered.
  using Send = std::function<void(std::string envelopes)>;

  EventDelivery(Send send, std::size_t max_delivery_bytes, std::size_t max_in_flight);

  // One event's envelope, as JSON text.
  void push(std::string envelope);
  // Runs `step` once every event pushed before it has been handed over (not yet handled): an
  // answer sent then reaches the page after those events, as each event's own evaluation did.
  void after_pending(std::function<void()> step);
  void delivered();

 private:
  struct Item {
    std::string envelope;
    std::function<void()> step;
  };
  void pump();

  Send send_;
  std::size_t max_delivery_bytes_;
  std::size_t max_in_flight_;
  std::deque<Item> queue_;
  std::size_t in_flight_ = 0;
  bool pumping_ = false;
};

}  // namespace morvek::shell
