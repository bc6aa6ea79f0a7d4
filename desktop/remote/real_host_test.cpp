// Remote sessions of the App against the real host side with the real hvsession: relay-only
// hvhostd through the fake relay (TLS with a test authority) in plaintext; the host's relay agent
// and its direct server in this process once it has its end-to-end identity.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "desktop/app.h"
#include "desktop/remote/test_host_side.h"
#include "desktop/test_support.h"
#include "internal/authkey/authkey.h"
#include "internal/sys/base64.h"
#include "internal/sys/file.h"
#include "internal/sys/spawn.h"
#include "internal/sys/test_env.h"
#include "tests/sessiond/harness.h"

namespace hv::desktop::remote {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using desktop::testing::Recorder;
using sessiond::testing::Daemon;
using sessiond::testing::kToken;
using sys::testing::ScopedEnv;
using sys::testing::TempDir;
using namespace testing;

// The decoded terminal output of one session so far.
std::string outputOf(Recorder& rec, const std::string& sid) {
  std::string out;
  for (const auto& e : rec.Events()) {
    if (e.name == "term:out:" + sid) out += *sys::DecodeBase64(json::parse(e.value).as_string());
  }
  return out;
}

std::string valueOf(Recorder& rec, const std::string& name) {
  std::string v;
  for (const auto& e : rec.Events()) {
    if (e.name == name) v = json::parse(e.value).as_string();
  }
  return v;
}

// The same folders for this process (the host key, pins, saved configurations) and its children.
class RealHost : public ::testing::Test {
 protected:
  RealHost()
      : home_("HOME", dir_ / "home"),
        config_("XDG_CONFIG_HOME", dir_ / "cfg"),
        runtime_("XDG_RUNTIME_DIR", dir_ / "run") {
    for (auto d : {"home", "cfg", "run", "bin"}) fs::create_directory(dir_ / d);
    fs::permissions(dir_ / "run", fs::perms::owner_all);
  }
  ~RealHost() override {
    app_.reset();
    for (int pid : children_) {
      kill(pid, SIGKILL);
      int status;
      waitpid(pid, &status, 0);
    }
  }

  App& app(Settings s = {}) {
    s.pinsPath = dir_ / "pins.json";
    s.reflexive = {"", ""};
    s.tls = trust_.tls;
    s.remoteTimings.roundGap = 50ms;
    s.remoteTimings.quicHandshake = 2s;
    app_ = std::make_unique<App>(s);
    app_->SetHost(rec_.Host());
    return *app_;
  }
  TextResult<std::string> open(const std::string& ctlBase, const std::string& pubKey,
                               const std::string& sid = "") {
    return app_->OpenRemoteSession(
        "key-" + sid, ctlBase, "acct",
        json::object{{"hostId", "h1"}, {"token", std::string(kToken)}, {"pubKey", pubKey}}, "sh",
        80, 24, "", sid, "", "");
  }
  // Types a command and waits for its answer; the command's text differs from the answer.
  void expectEcho(const std::string& sid) {
    ASSERT_TRUE(app_->SendRemoteInput(sid, sys::EncodeBase64("echo hi$((6*7))\r")));
    EXPECT_TRUE(sessiond::testing::Eventually(
        [&] { return outputOf(rec_, sid).find("hi42") != std::string::npos; }, 10s))
        << outputOf(rec_, sid);
  }

  TempDir dir_;
  ScopedEnv home_, config_, runtime_;
  const TestTrust& trust_ = processTrust();
  Daemon daemon_;
  Recorder rec_;
  std::vector<int> children_;
  std::unique_ptr<App> app_;
};

// hvhostd in relay-only mode, its relay agent trusting the test authority through SSL_CERT_FILE;
// the direct path is unreachable (no control service), so the session runs on the relay, in
// plaintext (no host key). Closing and resuming replays the session's output.
TEST_F(RealHost, RelayOnlyHvhostdPlaintext) {
  fakes::FakeRelay relay({.certPem = trust_.cert.certPem, .keyPem = trust_.cert.keyPem});
  relay.Accept("h1", "agent-secret");
  ASSERT_FALSE(sys::WriteFileAtomic(dir_ / "ca.pem", trust_.cert.caPem, 0600));
  fs::copy_file(HV_BIN_DIR "/hvhostd", dir_ / "bin/hvhostd");
  sys::SpawnOptions o;
  o.env = std::vector<std::string>{"PATH=/usr/bin:/bin",
                                   "HOME=" + dir_ / "home",
                                   "XDG_CONFIG_HOME=" + dir_ / "cfg",
                                   "XDG_RUNTIME_DIR=" + dir_ / "run",
                                   "HARVELIN_TOKEN=" + std::string(kToken),
                                   "HARVELIN_AGENT_SECRET=agent-secret",
                                   "SSL_CERT_FILE=" + dir_ / "ca.pem"};
  auto pid = sys::Spawn(dir_ / "bin/hvhostd",
                        {"-controld", "", "-relay", relay.URL(), "-host-id", "h1", "-sessiond",
                         daemon_.Addr(), "-spawn-sessiond=false", "-addr", "127.0.0.1:0"},
                        o);
  ASSERT_TRUE(pid);
  children_.push_back(*pid);
  ASSERT_TRUE(fakes::FakeRelay::WaitFor([&] { return relay.HasControl("h1"); }, 10000ms))
      << *sys::ReadFile(dir_ / "bin/host.log");

  app().SetRegion(relay.URL(), "");
  auto sid = open("http://127.0.0.1:1", "");
  ASSERT_TRUE(sid) << sid.error().text;
  EXPECT_FALSE(app_->RemoteIsDirect(*sid));
  EXPECT_FALSE(app_->RemoteIsE2E(*sid));
  expectEcho(*sid);
  EXPECT_EQ(valueOf(rec_, "term:link:" + *sid), "relay");
  app_->CloseRemoteSession(*sid);

  auto again = open("http://127.0.0.1:1", "", *sid);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(*again, *sid);
  bool resumed = false;
  for (const auto& u : relay.Upgrades()) {
    resumed |= u.rawQuery == "cols=80&events=1&rows=24&session=" + net::QueryEscape(*sid) +
                                 "&shell=sh&token=" + net::QueryEscape(std::string(kToken));
  }
  EXPECT_TRUE(resumed);
  EXPECT_TRUE(sessiond::testing::Eventually(
      [&] {
        auto out = outputOf(rec_, *sid);
        return out.find("hi42") != out.rfind("hi42");  // the replay holds it again
      },
      10s));
}

// The host side in this process: its relay agent and its direct server, with its identity.
class InProcessHost : public RealHost {
 protected:
  HostSide host_{daemon_.Addr(), std::string(kToken), trust_, dir_.path()};
};

// The host's relay agent: with the host key the link runs end to end, "term:e2e:" says so.
TEST_F(InProcessHost, RelayEndToEnd) {
  ASSERT_TRUE(host_.Ready());
  app().SetRegion(host_.relayURL(), "");
  auto sid = open("http://127.0.0.1:1", host_.pubKey());
  ASSERT_TRUE(sid) << sid.error().text;
  EXPECT_TRUE(app_->RemoteIsE2E(*sid));
  EXPECT_FALSE(app_->RemoteIsDirect(*sid));
  expectEcho(*sid);
  EXPECT_EQ(valueOf(rec_, "term:e2e:" + *sid), "1");
  for (const auto& u : host_.relay().Upgrades()) {
    if (u.path.starts_with("/h/")) {
      EXPECT_EQ(u.rawQuery, "e2e=1");
    }
  }
}

// The host's direct server on loopback, its offers answered through the fake control service:
// plaintext while the host has no pin, end to end with its key, and end to end from then on
// even when the host list gives no key.
TEST_F(InProcessHost, DirectServer) {
  ASSERT_TRUE(host_.Ready());
  app();
  struct Case {
    std::string name, key;
    bool e2e;
  };
  for (const Case& c : {Case{"plaintext", "", false}, Case{"end to end", host_.pubKey(), true},
                        Case{"pinned", "", true}}) {
    SCOPED_TRACE(c.name);
    auto sid = open(host_.controlURL(), c.key);
    ASSERT_TRUE(sid) << sid.error().text;
    EXPECT_TRUE(app_->RemoteIsDirect(*sid));
    EXPECT_EQ(app_->RemoteIsE2E(*sid), c.e2e);
    expectEcho(*sid);
    EXPECT_EQ(valueOf(rec_, "term:link:" + *sid), "direct");
    app_->CloseRemoteSession(*sid);
  }
}

// Whether `fd` turns readable within `limit`.
bool readable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  return limit.count() > 0 && poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

// What arrives on `fd` until its end or a quiet `bound`; `ended` tells which came.
std::string readToEnd(int fd, std::chrono::milliseconds bound, bool* ended) {
  std::string got;
  char buf[256];
  *ended = false;
  for (auto until = std::chrono::steady_clock::now() + bound;
       readable(fd, std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now()));) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      *ended = true;
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// A forwarded client that sends and then ends its sending, or vanishes (a reset): on the direct
// link the end passes on as a half-close and the service's answer still comes back; on the relay,
// whose WebSocket has no half-close, the channel is closed. The service sees the end either way.
TEST_F(InProcessHost, AForwardedClientsEndReachesTheService) {
  ASSERT_TRUE(host_.Ready());
  authkey::Write("acct");
  host_.control().Set(
      "/hosts",
      fakes::Reply::Json(200, R"({"hosts":[{"hostId":"h1","token":")" + std::string(kToken) +
                                  R"(","pubKey":")" + host_.pubKey() + R"(","online":true}]})"));
  desktop::testing::FakeDaemon service;  // its scripts run after the first line
  auto relayClients = [&] {
    int n = 0;
    for (const auto& u : host_.relay().Upgrades()) n += u.path.starts_with("/h/");
    return n;
  };
  int relayed = relayClients();
  struct Case {
    const char* name;
    bool direct, vanishes;
    std::string reply;
  };
  for (const Case& c :
       {Case{"direct", true, false, "bye"}, Case{"relay", false, false, ""},
        Case{"direct, vanishing", true, true, ""}, Case{"relay, vanishing", false, true, ""}}) {
    SCOPED_TRACE(c.name);
    if (c.direct) {
      host_.control().Clear("/signal/connect");
    } else {
      host_.control().Set("/signal/connect",
                          fakes::Reply::Json(200, R"({"error":"host unreachable"})"));
    }
    auto serviceSawTheEnd = std::make_shared<std::promise<bool>>();
    service.Push([serviceSawTheEnd](int fd, const std::string&) {
      bool ended = false;
      const std::string more = readToEnd(fd, 10s, &ended);
      if (ended) desktop::testing::writeAll(fd, "bye");
      serviceSawTheEnd->set_value(ended && more.empty());
    });
    const int served = service.Connections();
    Settings s;
    s.controlBase = host_.controlURL();
    app(s).SetRegion(host_.relayURL(), "");
    auto listen = app_->forwards().Start("h1", "", service.Addr());
    ASSERT_TRUE(listen) << listen.error().text;

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port =
        htons(static_cast<std::uint16_t>(std::stoi(listen->substr(listen->rfind(':') + 1))));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(desktop::testing::writeAll(fd, "hello\n"));
    if (c.vanishes) {
      // Once the channel reached the service, a close that resets the connection.
      ASSERT_TRUE(sessiond::testing::Eventually([&] { return service.Connections() > served; }));
      linger now{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    } else {
      ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
      // The client's side ends too, after what came back.
      bool ended = false;
      EXPECT_EQ(readToEnd(fd, 10s, &ended), c.reply);
      EXPECT_TRUE(ended);
      EXPECT_EQ(service.Requests().back(), "hello");
    }
    close(fd);
    auto saw = serviceSawTheEnd->get_future();
    ASSERT_EQ(saw.wait_for(15s), std::future_status::ready) << "the service never saw the end";
    EXPECT_TRUE(saw.get());
    EXPECT_EQ(relayClients(), relayed += !c.direct);
  }
}

}  // namespace
}  // namespace hv::desktop::remote
