// The real host side of remote sessions in this process, for tests and benchmarks: the host's
// end-to-end identity (host id "h1"), its relay agent on the fake relay (TLS with a test
// authority), its direct server on loopback with a fake reflexive server, and a fake control
// service whose /signal/connect hands the client's offer to the direct server. Sessions go to
// the session daemon at `daemonAddr` with connect token `token`.
//
// The relay agent trusts the authority through SSL_CERT_FILE, which this sets for the process:
// pass processTrust(), and make the first HostSide before anything else in the process makes a
// default TLS context.
// XDG_CONFIG_HOME must name a private folder (the host key is kept there).
#pragma once

#include <future>
#include <memory>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/thread_pool.hpp>

#include "desktop/remote/test_hosts.h"
#include "hostd/bridge/client_stream.h"
#include "hostd/direct/direct_server.h"
#include "hostd/relay/relay_agent.h"
#include "internal/e2e/host_key.h"
#include "internal/jsonw/jsonw.h"
#include "internal/sys/file.h"
#include "internal/sys/test_env.h"
#include "tests/fakes/stun/stun_server.h"

namespace hv::desktop::remote::testing {

class HostSide {
 public:
  // `serveFiles`, when given, serves the file channels of "files" clients.
  HostSide(std::string daemonAddr, std::string token, const TestTrust& trust,
           const std::string& scratch, hostd::FileChannelServer serveFiles = {})
      : relay_({.certPem = trust.cert.certPem, .keyPem = trust.cert.keyPem}),
        control_([this](const fakes::Request& req) { return offer(req); }) {
    e2e::setE2EIdentity("h1");
    pubKey_ = e2e::hostPubKeyB64();
    hostd::BridgeEnv env;
    env.session = {.token = std::move(token),
                   .sessiondAddr = std::move(daemonAddr),
                   .pool = pool_.get_executor()};
    env.attach.pool = pool_.get_executor();
    env.serveFiles = std::move(serveFiles);
    env_ = std::make_shared<const hostd::BridgeEnv>(env);

    (void)sys::WriteFileAtomic(scratch + "/relay-ca.pem", trust.cert.caPem, 0600);
    setenv("SSL_CERT_FILE", (scratch + "/relay-ca.pem").c_str(), 1);
    relay_.Accept("h1", "agent-secret");
    hostd::RelayAgentOptions options;
    options.track = [](std::string_view, boost::json::object) {};
    asio::co_spawn(io_.ex(), hostd::runAgent({relay_.URL(), "h1", "agent-secret"}, env_, options),
                   asio::bind_cancellation_slot(stopAgent_.slot(), [this](std::exception_ptr) {
                     agentStopped_.set_value();
                   }));
    fakes::FakeRelay::WaitFor([&] { return relay_.HasControl("h1"); }, 10000ms);

    stun_ = io_.run(
        [](asio::any_io_executor ex) -> asio::awaitable<std::unique_ptr<fakes::StunServer>> {
          co_return *fakes::StunServer::Start(ex, {asio::ip::make_address("127.0.0.1"), 0},
                                              fakes::StunMode::normal);
        }(io_.ex()));
    hostd::DirectServerConfig config;
    config.bridge = [env = env_](net::ByteStream& s, std::string label, std::string peer,
                                 std::function<void()> authorized) -> asio::awaitable<void> {
      co_await hostd::bridgeClientStream(s, *env, std::move(label), std::move(peer),
                                         std::move(authorized));
    };
    config.reflexive = {"127.0.0.1:" + std::to_string(stun_->Endpoint().port()), ""};
    config.portFile = scratch + "/direct-port.txt";
    config.pool = pool_.get_executor();
    config.endpoint.lanCandidates = [](int port) {
      return std::vector<std::string>{"127.0.0.1:" + std::to_string(port)};
    };
    // A port of the system's choosing, not the fixed default.
    (void)sys::WriteFileAtomic(config.portFile, std::to_string(sys::testing::UnusedLoopbackPort()),
                               0600);
    server_ = io_.run(servers_.getP2PServer(io_.ex(), config));
  }
  ~HostSide() {
    asio::post(io_.ex(), [this] { stopAgent_.emit(asio::cancellation_type::terminal); });
    agentStopped_.get_future().wait();
    io_.run(server_->Shutdown());
    io_.run([](std::unique_ptr<fakes::StunServer>& s) -> asio::awaitable<bool> {
      s.reset();
      co_return true;
    }(stun_));
  }

  bool Ready() const { return relay_.HasControl("h1") && server_->Port() > 0; }
  std::string relayURL() const { return relay_.URL(); }
  std::string controlURL() const { return control_.URL(); }
  int controlPort() const { return control_.Port(); }
  int directPort() const { return server_->Port(); }
  // Offers are answered with `candidates` from now on, without the direct server's punch (a
  // path through a proxy); empty: the direct server answers again.
  void answerWith(std::vector<std::string> candidates) {
    std::lock_guard lock(mu_);
    answer_ = std::move(candidates);
  }
  const std::string& pubKey() const { return pubKey_; }
  fakes::FakeRelay& relay() { return relay_; }
  // The control service, for routes beside the offers (a host list).
  fakes::FakeHttpServer& control() { return control_; }

 private:
  // The control service's side of an offer: the host's candidates from its direct server.
  fakes::Reply offer(const fakes::Request& req) {
    std::vector<std::string> fixed;
    {
      std::lock_guard lock(mu_);
      fixed = answer_;
    }
    if (!fixed.empty()) return answer(fixed);
    std::vector<std::string> cands;
    auto body = req.JSON();
    const auto* offer = body.is_object() ? body.as_object().if_contains("offer") : nullptr;
    const auto* list =
        offer && offer->is_object() ? offer->as_object().if_contains("candidates") : nullptr;
    if (list && list->is_array()) {
      for (const auto& c : list->as_array()) {
        if (c.is_string()) cands.emplace_back(c.as_string());
      }
    }
    return answer(io_.run(server_->serveOffer(cands)));
  }
  static fakes::Reply answer(const std::vector<std::string>& candidates) {
    std::string out;
    jsonw::Writer w(out);
    w.BeginObject().Key("answer").BeginObject().Field("candidates", candidates);
    w.EndObject().EndObject();
    return fakes::Reply::Json(200, out);
  }

  std::string pubKey_;
  fakes::FakeRelay relay_;
  IoThread io_;
  asio::thread_pool pool_{2};  // after io_: goes first, so no blocking call outlives io_
  std::shared_ptr<const hostd::BridgeEnv> env_;
  asio::cancellation_signal stopAgent_;
  std::promise<void> agentStopped_;
  std::unique_ptr<fakes::StunServer> stun_;
  hostd::DirectServers servers_;
  std::shared_ptr<hostd::DirectServer> server_;
  std::mutex mu_;
  std::vector<std::string> answer_;
  fakes::FakeHttpServer control_;  // last: it calls into the direct server until destroyed
};

}  // namespace hv::desktop::remote::testing
