// Scripted host agents for the remote-link tests: one behind the fake relay (TLS with a test
// authority), one on a shared UDP endpoint with a fake control service that answers offers with
// its candidates. Each runs a script per client on an io thread of its own.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/serialize.hpp>

#include "desktop/remote/link_machine.h"
#include "desktop/remote/session_dials.h"
#include "internal/co/coro.h"
#include "internal/e2e/conn.h"
#include "internal/e2e/record.h"
#include "internal/net/buffered_stream.h"
#include "internal/net/http_client.h"
#include "internal/net/query.h"
#include "internal/net/ws_conn.h"
#include "internal/p2p/shared_endpoint.h"
#include "tests/fakes/controld/fake_http.h"
#include "tests/fakes/controld/test_certs.h"
#include "tests/fakes/relay/fake_relay.h"

namespace hv::desktop::remote::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// An io_context served by a thread of its own until destroyed.
class IoThread {
 public:
  IoThread() : thread_([this] { io_.run(); }) {}
  ~IoThread() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  asio::any_io_executor ex() { return io_.get_executor(); }
  template <typename T>
  T run(asio::awaitable<T> task) {
    return co::BlockOn(ex(), std::move(task));
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
};

// What the host end of a client's stream does; the stream is read through `in`.
using StreamScript =
    std::function<asio::awaitable<void>(net::BufferedStream& in, net::ByteStream& out)>;

// The host's side of the end-to-end layer, then `script` on the decrypted stream; a stream
// without the magic goes to `script` as it is.
inline asio::awaitable<void> serveMaybeE2E(net::ByteStream& raw, e2e::KeyPair key,
                                           std::string hostID, StreamScript script,
                                           std::shared_ptr<std::atomic<bool>> sawMagic) {
  net::BufferedStream in(raw);
  auto magic = co_await e2e::PeekMagic(in);
  if (magic && *magic) {
    *sawMagic = true;
    char skip[e2e::kMagic.size()];
    (void)co_await in.ReadExact(asio::buffer(skip));
    auto conn = co_await e2e::ServerConn(in, key, hostID);
    if (!conn) co_return;
    net::BufferedStream plain(*conn->conn);
    co_await script(plain, *conn->conn);
    co_return;
  }
  co_await script(in, raw);
}

// Reads the attach line and answers `reply` (with a line feed), then `frames`; keeps the stream
// open until the client ends it. The line read is stored in `line`.
inline StreamScript answerAttach(std::string reply, std::string frames,
                                 std::shared_ptr<std::promise<std::string>> line) {
  return [reply, frames, line](net::BufferedStream& in,
                               net::ByteStream& out) -> asio::awaitable<void> {
    auto got = co_await in.ReadLine(1 << 20);
    line->set_value(got ? *got : "");
    std::string answer = reply + "\n" + frames;
    (void)co_await out.WriteAll(asio::buffer(answer));
    char sink[4096];
    for (;;) {
      auto n = co_await in.ReadSome(asio::buffer(sink));
      if (!n) break;
    }
  };
}

// A test authority and the trust of it.
struct TestTrust {
  fakes::ServerCert cert = fakes::MakeCASignedCert();
  std::shared_ptr<asio::ssl::context> tls = *net::TlsContextWithCA(cert.caPem);
};

// One authority for the whole process: a default TLS context, once made, keeps trusting the
// authority it was made with.
inline const TestTrust& processTrust() {
  static const TestTrust trust;
  return trust;
}

// A host agent behind the fake relay: its control socket announces each client, and `onClient`
// runs with the client's data socket and query.
class RelayHost {
 public:
  using Script =
      std::function<asio::awaitable<void>(std::shared_ptr<net::WsConn> data, std::string query)>;

  RelayHost(const TestTrust& trust, std::string hostID, Script onClient)
      : relay_(
            fakes::FakeRelay::Options{.certPem = trust.cert.certPem, .keyPem = trust.cert.keyPem}),
        tls_(trust.tls),
        hostID_(std::move(hostID)),
        onClient_(std::move(onClient)) {
    relay_.Accept(hostID_, "secret");
    asio::co_spawn(io_.ex(), control(), asio::detached);
    fakes::FakeRelay::WaitFor([&] { return relay_.HasControl(hostID_); }, 5000ms);
  }

  fakes::FakeRelay& relay() { return relay_; }
  std::string url() const { return relay_.URL(); }

 private:
  asio::awaitable<void> control() {
    net::WsDialOptions opts;
    opts.tls = tls_;
    auto c = co_await net::DialWs(
        relay_.URL() + "/agent?host=" + net::QueryEscape(hostID_) + "&secret=secret", opts);
    if (!c) co_return;
    std::shared_ptr<net::WsConn> ctl = std::move(*c);
    for (;;) {
      auto m = co_await ctl->Read();
      if (!m) co_return;
      auto open = boost::json::parse(m->data).as_object();
      asio::co_spawn(
          io_.ex(),
          pairing(std::string(open["pair"].as_string()), std::string(open["query"].as_string())),
          asio::detached);
    }
  }
  asio::awaitable<void> pairing(std::string pair, std::string query) {
    net::WsDialOptions opts;
    opts.tls = tls_;
    auto d = co_await net::DialWs(relay_.URL() + "/data?pair=" + net::QueryEscape(pair), opts);
    if (!d) co_return;
    std::shared_ptr<net::WsConn> data = std::move(*d);
    data->SetReadLimit(net::WsConn::kClientReadLimit);
    co_await onClient_(data, std::move(query));
  }

  fakes::FakeRelay relay_;
  std::shared_ptr<asio::ssl::context> tls_;
  std::string hostID_;
  Script onClient_;
  IoThread io_;  // last: its tasks use the members above
};

// A host agent on a shared UDP endpoint (loopback candidates), with a fake control service whose
// /signal/connect answers with them; each QUIC stream runs `onStream`.
class DirectHost {
 public:
  using Script = std::function<asio::awaitable<void>(net::ByteStream& stream)>;

  explicit DirectHost(Script onStream)
      : onStream_(std::move(onStream)), control_([this](const fakes::Request&) {
          return fakes::Reply::Json(
              200, R"({"answer":{"candidates":["127.0.0.1:)" + std::to_string(port_) + R"("]}})");
        }) {
    p2p::SharedEndpointOptions o;
    o.lanCandidates = [](int port) {
      return std::vector<std::string>{"127.0.0.1:" + std::to_string(port)};
    };
    ep_ = io_.run(
        [](asio::any_io_executor ex,
           p2p::SharedEndpointOptions o) -> asio::awaitable<std::unique_ptr<p2p::SharedEndpoint>> {
          co_return *p2p::SharedEndpoint::Open(ex, 0, std::move(o));
        }(io_.ex(), std::move(o)));
    port_ = ep_->Port();
    asio::co_spawn(io_.ex(), accept(), asio::detached);
  }
  ~DirectHost() {
    io_.run([](std::unique_ptr<p2p::SharedEndpoint>& ep) -> asio::awaitable<bool> {
      ep.reset();
      co_return true;
    }(ep_));
  }

  int port() const { return port_; }
  std::string controlURL() const { return control_.URL(); }
  fakes::FakeHttpServer& control() { return control_; }

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      auto conn = co_await ep_->Accept();
      if (!conn) co_return;
      asio::co_spawn(io_.ex(), serve(*conn), asio::detached);
    }
  }
  asio::awaitable<void> serve(std::shared_ptr<quic::Connection> conn) {
    for (;;) {
      auto s = co_await conn->AcceptStream();
      if (!s) co_return;
      std::shared_ptr<quic::Stream> stream = std::move(*s);
      asio::co_spawn(
          io_.ex(), [this, stream]() -> asio::awaitable<void> { co_await onStream_(*stream); },
          asio::detached);
    }
  }

  Script onStream_;
  int port_ = 0;
  fakes::FakeHttpServer control_;
  IoThread io_;
  std::unique_ptr<p2p::SharedEndpoint> ep_;
};

// A remote session that is never started: the dials of the tests read its fields.
inline std::shared_ptr<remoteSession> testSession(asio::any_io_executor ex, SessionParams p,
                                                  Timings t = {}) {
  SessionEnv env{.ex = std::move(ex), .timings = std::move(t)};
  env.emit = [](const std::string&, std::string) {};
  env.dropRemote = [](const std::string&, const std::shared_ptr<remoteSession>&) {};
  return remoteSession::Make(std::move(env), std::move(p));
}

}  // namespace hv::desktop::remote::testing
