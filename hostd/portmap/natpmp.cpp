#include "hostd/portmap/natpmp.h"

#include <fcntl.h>
#include <natpmp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

#include <boost/asio/ip/udp.hpp>

#include "internal/co/coro.h"

namespace hv::portmap {

namespace {

constexpr std::uint8_t kOpPublicAddress = 0;
constexpr std::uint8_t kOpMapUDP = 1;
constexpr std::uint8_t kAnswerBit = 0x80;
constexpr std::size_t kPublicAddressSize = 12;
constexpr std::size_t kMappingSize = 16;
constexpr Duration kFirstRetry = 250ms;

std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(get16(b, at)) << 16 | get16(b, at + 2);
}

// libnatpmp's handle for one gateway. Only the task that made it uses it, one call at a time.
class NATPMPClient {
 public:
  static std::shared_ptr<NATPMPClient> open(asio::any_io_executor ex, asio::ip::address_v4 gw) {
    auto c = std::shared_ptr<NATPMPClient>(new NATPMPClient(std::move(ex)));
    if (initnatpmp(&c->n_, 1, htonl(gw.to_uint())) != 0) return nullptr;
    c->opened_ = true;
    ::fcntl(c->n_.s, F_SETFD, FD_CLOEXEC);
    int reader = ::fcntl(c->n_.s, F_DUPFD_CLOEXEC, 0);
    boost::system::error_code ec;
    if (reader < 0) return nullptr;
    c->reader_.assign(asio::ip::udp::v4(), reader, ec);
    if (ec) {
      ::close(reader);
      return nullptr;
    }
    return c;
  }
  ~NATPMPClient() {
    if (opened_) closenatpmp(&n_);
  }
  NATPMPClient(const NATPMPClient&) = delete;
  NATPMPClient& operator=(const NATPMPClient&) = delete;

  // Sends with `send` (one of libnatpmp's request functions), repeating it, until an answer for
  // `op` arrives or `limit` passes. A datagram that is not a NAT-PMP answer ends the call.
  template <typename Send>
  asio::awaitable<std::optional<NATPMPAnswer>> call(Send send, std::uint8_t op, Duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto retry = kFirstRetry;
    std::array<std::uint8_t, kMappingSize> buf;
    for (;;) {
      if (send(&n_) < 0) co_return std::nullopt;
      const auto resend = std::min(deadline, std::chrono::steady_clock::now() + retry);
      retry *= 2;
      for (;;) {
        auto left = resend - std::chrono::steady_clock::now();
        if (left <= Duration::zero()) break;
        auto got =
            co_await co::WithTimeout(reader_.async_receive(asio::buffer(buf), co::kAwait), left);
        if (!got) break;
        auto [ec, n] = *got;
        if (ec) co_return std::nullopt;
        auto answer = parseNATPMPAnswer(std::span(buf.data(), n));
        if (!answer) co_return std::nullopt;
        if (answer->op == (kAnswerBit | op)) co_return answer;
        // An answer to an earlier request that arrived late.
      }
      if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
    }
  }

 private:
  explicit NATPMPClient(asio::any_io_executor ex) : reader_(std::move(ex)) {}

  natpmp_t n_{};
  bool opened_ = false;
  asio::ip::udp::socket reader_;
};

// A UDP mapping request; true when the router granted it (for a mapping, on `publicPort` itself).
asio::awaitable<bool> requestMapping(std::shared_ptr<NATPMPClient> c, std::uint16_t port,
                                     std::uint16_t publicPort, std::uint32_t lifetime,
                                     Duration limit) {
  auto send = [=](natpmp_t* n) {
    return sendnewportmappingrequest(n, NATPMP_PROTOCOL_UDP, port, publicPort, lifetime);
  };
  auto answer = co_await c->call(send, kOpMapUDP, limit);
  if (!answer || answer->result != 0) co_return false;
  co_return lifetime == 0 || (answer->privatePort == port && answer->mappedPort == publicPort);
}

asio::awaitable<void> removeMapping(std::shared_ptr<NATPMPClient> c, std::uint16_t port,
                                    Duration limit) {
  co_await requestMapping(std::move(c), port, 0, 0, limit);
}

}  // namespace

std::optional<NATPMPAnswer> parseNATPMPAnswer(std::span<const std::uint8_t> d) {
  if (d.size() < 2 || d[0] != 0 || !(d[1] & kAnswerBit)) return std::nullopt;
  NATPMPAnswer a;
  a.op = d[1];
  const auto request = a.op & ~kAnswerBit;
  const auto size = request == kOpPublicAddress ? kPublicAddressSize : kMappingSize;
  if (request > 2 || d.size() < size) return std::nullopt;
  a.result = get16(d, 2);
  a.epoch = get32(d, 4);
  if (request == kOpPublicAddress) {
    a.publicAddress = asio::ip::address_v4(get32(d, 8));
  } else {
    a.privatePort = get16(d, 8);
    a.mappedPort = get16(d, 10);
    a.lifetime = get32(d, 12);
  }
  return a;
}

asio::awaitable<std::optional<PortMap>> tryNATPMP(std::string gateway, std::uint16_t port,
                                                  Duration limit) {
  boost::system::error_code ec;
  auto gw = asio::ip::make_address_v4(gateway, ec);
  if (ec) co_return std::nullopt;
  auto c = NATPMPClient::open(co_await asio::this_coro::executor, gw);
  if (!c) co_return std::nullopt;
  const auto lease = static_cast<std::uint32_t>(kLease.count());
  const bool mapped = co_await requestMapping(c, port, port, lease, limit);
  if (!mapped) co_return std::nullopt;
  auto pub = co_await c->call(sendpublicaddressrequest, kOpPublicAddress, limit);
  if (!pub || pub->result != 0) co_return std::nullopt;
  PortMap m{"NAT-PMP", pub->publicAddress.to_string()};
  m.renew = [=] { return requestMapping(c, port, port, lease, limit); };
  m.remove = [=] { return removeMapping(c, port, limit); };
  co_return m;
}

}  // namespace hv::portmap
