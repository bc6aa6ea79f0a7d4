// hvhostd in control-service mode, started as people start it, against the fake control service
// and the fake relay, with the real hvsession beside it; clients reach its shells directly over
// QUIC and through the relay, end-to-end encrypted as the desktop client does. Also relay-only
// hvhostd serving a plaintext file client.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "hostd/test_hostd.h"
#include "internal/co/coro.h"
#include "internal/e2e/conn.h"
#include "internal/files/wire.h"
#include "internal/ipc/blocking_client.h"
#include "internal/ipc/ipc.h"
#include "internal/net/buffered_stream.h"
#include "internal/net/http_client.h"
#include "internal/net/udp.h"
#include "internal/net/ws_stream.h"
#include "internal/p2p/candidates.h"
#include "internal/p2p/punch.h"
#include "internal/p2p/quic_link.h"
#include "internal/quic/port.h"
#include "internal/quic/quic.h"
#include "internal/sys/base64.h"
#include "tests/fakes/controld/fake_controld.h"
#include "tests/fakes/relay/fake_relay.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using asio::ip::make_address;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kFilesOK = "{\"type\":\"files\",\"ok\":true}\n";

std::string attachLine(const std::string& token, const std::string& kind = "") {
  std::string line = R"({"cols":80,"config":null,"events":true,"proxy":"","rows":24,)"
                     R"("session":"","shell":"","target":"","token":")" +
                     token + "\"";
  if (!kind.empty()) line += R"(,"kind":")" + kind + "\"";
  return line + "}\n";
}

// A client stream past the end-to-end handshake and the attach line: the host's reply line,
// then whatever the kind carries, read through `in`.
struct Attached {
  std::unique_ptr<e2e::Conn> conn;
  std::unique_ptr<net::BufferedStream> in;
  std::string reply;
};

asio::awaitable<std::optional<Attached>> attachE2E(net::ByteStream& raw, std::string pubB64,
                                                   std::string hostID, std::string line) {
  auto pub = sys::DecodeBase64(pubB64);
  auto own = e2e::GenerateKeyPair();
  if (!pub || !own) co_return std::nullopt;
  std::vector<std::uint8_t> hostPub(pub->begin(), pub->end());
  auto conn = co_await e2e::ClientConn(raw, std::move(hostPub), *own, std::move(hostID));
  if (!conn) co_return std::nullopt;
  Attached a{std::move(*conn), nullptr, {}};
  a.in = std::make_unique<net::BufferedStream>(*a.conn);
  const net::error_code ec = co_await a.conn->WriteAll(asio::buffer(line));
  if (ec) co_return std::nullopt;
  auto reply = co_await a.in->ReadLine(1 << 20);
  if (!reply) co_return std::nullopt;
  a.reply = *reply;
  co_return a;
}

// Types `command` into an attached session and reads its output until `want` shows.
asio::awaitable<bool> runsInShell(Attached& a, std::string command, std::string want) {
  const net::error_code ec = co_await ipc::WriteFrame(*a.conn, ipc::FrameData, command + "\r");
  if (ec) co_return false;
  std::string output;
  auto read = [&]() -> asio::awaitable<void> {
    while (output.find(want) == std::string::npos) {
      auto f = co_await ipc::ReadFrame(*a.in);
      if (!f) co_return;
      if (f->type == ipc::FrameData) output += f->payload;
    }
  };
  co_await co::WithTimeout(read(), std::chrono::seconds(10));
  co_return output.find(want) != std::string::npos;
}

// Reads a file over a file channel: the frames until the op's end, data frames' content joined.
asio::awaitable<std::string> readFile(net::ByteStream& out, net::BufferedStream& in,
                                      std::string rel) {
  std::string req = R"({"op":"read","id":1,"root":"home","rel":")" + rel + R"(","window":32})";
  const net::error_code ec =
      co_await out.WriteAll(asio::buffer(ipc::EncodeFrame(files::FrameRequest, req)));
  if (ec) co_return "<write>";
  std::string content;
  for (;;) {
    auto f = co_await ipc::ReadFrame(in, 1 << 20);
    if (!f) co_return "<closed>";
    if (f->type == files::FrameData) content += f->payload.substr(4);
    if (f->type == files::FrameEnd)
      co_return f->payload == R"({"id":1,"ok":true})" ? content : f->payload;
  }
}

// A client on the direct port: QUIC, the end-to-end layer and a shell in a new session (left
// running when the client goes), then a file channel on a second stream of the same connection.
struct DirectVisit {
  std::string session;  // the session's reply line
  bool echoed = false;
  std::string filesReply;
  std::string file;
};

asio::awaitable<DirectVisit> visitDirectPort(int port, std::string pub, std::string hostID,
                                             std::string token) {
  DirectVisit v;
  auto ex = co_await asio::this_coro::executor;
  quic::Endpoint client(
      std::make_shared<quic::UdpPort>(udp::socket(ex, {make_address("127.0.0.1"), 0})),
      p2p::QuicConfig());
  auto conn = co_await client.Dial({make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  if (!conn) co_return v;
  auto shellStream = co_await (*conn)->OpenStream();
  if (!shellStream) co_return v;
  auto shell = co_await attachE2E(**shellStream, pub, hostID, attachLine(token));
  if (!shell) co_return v;
  v.session = shell->reply;
  v.echoed = co_await runsInShell(*shell, "echo direct-$((6*7))", "direct-42");
  auto filesStream = co_await (*conn)->OpenStream();
  if (!filesStream) co_return v;
  auto files = co_await attachE2E(**filesStream, pub, hostID, attachLine(token, "files"));
  if (!files) co_return v;
  v.filesReply = files->reply + "\n";
  v.file = co_await readFile(*files->conn, *files->in, "notes.txt");
  (*conn)->CloseWithError(0, "");
  co_return v;
}

// The desktop client's direct dial: the offer through the control service, the punch toward the
// host's answer, QUIC from the punched socket, a shell.
struct OfferedVisit {
  std::string answer;  // the control service's reply body
  Clock::duration answeredIn{};
  std::string failure;
  bool echoed = false;
};

asio::awaitable<OfferedVisit> visitByOffer(std::string base, std::string hostID, std::string pub,
                                           std::string token) {
  OfferedVisit v;
  auto socket = net::OpenUDP(co_await asio::this_coro::executor, 0);
  if (!socket) co_return v;
  const int port = socket->local_endpoint().port();
  json::array mine;
  for (const auto& c : p2p::LocalCandidates(port)) mine.emplace_back(c);
  mine.emplace_back("127.0.0.1:" + std::to_string(port));
  json::object offer;
  offer["hostId"] = hostID;
  offer["offer"] = json::object{{"candidates", mine}};
  net::HttpRequest post{boost::beast::http::verb::post,
                        base + "/signal/connect",
                        {{"Content-Type", "application/json"},
                         {"Authorization", std::string("Bearer ") + fakes::kTestKey}},
                        json::serialize(offer)};
  const auto asked = Clock::now();
  net::HttpClient http(std::chrono::seconds(30));
  auto reply = co_await http.Do(std::move(post), 1 << 20);
  v.answeredIn = Clock::now() - asked;
  if (!reply) {
    v.failure = reply.error().text;
    co_return v;
  }
  v.answer = reply->body;
  std::vector<std::string> hostCands;
  boost::system::error_code ec;
  json::value body = json::parse(reply->body, ec);
  const json::value* cands = ec ? nullptr : body.find_pointer("/answer/candidates", ec);
  if (!cands || !cands->is_array()) co_return v;
  for (const auto& c : cands->as_array()) hostCands.emplace_back(c.as_string());
  auto peers = co_await p2p::ResolveUDPAddrs(std::move(hostCands));
  auto peer = co_await p2p::Punch(*socket, std::move(peers), std::chrono::seconds(12));
  if (!peer) {
    v.failure = "punch: " + peer.error().message();
    co_return v;
  }
  quic::Endpoint client(std::make_shared<quic::UdpPort>(std::move(*socket)), p2p::QuicConfig());
  auto conn = co_await client.Dial(*peer);
  if (!conn) co_return v;
  auto stream = co_await (*conn)->OpenStream();
  if (!stream) co_return v;
  auto shell = co_await attachE2E(**stream, pub, hostID, attachLine(token));
  if (shell) v.echoed = co_await runsInShell(*shell, "echo offered-$((6*7))", "offered-42");
  (*conn)->CloseWithError(0, "");
  co_return v;
}

// An end-to-end client through the relay.
asio::awaitable<bool> visitThroughRelay(std::string url, std::string pub, std::string hostID,
                                        std::string token) {
  auto ws = co_await net::DialWs(url);
  if (!ws) co_return false;
  net::WsByteStream stream(std::shared_ptr<net::WsConn>(std::move(*ws)));
  auto shell = co_await attachE2E(stream, pub, hostID, attachLine(token));
  bool echoed = false;
  if (shell) echoed = co_await runsInShell(*shell, "echo relayed-$((6*7))", "relayed-42");
  stream.Close();
  co_return echoed;
}

// A plaintext file client through the relay: the first message, then one file read.
asio::awaitable<std::pair<std::string, std::string>> readThroughRelay(std::string url) {
  auto ws = co_await net::DialWs(url);
  if (!ws) co_return std::pair<std::string, std::string>{"<dial>", ""};
  std::shared_ptr<net::WsConn> conn = std::move(*ws);
  auto first = co_await conn->Read();
  if (!first || first->type != net::WsType::binary) {
    co_return std::pair<std::string, std::string>{"<no binary answer>", ""};
  }
  net::WsByteStream stream(conn);
  net::BufferedStream in(stream);
  std::string file = co_await readFile(stream, in, "notes.txt");
  stream.Close();
  co_return std::pair(first->data, file);
}

class ControlMode : public testing::Hostd {
 protected:
  void SetUp() override {
    Hostd::SetUp();
    fs::copy_file(HV_BIN_DIR "/hvnotify", bin("hvnotify"));
    std::ofstream(root_ / "home/notes.txt") << "remote notes";
    clientThread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    work_.reset();
    clientThread_.join();
    Hostd::TearDown();
  }
  // Runs a client on the client's io thread and waits for it.
  template <typename T>
  T on(asio::awaitable<T> task) {
    return asio::co_spawn(io_, std::move(task), asio::use_future).get();
  }
  std::string connectToken() const {
    return std::string(sys::TrimSpace(*sys::ReadFile(root_ / "cfg/harvelin/conn-token.txt")));
  }
  // The daemon's session ids.
  std::vector<std::string> sessions(const std::string& token) {
    std::vector<std::string> ids;
    auto conn = ipc::BlockingConn::Dial(sessiondAddr_);
    if (!conn) return ids;
    auto list = (*conn)->Call({.op = "list", .token = token});
    if (list) {
      for (const auto& s : list->sessions) ids.push_back(s.id);
    }
    return ids;
  }
  static bool poll(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return fakes::FakeRelay::WaitFor(done, limit);
  }

  fakes::FakeControld fake_;
  fakes::FakeRelay relay_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread clientThread_;
};

TEST_F(ControlMode, JoinsReportsAnswersSignalingAndServesDirectAndRelayClients) {
  std::mutex mu;
  std::vector<Clock::time_point> beats;
  fake_.Http().SetObserver([&](const fakes::Request& r, int) {
    std::lock_guard lock(mu);
    if (r.path == "/hosts/heartbeat") beats.push_back(Clock::now());
  });
  relay_.AcceptAny([this](const std::string& host, const std::string& secret) {
    auto h = fake_.FindHost(host);
    return h && secret == h->agentSecret;
  });
  fake_.SetRelay(relay_.URL());
  const int directPort = sys::testing::UnusedLoopbackPort();
  // As people start it: the key and the direct port from the environment, no display.
  const int pid =
      start({"-controld", fake_.URL(), "-addr", "127.0.0.1:0", "-sessiond", sessiondAddr_},
            {std::string("HARVELIN_AUTH_KEY=") + fakes::kTestKey,
             "HARVELIN_DIRECT_PORT=" + std::to_string(directPort)});

  ASSERT_TRUE(waitLog("controld: registered as ")) << log();
  ASSERT_EQ(fake_.Hosts().size(), 1u);
  const fakes::FakeControld::Host host = fake_.Hosts()[0];
  const std::string token = connectToken();
  EXPECT_EQ(host.connToken, token);
  EXPECT_EQ(*sys::ReadFile(root_ / "cfg/harvelin/host-id.txt"), host.id);
  ASSERT_TRUE(fake_.Signaling().WaitLive(host.id, 1, 10s)) << log();
  ASSERT_TRUE(poll([&] { return relay_.HasControl(host.id); })) << log();
  ASSERT_TRUE(fake_.Http().WaitForRequests("/hosts/heartbeat", 1, 10s));
  auto hb = fake_.Http().Requests("/hosts/heartbeat")[0].JSON().as_object();
  EXPECT_EQ(hb.at("directPort"), json::value(directPort));
  EXPECT_EQ(hb.at("directPublic"), json::value("unknown")) << "no reflexive server answers here";

  DirectVisit direct = on(visitDirectPort(directPort, host.pubKey, host.id, token));
  auto info = json::parse(direct.session.empty() ? "{}" : direct.session).as_object();
  ASSERT_EQ(info["type"], json::value("session")) << direct.session << "\n" << log();
  const std::string sid(info.at("id").as_string());
  EXPECT_TRUE(direct.echoed);
  EXPECT_EQ(direct.filesReply, kFilesOK);
  EXPECT_EQ(direct.file, "remote notes");
  EXPECT_NE(log().find("e2e: p2p/127.0.0.1:"), std::string::npos);

  // The session, left running, is reported.
  EXPECT_TRUE(poll([&] {
    auto reports = fake_.Http().Requests("/hosts/sessions");
    return !reports.empty() && reports.back().body.find("\"" + sid + "\"") != std::string::npos;
  })) << log();

  // Signaling: a folder listing, and a kill that ends the live session.
  auto listing =
      fake_.Signaling().Call(host.id, "fs-list", R"({"path":")" + (root_ / "home") + "\"}");
  ASSERT_TRUE(listing);
  EXPECT_NE(json::serialize(listing->payload).find(R"({"name":"notes.txt","dir":false,"size":12)"),
            std::string::npos)
      << listing->raw;
  ASSERT_TRUE(fake_.Signaling().SendRaw(
      host.id, {net::WsType::text,
                R"({"type":"kill","reqId":"k1","payload":{"sessionId":")" + sid + "\"}}"}));
  EXPECT_TRUE(poll([&] {
    auto ids = sessions(token);
    return std::find(ids.begin(), ids.end(), sid) == ids.end();
  }));
  EXPECT_TRUE(waitLog("signaling: kill session " + sid + " -> ok=true"));

  // No route out and no name resolution here: the offer is still answered in time.
  OfferedVisit offered = on(visitByOffer(fake_.URL(), host.id, host.pubKey, token));
  EXPECT_LT(offered.answeredIn, 20s);
  EXPECT_NE(offered.answer.find(R"({"answer":{"candidates":[")"), std::string::npos)
      << offered.answer << offered.failure;
  EXPECT_TRUE(offered.echoed) << offered.failure << "\n" << log();
  EXPECT_TRUE(waitLog("signaling: offer (client cands=["));

  EXPECT_TRUE(on(
      visitThroughRelay(relay_.URL() + "/h/" + host.id + "/ws?e2e=1", host.pubKey, host.id, token)))
      << log();

  // An agent's event in a session nobody is attached to is pushed.
  auto conn = ipc::BlockingConn::Dial(sessiondAddr_);
  ASSERT_TRUE(conn);
  const std::string hook =
      bin("hvnotify") + R"( notify codex '{\"type\":\"agent-turn-complete\"}'; sleep 60)";
  auto agent = (*conn)->Call({.op = "attach",
                              .token = token,
                              .cols = 80,
                              .rows = 24,
                              .cmdLine = "/bin/sh -c \"sleep 1; " + hook + "\""});
  ASSERT_TRUE(agent && agent->ok);
  (*conn)->Close();
  const std::string pushed = R"({"agent":"codex","event":"done","hostId":")" + host.id +
                             R"(","session":")" + agent->id + "\"}";
  EXPECT_TRUE(poll([&] {
    auto p = fake_.Pushes();
    return !p.empty() && p.back().body == pushed && p.back().bearer == token;
  })) << log();

  // Heartbeats about every 15 s.
  ASSERT_TRUE(poll(
      [&] {
        std::lock_guard lock(mu);
        return beats.size() >= 2;
      },
      20s));
  {
    std::lock_guard lock(mu);
    EXPECT_GT(beats[1] - beats[0], 14s);
    EXPECT_LT(beats[1] - beats[0], 16s);
  }
  fake_.Http().SetObserver(nullptr);
  kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(pid), 0);
}

TEST_F(ControlMode, RelayOnlyServesPlaintextFileClients) {
  relay_.AcceptAny();
  const std::string token = "kx-relay-files";
  const int pid = start({"-controld", "", "-relay", relay_.URL(), "-host-id", "h1", "-sessiond",
                         sessiondAddr_, "-addr", "127.0.0.1:0"},
                        {"HARVELIN_AGENT_SECRET=s", "HARVELIN_TOKEN=" + token});
  ASSERT_TRUE(waitLog("relay agent connected to")) << log();
  auto [first, file] = on(readThroughRelay(relay_.URL() + "/h/h1/ws?kind=files&token=" + token));
  EXPECT_EQ(first, kFilesOK);
  EXPECT_EQ(file, "remote notes");
  EXPECT_TRUE(waitLog("files: channel open  relay/"));
  EXPECT_TRUE(waitLog("files: channel close relay/"));
  kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(pid), 0);
}

}  // namespace
}  // namespace hv::hostd
