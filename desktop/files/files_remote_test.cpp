// File connections to remote hosts and port forwards: the host list, pins, the relay (plain and
// end-to-end) and the direct path, against scripted hosts that serve the real file channel and
// a scripted forward end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <filesystem>
#include <future>
#include <optional>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "desktop/app.h"
#include "desktop/files/test_window.h"
#include "desktop/remote/test_hosts.h"
#include "internal/authkey/authkey.h"
#include "internal/files/test_data.h"
#include "internal/files/test_tree.h"
#include "internal/files/wire.h"
#include "internal/ipc/ipc.h"
#include "internal/net/asio_stream.h"
#include "internal/net/ws_stream.h"
#include "internal/sys/base64.h"
#include "internal/sys/test_env.h"
#include "internal/webwin/dispatch.h"

namespace hv::desktop {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using files::testing::RandomBytes;
using files::testing::TestTree;
using remote::testing::DirectHost;
using remote::testing::processTrust;
using remote::testing::RelayHost;
using remote::testing::serveMaybeE2E;
using testing::TestWindow;
using namespace std::chrono_literals;

constexpr std::string_view kToken = "tok en&1";

std::string hostList(std::string_view id, std::string_view pubKey, bool online) {
  json::object h{{"hostId", id}, {"token", kToken}, {"pubKey", pubKey}, {"online", online}};
  return json::serialize(
      json::object{{"hosts", json::array{json::object{{"hostId", "other"}}, h}}});
}

std::string pubOf(const e2e::KeyPair& k) {
  return sys::EncodeBase64(
      std::string_view(reinterpret_cast<const char*>(k.pub.data()), k.pub.size()));
}

// A disk that is full beyond `limit` bytes of any file this process writes (writes there fail
// with EFBIG), until Lift.
class FullDisk {
 public:
  explicit FullDisk(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    oldSignal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    r.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FullDisk() {
    Lift();
    ::signal(SIGXFSZ, oldSignal_);
  }
  void Lift() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
  sighandler_t oldSignal_ = SIG_DFL;
};

// The host's side of a file channel after the attach: the real channel over `rw`.
struct HostFiles {
  TestTree tree;
  asio::thread_pool disk{2};
  files::Service svc{disk.get_executor(), tree.ServiceOptions()};
  ~HostFiles() { disk.join(); }
};

class RemoteFiles : public ::testing::Test {
 protected:
  RemoteFiles()
      : control_([this](const fakes::Request& req) { return controlReply(req); }),
        relayHost_(processTrust(), "h1", [this](std::shared_ptr<net::WsConn> ws, std::string q) {
          return onRelayClient(std::move(ws), std::move(q));
        }) {
    fs::create_directories(dir_ / "cfg");
    authkey::Write("acct-key");
  }
  ~RemoteFiles() override { app_.reset(); }

  App& app(remote::Timings t = {}) {
    Settings s;
    s.controlBase = control_.URL();
    s.pinsPath = dir_ / "pins.json";
    s.reflexive = {"", ""};
    s.tls = processTrust().tls;
    s.remoteTimings = t;
    s.filesTimings.retryGap = 10ms;
    app_ = std::make_unique<App>(s);
    app_->SetHost(win_);
    app_->SetRegion(relayHost_.url(), "");
    app_->Bind(d_);
    return *app_;
  }
  json::object answer(const std::string& method, json::array args) {
    auto r = d_.Call(method, args);
    EXPECT_TRUE(r && r->is_string()) << (r ? json::serialize(*r) : r.error().text);
    if (!r || !r->is_string()) return {};
    return json::parse(r->get_string()).as_object();
  }

  fakes::Reply controlReply(const fakes::Request& req) {
    if (req.path == "/signal/connect")
      return fakes::Reply::Json(200, R"({"error":"host unreachable"})");
    return fakes::Reply::Json(404, R"({"error":"not found"})");
  }

  // The channel behind a link that drops as soon as the client asks to cancel an op: client
  // frames pass on to the real channel until a "cancel" request, which cuts the relay socket.
  asio::awaitable<void> serveCutAtCancel(std::shared_ptr<net::WsConn> ws, net::ByteStream& raw) {
    auto [host, proxy] = net::SocketPair(co_await asio::this_coro::executor);
    co::Joined serving(proxy->Executor(), hostFiles_.svc.ServeChannel(*host));
    auto answers = [](net::ByteStream& from, net::ByteStream& to) -> asio::awaitable<void> {
      (void)co_await net::Copy(from, to);
    };
    co::Joined back(proxy->Executor(), answers(*proxy, raw));
    net::BufferedStream in(raw);
    for (;;) {
      auto f = co_await ipc::ReadFrame(in, 1 << 20);
      if (!f) break;
      if (f->type == files::FrameRequest &&
          f->payload.find(R"("op":"cancel")") != std::string::npos) {
        ws->CloseNow();
        break;
      }
      auto ec = co_await ipc::WriteFrame(*proxy, f->type, f->payload);
      if (ec) break;
    }
    proxy->Close();
    co_await serving.Wait();
    co_await back.Wait();
  }

  // A relay client: plain ones get the acknowledgement unasked, end-to-end ones send their attach
  // record; then the real channel, cut once after `cutAfter` bytes when set.
  asio::awaitable<void> onRelayClient(std::shared_ptr<net::WsConn> ws, std::string query) {
    std::function<void(std::size_t)> onConnect;
    std::size_t n = 0;
    {
      std::lock_guard lock(mu_);
      queries_.push_back(query);
      n = queries_.size();
      onConnect = onRelayConnect_;
    }
    if (onConnect) onConnect(n);
    if (stall_) {
      for (;;) {
        auto m = co_await ws->Read();
        if (!m) break;
      }
      stalledClosed_.set_value();
      co_return;
    }
    net::WsByteStream raw(ws);
    auto serve = [this, ws](net::BufferedStream& in,
                            net::ByteStream& out) -> asio::awaitable<void> {
      auto line = co_await in.ReadLine(4096);
      if (!line) co_return;
      auto rec = json::parse(*line).as_object();
      {
        std::lock_guard lock(mu_);
        attachLines_.push_back(*line);
      }
      if (rec.at("token").as_string() != kToken) co_return;
      std::string ack = std::string(R"({"type":"files","ok":true})") + "\n";
      (void)co_await out.WriteAll(asio::buffer(ack));
      co_await hostFiles_.svc.ServeChannel(in);
    };
    if (query == "e2e=1") {
      co_await serveMaybeE2E(raw, hostKey_, "h1", relayScript_ ? relayScript_ : serve,
                             std::make_shared<std::atomic<bool>>());
      co_return;
    }
    std::string ack = std::string(R"({"type":"files","ok":true})") + "\n";
    (void)co_await raw.WriteAll(asio::buffer(ack));
    if (cutOnce_.exchange(false)) {
      // A relay socket that dies mid-transfer: the first bytes pass, then the socket is gone.
      auto cut = [](std::shared_ptr<net::WsConn> ws) -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor, 100ms);
        (void)co_await t.async_wait(co::kAwait);
        ws->CloseNow();
      };
      asio::co_spawn(ws->Executor(), cut(ws), asio::detached);
    }
    if (cutAtCancel_) {
      co_await serveCutAtCancel(ws, raw);
      co_return;
    }
    co_await hostFiles_.svc.ServeChannel(raw);
  }

  void setHosts(std::string_view pubKey, bool online = true) {
    control_.Set("/hosts", fakes::Reply::Json(200, hostList("h1", pubKey, online)));
  }
  std::size_t dials() {
    std::lock_guard lock(mu_);
    return queries_.size() + control_.Requests("/signal/connect").size();
  }

  sys::testing::TempDir dir_;
  sys::testing::ScopedEnv config_{"XDG_CONFIG_HOME", dir_ / "cfg"};
  fakes::FakeHttpServer control_;
  e2e::KeyPair hostKey_ = *e2e::GenerateKeyPair();
  HostFiles hostFiles_;
  std::mutex mu_;
  std::vector<std::string> queries_;
  std::vector<std::string> attachLines_;
  remote::testing::StreamScript relayScript_;  // end-to-end clients other than file channels
  std::atomic<bool> cutOnce_{false};
  std::atomic<bool> cutAtCancel_{false};
  std::function<void(std::size_t n)> onRelayConnect_;  // the n-th relay client, from 1; under mu_
  std::atomic<bool> stall_{false};
  std::promise<void> stalledClosed_;
  RelayHost relayHost_;
  TestWindow win_;
  webwin::Dispatch d_;
  std::unique_ptr<App> app_;
};

TEST_F(RemoteFiles, NothingIsDialledWithoutAUsableHost) {
  app();
  const std::string pinned = pubOf(*e2e::GenerateKeyPair());
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not in the list",
       [&] { control_.Set("/hosts", fakes::Reply::Json(200, hostList("h2", "", true))); },
       "host not found"},
      {"offline", [&] { setHosts("", false); }, "host offline"},
      {"list refused", [&] { control_.Set("/hosts", fakes::Reply::Json(500, "{}")); }, "HTTP 500"},
      {"pin differs",
       [&] {
         app_->TrustHostKey("h1", pinned);
         setHosts(pubOf(hostKey_));
       },
       "host-key-changed"},
      {"signed out",
       [&] {
         setHosts("");
         authkey::Write("");
       },
       "not signed in"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    k.setUp();
    EXPECT_EQ(answer("FilesRead", {"h1", "home", "a.txt", "view", ""}),
              (json::object{{"error", k.error}}));
    EXPECT_EQ(dials(), 0u);
  }
  EXPECT_EQ(app_->files().entry("h1"), nullptr);
}

TEST_F(RemoteFiles, FolderCallsGoThroughTheControlService) {
  app();
  control_.Set("/hosts/fs/list", fakes::Reply::Json(200, R"({"path":"C:\\","entries":[]})"));
  control_.Set("/hosts/fs/stat",
               fakes::Reply::Json(200, R"({"error":"not_found: no such file or directory"})"));
  control_.Set("/hosts/fs/mkdir", fakes::Reply::Json(502, "bad gateway"));
  EXPECT_EQ(d_.Call("FilesList", {"h1", "computer", "C:/"})->as_string(),
            R"({"path":"C:\\","entries":[]})");
  auto st = d_.Call("FilesStat", {"h1", "computer", "C:/x"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "not_found: no such file or directory");
  auto mk = d_.Call("FilesMkdir", {"h1", "computer", "C:/", "new"});
  ASSERT_FALSE(mk);
  EXPECT_EQ(mk.error().text, "HTTP 502");
  auto reqs = control_.Requests("/hosts/fs/mkdir");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Bearer(), "acct-key");
  EXPECT_EQ(reqs[0].JSON(),
            (json::value{{"hostId", "h1"}, {"root", "computer"}, {"rel", "C:/"}, {"name", "new"}}));
  (void)d_.Call("FilesRoots", {"h1", "s-9"});
  EXPECT_EQ(control_.Requests("/hosts/fs/roots").at(0).JSON(),
            (json::value{{"hostId", "h1"}, {"session", "s-9"}}));
}

TEST_F(RemoteFiles, RelayPlainAndEndToEnd) {
  app();
  const std::string data = RandomBytes(3 << 20, 8);
  TestTree::Write(hostFiles_.tree.home + "/a.bin", data);
  win_.choose = [&](const webwin::FileDialog&) -> TextResult<std::string> {
    return hostText(dir_ / "got.bin");
  };
  for (const std::string& key : {std::string(), pubOf(hostKey_)}) {
    SCOPED_TRACE(key.empty() ? "plain" : "e2e");
    setHosts(key);
    auto a = answer("FilesRead", {"h1", "home", "a.bin", "download", "r"});
    EXPECT_EQ(a.at("ok"), true) << json::serialize(a);
    EXPECT_EQ(a.at("mode"), "relay");
    EXPECT_TRUE(TestTree::Read(dir_ / "got.bin") == data);
    app_->files().CloseAll();
  }
  std::lock_guard lock(mu_);
  // The plain query carries kind and token; the end-to-end one nothing but e2e=1, the token
  // travelling inside the encrypted stream.
  EXPECT_EQ(queries_, (std::vector<std::string>{"kind=files&token=tok+en%261", "e2e=1"}));
  ASSERT_EQ(attachLines_.size(), 1u);
  EXPECT_EQ(attachLines_[0], R"({"kind":"files","token":"tok en\u00261"})");
}

TEST_F(RemoteFiles, ADroppedDownloadResumesAtWhatIsOnDisk) {
  app();
  const std::string data = RandomBytes(24 << 20, 4);
  TestTree::Write(hostFiles_.tree.home + "/big.bin", data);
  setHosts("");
  win_.choose = [&](const webwin::FileDialog&) -> TextResult<std::string> {
    return hostText(dir_ / "big.bin");
  };
  struct Case {
    const char* name;
    bool diskFills;
  };
  for (const auto& k : {Case{"the relay socket dies", false},
                        Case{"a disk write fails, then the link drops", true}}) {
    SCOPED_TRACE(k.name);
    app_->files().CloseAll();
    std::optional<FullDisk> full;
    {
      std::lock_guard lock(mu_);
      queries_.clear();
      if (k.diskFills) {
        // The disk fills up part of the way into the file; it has room again by the time the
        // second connection comes.
        full.emplace((5 << 20) / 2 + 1000);
        onRelayConnect_ = [&full](std::size_t n) {
          if (n == 2) full->Lift();
        };
      } else {
        onRelayConnect_ = {};
      }
    }
    cutOnce_ = !k.diskFills;
    cutAtCancel_ = k.diskFills;
    auto a = answer("FilesRead", {"h1", "home", "big.bin", "download", "r"});
    full.reset();
    EXPECT_EQ(a.at("ok"), true) << json::serialize(a);
    EXPECT_EQ(a.at("bytes"), data.size());
    EXPECT_TRUE(TestTree::Read(dir_ / "big.bin") == data);
    std::lock_guard lock(mu_);
    EXPECT_EQ(queries_.size(), 2u);
  }
}

TEST_F(RemoteFiles, FullDiskFailsTheDownloadAndLeavesNothing) {
  app();
  TestTree::Write(hostFiles_.tree.home + "/big.bin", RandomBytes(24 << 20, 6));
  setHosts("");
  fs::create_directories(dir_ / "dl");
  win_.choose = [&](const webwin::FileDialog&) -> TextResult<std::string> {
    return hostText(dir_ / "dl/big.bin");
  };
  struct Case {
    const char* name;
    bool dropAfterFailure;
    json::object want;
  };
  const std::vector<Case> cases = {
      {"the link stays", false, {{"ok", false}, {"error", "local: File too large"}}},
      {"the link drops", true, {{"ok", false}, {"error", "connection lost"}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    app_->files().CloseAll();
    cutAtCancel_ = k.dropAfterFailure;
    FullDisk full(3 << 20);
    EXPECT_EQ(answer("FilesRead", {"h1", "home", "big.bin", "download", "r"}), k.want);
    EXPECT_TRUE(fs::is_empty(dir_ / "dl"));
  }
}

TEST_F(RemoteFiles, StuckRelayIsClosedAtItsDeadline) {
  remote::Timings t;
  t.relayBudget = 300ms;
  app(t);
  setHosts("");
  stall_ = true;
  EXPECT_EQ(answer("FilesRead", {"h1", "home", "a.txt", "view", ""}),
            (json::object{{"error", "relay set-up timed out"}}));
  EXPECT_EQ(stalledClosed_.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(RemoteFiles, DirectPathFirst) {
  HostFiles files;
  TestTree::Write(files.tree.home + "/a.txt", "over quic");
  auto lines = std::make_shared<std::vector<std::string>>();
  DirectHost host([&, lines](net::ByteStream& s) -> asio::awaitable<void> {
    auto serve = [&, lines](net::BufferedStream& in,
                            net::ByteStream& out) -> asio::awaitable<void> {
      auto line = co_await in.ReadLine(4096);
      if (!line) co_return;
      lines->push_back(*line);
      std::string ack = std::string(R"({"type":"files","ok":true})") + "\n";
      (void)co_await out.WriteAll(asio::buffer(ack));
      co_await files.svc.ServeChannel(in);
    };
    co_await serveMaybeE2E(s, hostKey_, "h1", serve, std::make_shared<std::atomic<bool>>());
  });
  host.control().Set("/hosts", fakes::Reply::Json(200, hostList("h1", pubOf(hostKey_), true)));
  Settings s;
  s.controlBase = host.controlURL();
  s.pinsPath = dir_ / "pins.json";
  s.reflexive = {"", ""};
  s.tls = processTrust().tls;
  App direct(s);
  direct.SetHost(win_);
  webwin::Dispatch d;
  direct.Bind(d);
  auto r = d.Call("FilesRead", {"h1", "home", "a.txt", "view", ""});
  ASSERT_TRUE(r);
  auto a = json::parse(r->as_string()).as_object();
  EXPECT_EQ(a.at("text"), "over quic") << json::serialize(a);
  EXPECT_EQ(a.at("mode"), "direct");
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ(lines->at(0), R"({"kind":"files","token":"tok en\u00261"})");
}

// Port forwards to an echo service behind a scripted forward end.
class Forwards : public RemoteFiles {
 protected:
  static int connectTo(const std::string& addr) {
    const auto colon = addr.rfind(':');
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(addr.substr(colon + 1))));
    inet_pton(AF_INET, addr.substr(0, colon).c_str(), &a.sin_addr);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  }
  // Sends `text` and reads the same number of bytes back; "" when the connection ended.
  static std::string roundTrip(int fd, const std::string& text) {
    if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
      return "";
    }
    std::string got(text.size(), '\0');
    std::size_t n = 0;
    while (n < got.size()) {
      ssize_t r = recv(fd, got.data() + n, got.size() - n, 0);
      if (r <= 0) return "";
      n += static_cast<std::size_t>(r);
    }
    return got;
  }
};

TEST_F(Forwards, StartChecksItsArguments) {
  app();
  auto start = [&](std::string host, std::string listen, std::string target) {
    auto r = d_.Call("StartPortForward", {host, listen, target});
    return r ? std::string(r->as_string()) : "error: " + r.error().text;
  };
  EXPECT_EQ(start("", "", "127.0.0.1:80"), "error: hostID and target required");
  EXPECT_EQ(start("h1", "", ""), "error: hostID and target required");
  EXPECT_EQ(start("h1", "0.0.0.0:0", "127.0.0.1:80"), "error: listen address must be loopback");
  EXPECT_EQ(start("h1", "192.168.1.4:0", "127.0.0.1:80"), "error: listen address must be loopback");
  const std::string a = start("h1", "", "127.0.0.1:80");
  const std::string b = start("h1", "127.0.0.1:0", "127.0.0.1:80");
  ASSERT_TRUE(a.starts_with("127.0.0.1:")) << a;
  ASSERT_TRUE(b.starts_with("127.0.0.1:")) << b;
  EXPECT_NE(a, b);
  EXPECT_TRUE(start("h1", a, "127.0.0.1:80").starts_with("error: listen " + a + ": "))
      << start("h1", a, "x");
  EXPECT_TRUE(d_.Call("StopPortForward", {"127.0.0.1:1"}));
  EXPECT_TRUE(d_.Call("StopPortForward", {a}));
  int fd = connectTo(a);
  EXPECT_EQ(fd, -1);
  if (fd >= 0) close(fd);
}

TEST_F(Forwards, EchoThroughTheRelayAndStopKeepsLiveConnections) {
  auto targets = std::make_shared<std::vector<std::string>>();
  // The relay's end-to-end clients: the forward record, then an echo (or a refusal).
  relayScript_ = [targets](net::BufferedStream& in, net::ByteStream& out) -> asio::awaitable<void> {
    auto line = co_await in.ReadLine(4096);
    if (!line) co_return;
    auto rec = json::parse(*line).as_object();
    targets->push_back(std::string(rec.at("fwdTarget").as_string()));
    EXPECT_EQ(*line, R"({"fwdDir":"remote","fwdTarget":")" +
                         std::string(rec.at("fwdTarget").as_string()) +
                         R"(","kind":"forward","token":"tok en\u00261"})");
    if (rec.at("fwdTarget") == "10.0.0.1:22") {
      std::string no =
          std::string(R"({"type":"forward","ok":false,"error":"forward target not allowed"})") +
          "\n";
      (void)co_await out.WriteAll(asio::buffer(no));
      co_return;
    }
    std::string ok = std::string(R"({"type":"forward","ok":true})") + "\n";
    (void)co_await out.WriteAll(asio::buffer(ok));
    (void)co_await net::Copy(in, out);
  };
  app();
  setHosts(pubOf(hostKey_));
  auto addr = d_.Call("StartPortForward", {"h1", "", "127.0.0.1:8000"});
  ASSERT_TRUE(addr) << addr.error().text;
  const std::string listen(addr->as_string());
  int live = connectTo(listen);
  ASSERT_GE(live, 0);
  EXPECT_EQ(roundTrip(live, "ping"), "ping");
  ASSERT_TRUE(d_.Call("StopPortForward", {listen}));
  EXPECT_EQ(connectTo(listen), -1);
  EXPECT_EQ(roundTrip(live, "still here"), "still here");
  close(live);

  auto refused = d_.Call("StartPortForward", {"h1", "", "10.0.0.1:22"});
  ASSERT_TRUE(refused);
  int fd = connectTo(std::string(refused->as_string()));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(roundTrip(fd, "x"), "");
  close(fd);
  EXPECT_EQ(*targets, (std::vector<std::string>{"127.0.0.1:8000", "10.0.0.1:22"}));
}

TEST_F(Forwards, NoPlaintextRelayWithoutAHostKey) {
  app();
  setHosts("");
  auto addr = d_.Call("StartPortForward", {"h1", "", "127.0.0.1:8000"});
  ASSERT_TRUE(addr);
  int fd = connectTo(std::string(addr->as_string()));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(roundTrip(fd, "x"), "");  // the direct path failed and the relay was refused
  close(fd);
  EXPECT_TRUE(control_.WaitForRequests("/signal/connect", 1, 5000ms));
  std::lock_guard lock(mu_);
  EXPECT_TRUE(queries_.empty());
}

}  // namespace
}  // namespace hv::desktop
