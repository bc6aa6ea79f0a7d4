#include "bench/files/bench_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <boost/json/parse.hpp>

#include "internal/files/wire.h"
#include "internal/ipc/ipc.h"
#include "internal/net/asio_stream.h"

namespace hv::files_bench {

namespace {

using Clock = std::chrono::steady_clock;
namespace json = boost::json;
constexpr std::size_t kReceiveBuffer = 4 << 20;

std::string readJson(std::uint32_t id, std::string_view root, std::string_view rel,
                     std::int64_t offset, std::int64_t len) {
  json::object o{{"op", "read"}, {"id", id}, {"root", root}, {"rel", rel}, {"window", 32}};
  if (offset) o["offset"] = offset;
  if (len) o["len"] = len;
  return json::serialize(o);
}

}  // namespace

void StreamSum::word(std::uint64_t w) {
  h_ = (h_ ^ w) * 0x100000001B3ull;
  h_ ^= h_ >> 29;
}

void StreamSum::Add(std::string_view b) {
  bytes_ += b.size();
  while (tailLen_ > 0 && !b.empty()) {
    tail_[tailLen_++] = static_cast<unsigned char>(b.front());
    b.remove_prefix(1);
    if (tailLen_ == 8) {
      std::uint64_t w;
      std::memcpy(&w, tail_, 8);
      word(w);
      tailLen_ = 0;
    }
  }
  while (b.size() >= 8) {
    std::uint64_t w;
    std::memcpy(&w, b.data(), 8);
    word(w);
    b.remove_prefix(8);
  }
  std::memcpy(tail_, b.data(), b.size());
  tailLen_ = b.size();
}

std::uint64_t StreamSum::Value() const {
  std::uint64_t w = 0;
  std::memcpy(&w, tail_, tailLen_);
  return (h_ ^ w ^ bytes_) * 0x9E3779B97F4A7C15ull;
}

StreamSum SumOf(std::string_view bytes) {
  StreamSum s;
  s.Add(bytes);
  return s;
}

int DialLoopback(const std::string& address) {
  std::string host, port;
  if (!net::SplitHostPort(address, &host, &port)) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool DrainRaw(int fd, StreamSum& sum) {
  std::vector<char> buf(kReceiveBuffer);
  for (;;) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n == 0) return true;
    if (n < 0) return false;
    sum.Add(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Channel::Channel(int fd) : fd_(fd), buf_(kReceiveBuffer) {}

Channel::~Channel() {
  if (fd_ >= 0) ::close(fd_);
}

bool Channel::fill(std::size_t need) {
  while (end_ - begin_ < need) {
    // Move what is unread to the front only when the rest would not fit behind it.
    if (buf_.size() - begin_ < need) {
      std::copy(buf_.begin() + begin_, buf_.begin() + end_, buf_.begin());
      end_ -= std::exchange(begin_, 0);
    }
    const ssize_t got = ::recv(fd_, buf_.data() + end_, buf_.size() - end_, 0);
    if (got <= 0) return false;
    end_ += static_cast<std::size_t>(got);
  }
  return true;
}

Channel::Frame Channel::Next() {
  if (!fill(ipc::kFrameHeaderBytes)) return {};
  std::array<std::uint8_t, ipc::kFrameHeaderBytes> raw;
  std::memcpy(raw.data(), buf_.data() + begin_, raw.size());
  const auto h = ipc::DecodeFrameHeader(raw);
  if (!fill(raw.size() + h.length)) return {};
  Frame f{h.type, std::string_view(buf_.data() + begin_ + raw.size(), h.length)};
  begin_ += raw.size() + h.length;
  return f;
}

bool Channel::Request(std::string_view payload) {
  const auto h = ipc::EncodeFrameHeader(files::FrameRequest, payload.size());
  iovec iov[2] = {{const_cast<std::uint8_t*>(h.data()), h.size()},
                  {const_cast<char*>(payload.data()), payload.size()}};
  return ::writev(fd_, iov, 2) == static_cast<ssize_t>(h.size() + payload.size());
}

bool Channel::Data(std::uint32_t id, std::string_view content) {
  const auto h = ipc::EncodeFrameHeader(files::FrameData, files::kOpIdBytes + content.size());
  const auto opId = files::encodeOpId(id);
  std::string head(reinterpret_cast<const char*>(h.data()), h.size());
  head.append(reinterpret_cast<const char*>(opId.data()), opId.size());
  iovec iov[2] = {{head.data(), head.size()}, {const_cast<char*>(content.data()), content.size()}};
  std::size_t left = head.size() + content.size();
  // A blocking socket may still take a large frame in parts.
  for (int i = 0; left > 0;) {
    const ssize_t n = ::writev(fd_, iov + i, 2 - i);
    if (n <= 0) return false;
    left -= static_cast<std::size_t>(n);
    for (std::size_t done = static_cast<std::size_t>(n); done > 0 && i < 2;) {
      const std::size_t take = std::min(done, iov[i].iov_len);
      iov[i].iov_base = static_cast<char*>(iov[i].iov_base) + take;
      iov[i].iov_len -= take;
      done -= take;
      if (iov[i].iov_len == 0) ++i;
    }
  }
  return true;
}

Channel::Result Channel::untilEnd(const std::function<std::string(const Frame&)>& onFrame) {
  Result r;
  for (;;) {
    const Frame f = Next();
    if (f.type == 0) {
      r.error = "channel closed";
      return r;
    }
    if (f.type == files::FrameEnd) {
      const json::value end = json::parse(f.payload);
      r.ok = end.at("ok").as_bool();
      if (!r.ok) r.error = end.at("error").as_string();
      return r;
    }
    if (std::string failed = onFrame(f); !failed.empty()) {
      r.error = std::move(failed);
      return r;
    }
  }
}

Channel::Result Channel::Read(std::uint32_t id, std::string_view root, std::string_view rel,
                              StreamSum& sum, std::int64_t offset, std::int64_t len) {
  const auto start = Clock::now();
  if (!Request(readJson(id, root, rel, offset, len))) return {.error = "send failed"};
  int frames = 0;
  std::int64_t size = 0;
  double firstByte = 0;
  Result r = untilEnd([&](const Frame& f) {
    if (f.type == files::FrameMeta) {
      size = json::parse(f.payload).at("size").to_number<std::int64_t>();
    } else if (f.type == files::FrameData) {
      if (frames == 0) firstByte = std::chrono::duration<double>(Clock::now() - start).count();
      sum.Add(f.payload.substr(files::kOpIdBytes));
      if (++frames % 16 == 0) {
        Request(R"({"op":"credit","id":)" + std::to_string(id) + R"(,"n":16})");
      }
    }
    return std::string();
  });
  r.size = size;
  r.firstByteSeconds = firstByte;
  return r;
}

Channel::Result Channel::Upload(std::uint32_t id, std::string_view root, std::string_view rel,
                                std::string_view name, std::string_view data) {
  json::object o{{"op", "write"},    {"id", id},     {"root", root},
                 {"rel", rel},       {"name", name}, {"size", data.size()},
                 {"overwrite", true}};
  if (!Request(json::serialize(o))) return {.error = "send failed"};
  std::int64_t credit = 0;
  std::size_t sent = 0;
  Result r = untilEnd([&](const Frame& f) {
    if (f.type != files::FrameCredit) return std::string();
    credit += json::parse(f.payload).at("n").to_number<std::int64_t>();
    for (; credit > 0 && sent < data.size(); --credit) {
      const std::size_t n = std::min(files::kMaxChunk, data.size() - sent);
      if (!Data(id, data.substr(sent, n))) return std::string("send failed");
      sent += n;
    }
    return std::string();
  });
  r.size = static_cast<std::int64_t>(sent);
  return r;
}

}  // namespace hv::files_bench
