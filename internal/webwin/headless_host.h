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
  // Answers file dialogs in place of a user; without one they answer "no window for file
  // dialogs".
  using Chooser = std::function<sys::TextResult<std::string>(const FileDialog&)>;

  explicit HeadlessHost(Sink sink);
  // Delivers what was emitted before, then stops.
  ~HeadlessHost() override;

  void Emit(std::string_view name, const boost::json::value& value) override;
  void Show() override { ++shows_; }
  void Quit() override { ++quits_; }
  bool OnWindowThread(std::function<void()>) override { return false; }
  std::future<sys::TextResult<std::string>> ChooseFile(FileDialog dialog) override;
  void SetChooser(Chooser c);

  int Shows() const { return shows_; }
  int Quits() const { return quits_; }

 private:
  void run();

  Sink sink_;
  std::mutex chooserMu_;
  Chooser chooser_;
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
