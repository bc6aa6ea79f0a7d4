#include "internal/webwin/event_queue.h"

#include <boost/json/serialize.hpp>

namespace hv::webwin {

void EventQueue::Push(std::string_view name, const boost::json::value& value) {
  Event e{std::string(name), boost::json::serialize(value)};
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
    wake = !std::exchange(draining_, true);
  }
  if (wake) wake_();
}

std::deque<Event> EventQueue::Take(std::size_t maxBytes, bool* more) {
  std::deque<Event> out;
  std::lock_guard lock(mu_);
  std::size_t bytes = 0;
  while (!events_.empty() && (out.empty() || bytes < maxBytes)) {
    bytes += events_.front().name.size() + events_.front().value.size();
    out.push_back(std::move(events_.front()));
    events_.pop_front();
  }
  *more = !events_.empty();
  draining_ = *more;
  return out;
}

std::string EventQueue::BatchText(const std::deque<Event>& events) {
  std::size_t size = 2;
  for (const auto& e : events) size += e.name.size() + e.value.size() + 8;
  std::string out;
  out.reserve(size);
  out += '[';
  for (const auto& e : events) {
    if (out.size() > 1) out += ',';
    out += '[';
    out += boost::json::serialize(boost::json::string_view(e.name));
    out += ',';
    out += e.value;
    out += ']';
  }
  out += ']';
  return out;
}

}  // namespace hv::webwin
