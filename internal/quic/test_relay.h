// For tests: a UDP relay between one client and a server that drops a share of the datagrams
// both ways and can move to a new source port toward the server, as a rebinding NAT does.
#pragma once

#include <array>
#include <memory>
#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace hv::quic::test {

class Relay {
 public:
  using udp = boost::asio::ip::udp;

  Relay(boost::asio::io_context& io, udp::endpoint server, double dropRate)
      : st_(std::make_shared<State>(io, server, dropRate)) {
    boost::asio::co_spawn(io, frontLoop(st_), boost::asio::detached);
    Rebind();
    st_->rebinds = 0;
  }
  ~Relay() {
    boost::system::error_code ignored;
    st_->front.close(ignored);
    if (st_->back) st_->back->close(ignored);
  }

  udp::endpoint Endpoint() const { return st_->front.local_endpoint(); }
  void Rebind() {
    boost::system::error_code ignored;
    if (st_->back) st_->back->close(ignored);
    st_->back = std::make_shared<udp::socket>(
        st_->io, udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    ++st_->rebinds;
    boost::asio::co_spawn(st_->io, backLoop(st_, st_->back), boost::asio::detached);
  }
  int Dropped() const { return st_->dropped; }
  int Rebinds() const { return st_->rebinds; }

 private:
  struct State {
    State(boost::asio::io_context& io, udp::endpoint server, double dropRate)
        : io(io),
          front(io, udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
          server(server),
          dropRate(dropRate) {}
    bool drop() {
      if (std::uniform_real_distribution<double>(0, 1)(rng) >= dropRate) return false;
      ++dropped;
      return true;
    }
    boost::asio::io_context& io;
    udp::socket front;
    std::shared_ptr<udp::socket> back;
    udp::endpoint server, client;
    double dropRate;
    std::mt19937 rng{7};
    int dropped = 0, rebinds = 0;
  };

  static boost::asio::awaitable<void> frontLoop(std::shared_ptr<State> st) {
    std::array<char, 65536> buf;
    for (;;) {
      udp::endpoint from;
      auto [ec, n] = co_await st->front.async_receive_from(
          boost::asio::buffer(buf), from, boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return;
      st->client = from;
      if (st->drop() || !st->back) continue;
      boost::system::error_code ignored;
      st->back->send_to(boost::asio::buffer(buf.data(), n), st->server, 0, ignored);
    }
  }

  static boost::asio::awaitable<void> backLoop(std::shared_ptr<State> st,
                                               std::shared_ptr<udp::socket> back) {
    std::array<char, 65536> buf;
    for (;;) {
      udp::endpoint from;
      auto [ec, n] = co_await back->async_receive_from(
          boost::asio::buffer(buf), from, boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return;
      if (st->drop()) continue;
      boost::system::error_code ignored;
      st->front.send_to(boost::asio::buffer(buf.data(), n), st->client, 0, ignored);
    }
  }

  std::shared_ptr<State> st_;
};

}  // namespace hv::quic::test
