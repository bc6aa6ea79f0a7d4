// A Host without a window: events go to a sink on a thread of the host's own, in order and in
// batches; window actions are counted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "internal/webwin/event_queue.h"
#include "internal/webwin/host.h"

namespace hv::webwin {

class HeadlessHost final : public Host {
 public:
  using Sink = std::function<void(std::deque<Event>)>;

  explicit HeadlessHost(Sink sink);
  // Delivers what was emitted before, then stops.
  ~HeadlessHost() override;

  void Emit(std::string_view name, const boost::json::value& value) override;
  void Show() override { ++shows_; }
  void Quit() override { ++quits_; }

  int Shows() const { return shows_; }
  int Quits() const { return quits_; }

 private:
  void run();

  Sink sink_;
  EventQueue queue_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool stopping_ = false;
  std::atomic<int> shows_{0};
  std::atomic<int> quits_{0};
  std::thread thread_;
};

}  // namespace hv::webwin
