// Test fixture: a client and a host Conn over a socket pair, after a real handshake, with the raw
// ends reachable for looking at or forging the bytes on the wire.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <vector>

#include "internal/co/coro.h"
#include "internal/e2e/conn.h"
#include "internal/net/asio_stream.h"
#include "internal/net/buffered_stream.h"

namespace hv::e2e {

// Byte i of a test stream: period 251, so a lost, doubled or reordered record shows.
inline std::vector<std::uint8_t> Pattern(std::size_t n, int seed) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i + seed) % 251);
  return out;
}

// Reads exactly n bytes (fewer when the stream fails, with the error in *ec).
inline asio::awaitable<std::vector<std::uint8_t>> ReadN(net::ByteStream& s, std::size_t n,
                                                        std::size_t chunk = 1 << 20,
                                                        error_code* ec = nullptr) {
  std::vector<std::uint8_t> out(n);
  std::size_t got = 0;
  while (got < n) {
    auto r = co_await s.ReadSome(asio::buffer(out.data() + got, std::min(chunk, n - got)));
    if (!r) {
      if (ec) *ec = r.error();
      out.resize(got);
      break;
    }
    got += *r;
  }
  co_return out;
}

// Runs two tasks concurrently to completion.
inline void RunBoth(asio::io_context& io, asio::awaitable<void> a, asio::awaitable<void> b) {
  using namespace asio::experimental::awaitable_operators;
  co::RunBlocking(io,
                  [](asio::awaitable<void> a, asio::awaitable<void> b) -> asio::awaitable<void> {
                    co_await (std::move(a) && std::move(b));
                  }(std::move(a), std::move(b)));
}

struct Link {
  asio::io_context io;
  std::unique_ptr<net::ByteStream> clientRaw, hostRaw;
  std::unique_ptr<net::BufferedStream> hostIn;
  KeyPair hostKey = GenerateKeyPair().value();
  KeyPair clientKey = GenerateKeyPair().value();
  std::unique_ptr<Conn> client, host;
  Key clientStaticSeen{};

  Link() {
    std::tie(clientRaw, hostRaw) = net::SocketPair(io.get_executor());
    hostIn = std::make_unique<net::BufferedStream>(*hostRaw);
    RunBoth(io, accept(), dial());
  }

  asio::awaitable<void> accept() {
    auto magic = co_await PeekMagic(*hostIn);
    EXPECT_TRUE(magic && *magic);
    char skip[kMagic.size()];
    EXPECT_FALSE(co_await hostIn->ReadExact(asio::buffer(skip)));
    auto r = co_await ServerConn(*hostIn, hostKey, "host-1");
    if (!r) {
      ADD_FAILURE() << r.error().message;
      co_return;
    }
    host = std::move(r->conn);
    clientStaticSeen = r->clientStatic;
  }

  asio::awaitable<void> dial() {
    auto r = co_await ClientConn(*clientRaw, {hostKey.pub.begin(), hostKey.pub.end()}, clientKey,
                                 "host-1");
    if (!r) {
      ADD_FAILURE() << r.error().message;
      co_return;
    }
    client = std::move(*r);
  }

  void Write(net::ByteStream& s, const std::vector<std::uint8_t>& data) {
    EXPECT_FALSE(co::RunBlocking(io, s.WriteAll(asio::buffer(data))));
  }
};

}  // namespace hv::e2e
