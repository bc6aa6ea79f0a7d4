// A loopback TCP relay that holds every chunk for a fixed delay in each direction: a path whose
// round trip is twice the delay, with room for everything in flight. Stands in for a long link
// where the kernel's netem is not available.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hv::files_bench {

class DelayLine {
 public:
  // Relays the first connection to its address to `target`.
  DelayLine(std::string target, std::chrono::milliseconds delay);
  ~DelayLine();
  DelayLine(const DelayLine&) = delete;
  DelayLine& operator=(const DelayLine&) = delete;

  const std::string& Address() const { return address_; }

 private:
  struct Direction {
    int from = -1, to = -1;
    std::mutex mu;
    std::condition_variable ready;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> chunks;
    bool ended = false;
  };
  void serve();
  void readSide(Direction& d);
  void writeSide(Direction& d);

  std::string target_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  int client_ = -1, server_ = -1;
  std::string address_;
  Direction up_, down_;
  std::thread acceptor_;
  std::vector<std::thread> pumps_;  // started by the acceptor
};

}  // namespace hv::files_bench
