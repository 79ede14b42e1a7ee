#include "shell/gtk/gtk.event_delivery.h"

#include <utility>

namespace morvek::shell {

EventDelivery::EventDelivery(Send send, std::size_t max_delivery_bytes, std::size_t max_in_flight)
    : send_(std::move(send)), max_delivery_bytes_(max_delivery_bytes), max_in_flight_(max_in_flight) {}

void EventDelivery::push(std::string envelope) {
  queue_.push_back(Item{std::move(envelope), {}});
  pump();
}

void EventDelivery::after_pending(std::function<void()> step) {
  queue_.push_back(Item{{}, std::move(step)});
  pump();
}

void EventDelivery::delivered() {
  if (in_flight_ > 0) --in_flight_;
  pump();
}

void EventDelivery::pump() {
  // A delivery that finishes at once, or a step that pushes, comes back here: the loop below
  // takes over what they queued.
  if (pumping_) return;
  pumping_ = true;
  while (!queue_.empty()) {
    if (queue_.front().step) {
      auto step = std::move(queue_.front().step);
      queue_.pop_front();
      step();
      continue;
    }
    if (in_flight_ >= max_in_flight_) break;
    // At least one event, however long; then as many as the bound takes.
    std::string envelopes = "[";
    while (!queue_.empty() && !queue_.front().step) {
      std::string& next = queue_.front().envelope;
      if (envelopes.size() > 1 && envelopes.size() + next.size() + 1 > max_delivery_bytes_) break;
      if (envelopes.size() > 1) envelopes += ',';
      envelopes += next;
      queue_.pop_front();
    }
    envelopes += ']';
    ++in_flight_;
    send_(std::move(envelopes));
  }
  pumping_ = false;
}

}  // namespace morvek::shell
