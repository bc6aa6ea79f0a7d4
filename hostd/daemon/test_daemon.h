// Test helper: a scripted session daemon on 127.0.0.1 that answers one request line per
// connection and records every request. It runs on a thread of its own.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "internal/ipc/ipc.h"
#include "internal/net/asio_stream.h"

namespace hv::hostd::testing {

class FakeDaemon {
 public:
  // nullopt: read the request and never answer.
  using Script = std::function<std::optional<ipc::Response>(const ipc::Request&)>;

  explicit FakeDaemon(Script script) : script_(std::move(script)) {
    using boost::asio::ip::tcp;
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    address_ = "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    boost::asio::co_spawn(io_, acceptLoop(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FakeDaemon() {
    io_.stop();
    thread_.join();
  }

  const std::string& address() const { return address_; }

  std::vector<ipc::Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.op);
    return out;
  }
  // Stops listening (as a daemon does when it exits); the port is free afterwards. Called from
  // another thread it returns once the listener is closed.
  void StopListening() {
    auto closed = boost::asio::post(io_, boost::asio::use_future([this] { acceptor_.close(); }));
    if (!io_.get_executor().running_in_this_thread()) closed.wait();
  }
  // Connections accepted and not yet answered.
  int Serving() const { return serving_; }

 private:
  boost::asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] =
          co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return;
      ++serving_;
      boost::asio::co_spawn(io_, serve(std::make_unique<net::TcpStream>(std::move(socket))),
                            [this](std::exception_ptr) { --serving_; });
    }
  }
  boost::asio::awaitable<void> serve(std::unique_ptr<net::TcpStream> conn) {
    net::BufferedStream in(*conn);
    auto req = co_await ipc::ReadJSONLine<ipc::Request>(in);
    if (!req) co_return;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(*req);
    }
    std::optional<ipc::Response> reply = script_(*req);
    if (!reply) {
      char byte;
      (void)co_await conn->ReadSome(boost::asio::buffer(&byte, 1));  // until the client gives up
      co_return;
    }
    (void)co_await ipc::WriteJSONLine(*conn, *reply);
    conn->Close();
  }

  Script script_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::string address_;
  mutable std::mutex mu_;
  std::vector<ipc::Request> requests_;
  std::atomic<int> serving_{0};
  std::thread thread_;
};

}  // namespace hv::hostd::testing
