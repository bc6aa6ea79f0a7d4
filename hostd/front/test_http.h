// Test helper: a server running on a thread of its own, and plain requests to it.
#pragma once

#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "hostd/front/http_server.h"
#include "internal/co/coro.h"
#include "internal/net/http_client.h"

namespace hv::hostd::testing {

class ServerThread {
 public:
  explicit ServerThread(std::shared_ptr<HttpServer> server) : server_(std::move(server)) {
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    boost::asio::co_spawn(
        io_,
        [this]() -> boost::asio::awaitable<void> {
          serveResult_ = co_await server_->Serve(acceptor_);
        },
        boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ServerThread() {
    Shutdown(std::chrono::milliseconds(100));
    work_.reset();
    io_.stop();
    thread_.join();
  }
  void Shutdown(std::chrono::steady_clock::duration limit) {
    boost::asio::co_spawn(io_, server_->Shutdown(limit), boost::asio::use_future).get();
  }
  std::string URL(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }
  unsigned short port() const { return port_; }
  boost::system::error_code serveResult() const { return serveResult_; }

 private:
  std::shared_ptr<HttpServer> server_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_.get_executor()};
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  boost::system::error_code serveResult_ = boost::asio::error::in_progress;
  std::thread thread_;
};

// One request; status 0 and the error text as body when it failed.
inline net::HttpResponse Fetch(const std::string& url,
                               std::vector<std::pair<std::string, std::string>> headers = {},
                               boost::beast::http::verb method = boost::beast::http::verb::get) {
  boost::asio::io_context io;
  net::HttpClient client(std::chrono::seconds(5));
  net::HttpRequest req{method, url, std::move(headers), ""};
  auto r = co::RunBlocking(io, client.Do(std::move(req), 1 << 20));
  if (!r) return {.status = 0, .body = r.error().text};
  return *r;
}

}  // namespace hv::hostd::testing
