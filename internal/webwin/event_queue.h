// Events on their way to a page: pushed from any thread without waiting, taken in order in
// batches by the one thread that delivers them.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace hv::webwin {

struct Event {
  std::string name;
  std::string value;  // JSON text
};

class EventQueue {
 public:
  // `wake` is called by Push, on the pushing thread and outside the queue's lock, when the queue
  // needs a drain: the owner then calls Take until it reports that nothing is left.
  explicit EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  // Never blocks beyond a short lock; order is kept across all threads.
  void Push(std::string_view name, const boost::json::value& value);

  // Takes the oldest events, about `maxBytes` of them (at least one). `more` tells whether events
  // are left; when it is false, the next Push wakes the owner again.
  std::deque<Event> Take(std::size_t maxBytes, bool* more);

  // The JavaScript array text [["name",value],...] of `events`.
  static std::string BatchText(const std::deque<Event>& events);

 private:
  std::function<void()> wake_;
  std::mutex mu_;
  std::deque<Event> events_;
  bool draining_ = false;  // a wake is outstanding or a drain is under way
};

}  // namespace hv::webwin
