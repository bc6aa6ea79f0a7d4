// Test helpers for the desktop App: a recorder of the events it emits, and a scripted stand-in
// for the session daemon on a loopback port.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/ipc/ipc.h"
#include "internal/webwin/headless_host.h"

namespace hv::desktop::testing {

using namespace std::chrono_literals;

// Every event emitted through the host, in order.
class Recorder {
 public:
  Recorder()
      : host_([this](std::deque<webwin::Event> batch) {
          std::lock_guard lock(mu_);
          for (auto& e : batch) events_.push_back(std::move(e));
          cv_.notify_all();
        }) {}

  webwin::Host& Host() { return host_; }

  std::vector<webwin::Event> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Waits until an event named `name` has arrived; false after `limit`.
  bool WaitFor(const std::string& name, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& e : events_) {
        if (e.name == name) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<webwin::Event> events_;
  webwin::HeadlessHost host_;
};

// Writes all of `bytes`; false when the peer is gone.
inline bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

// Reads a whole frame; false at the end of the stream.
inline bool readFrame(int fd, ipc::Frame* f) {
  auto readExact = [fd](char* p, std::size_t n) {
    while (n > 0) {
      ssize_t r = recv(fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= r;
    }
    return true;
  };
  std::array<std::uint8_t, ipc::kFrameHeaderBytes> h;
  if (!readExact(reinterpret_cast<char*>(h.data()), h.size())) return false;
  auto hdr = ipc::DecodeFrameHeader(h);
  f->type = hdr.type;
  f->payload.assign(hdr.length, '\0');
  return readExact(f->payload.data(), hdr.length);
}

// A loopback listener that runs one script per connection, in the order they were pushed. Each
// script gets the connection and its request line; it owns the connection until it returns.
class FakeDaemon {
 public:
  using Script = std::function<void(int fd, const std::string& request)>;

  FakeDaemon() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    addr_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    accepter_ = std::thread([this] { accept(); });
  }
  ~FakeDaemon() {
    shutdown(fd_, SHUT_RDWR);
    accepter_.join();
    for (auto& t : conns_) t.join();
    close(fd_);
  }

  const std::string& Addr() const { return addr_; }
  void Push(Script s) {
    std::lock_guard lock(mu_);
    scripts_.push_back(std::move(s));
  }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  int Connections() const { return connections_; }

  // A script answering `reply`, then sending `frames` and closing.
  static Script Reply(std::string reply, std::string frames = "") {
    return [reply, frames](int fd, const std::string&) {
      writeAll(fd, reply + "\n");
      writeAll(fd, frames);
    };
  }

 private:
  void accept() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      ++connections_;
      Script s;
      {
        std::lock_guard lock(mu_);
        if (!scripts_.empty()) {
          s = std::move(scripts_.front());
          scripts_.pop_front();
        }
      }
      conns_.emplace_back([this, c, s = std::move(s)] {
        std::string line;
        char ch;
        while (recv(c, &ch, 1, 0) == 1 && ch != '\n') line += ch;
        {
          std::lock_guard lock(mu_);
          requests_.push_back(line);
        }
        if (s) s(c, line);
        close(c);
      });
    }
  }

  int fd_ = -1;
  std::string addr_;
  std::thread accepter_;
  std::vector<std::thread> conns_;
  std::mutex mu_;
  std::deque<Script> scripts_;
  std::vector<std::string> requests_;
  std::atomic<int> connections_{0};
};

}  // namespace hv::desktop::testing
