#include "bench/files/delay_line.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/files/bench_client.h"

namespace hv::files_bench {

namespace {
constexpr std::size_t kChunk = 256 * 1024;
}  // namespace

DelayLine::DelayLine(std::string target, std::chrono::milliseconds delay)
    : target_(std::move(target)), delay_(delay) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(listener_, 1) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    return;
  }
  address_ = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
  acceptor_ = std::thread([this] { serve(); });
}

DelayLine::~DelayLine() {
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  for (int fd : {client_, server_}) {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  for (Direction* d : {&up_, &down_}) {
    std::lock_guard lock(d->mu);
    d->ended = true;
    d->ready.notify_all();
  }
  for (auto& t : pumps_) t.join();
  for (int fd : {listener_, client_, server_}) {
    if (fd >= 0) ::close(fd);
  }
}

void DelayLine::serve() {
  client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client_ < 0) return;
  server_ = DialLoopback(target_);
  if (server_ < 0) return;
  up_.from = down_.to = client_;
  up_.to = down_.from = server_;
  for (Direction* d : {&up_, &down_}) {
    pumps_.emplace_back([this, d] { readSide(*d); });
    pumps_.emplace_back([this, d] { writeSide(*d); });
  }
}

void DelayLine::readSide(Direction& d) {
  std::string buf(kChunk, '\0');
  for (;;) {
    const ssize_t n = ::recv(d.from, buf.data(), buf.size(), 0);
    std::lock_guard lock(d.mu);
    if (n <= 0) {
      d.ended = true;
      d.ready.notify_all();
      return;
    }
    d.chunks.emplace_back(std::chrono::steady_clock::now() + delay_,
                          buf.substr(0, static_cast<std::size_t>(n)));
    d.ready.notify_all();
  }
}

void DelayLine::writeSide(Direction& d) {
  for (;;) {
    std::unique_lock lock(d.mu);
    d.ready.wait(lock, [&] { return !d.chunks.empty() || d.ended; });
    if (d.chunks.empty()) {
      ::shutdown(d.to, SHUT_WR);
      return;
    }
    const auto due = d.chunks.front().first;
    if (std::chrono::steady_clock::now() < due) {
      d.ready.wait_until(lock, due);
      continue;
    }
    std::string chunk = std::move(d.chunks.front().second);
    d.chunks.pop_front();
    lock.unlock();
    if (!SendAll(d.to, chunk)) return;
  }
}

}  // namespace hv::files_bench
