// Threads for the page's calls: a call may block (a dial, a child program, a transfer), so each
// waiting call gets a thread of its own. Threads are made when none is idle and end after being
// idle for a while; calls beyond `maxThreads` wait their turn.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace hv::webwin {

class CallPool {
 public:
  explicit CallPool(std::size_t maxThreads = 256,
                    std::chrono::steady_clock::duration idleExit = std::chrono::seconds(20));
  // Idle threads end at once; a call still running keeps its thread until it returns (the
  // process may end before that).
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  void Post(std::function<void()> job);

  struct State;  // internal

 private:
  std::shared_ptr<State> st_;
};

}  // namespace hv::webwin
