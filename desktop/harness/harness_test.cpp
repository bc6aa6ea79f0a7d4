// hvdesk-harness from outside: calls on standard input, the page's files and its WebSocket bridge
// on the printed URL.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "internal/co/coro.h"
#include "internal/net/http_client.h"
#include "internal/net/ws_conn.h"
#include "internal/sys/spawn.h"
#include "internal/sys/test_env.h"

namespace hv::desktop {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

class Harness {
 public:
  explicit Harness(std::vector<std::string> env = {}) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    sys::SpawnOptions o;
    o.inputFd = in[0];
    o.outputFd = out[1];
    o.errorFd = 2;
    o.env = std::vector<std::string>{
        "PATH=/usr/bin:/bin", "HOME=" + home_.path(), "XDG_CONFIG_HOME=" + home_ / "cfg",
        "HARVELIN_SESSIOND=" + sys::testing::UnusedLoopbackAddress(), "HARVELIN_TOKEN=t"};
    o.env->insert(o.env->end(), env.begin(), env.end());
    auto pid = sys::Spawn(HV_BIN_DIR "/hvdesk-harness", {}, o);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    pid_ = pid ? *pid : -1;
  }
  ~Harness() {
    close(in_);
    int st;
    waitpid(pid_, &st, 0);
    close(out_);
  }
  void Send(std::string_view line) {
    ASSERT_EQ(write(in_, line.data(), line.size()), ssize_t(line.size()));
  }
  // The next output line that holds `needle`.
  json::object Next(std::string_view needle) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      for (auto nl = buf_.find('\n'); nl != std::string::npos; nl = buf_.find('\n')) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (line.find(needle) != std::string::npos) return json::parse(line).as_object();
      }
      pollfd p{out_, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) break;
      char chunk[4096];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) break;
      buf_.append(chunk, n);
    }
    ADD_FAILURE() << "no line with " << needle;
    return {};
  }

 private:
  sys::testing::TempDir home_;
  int in_ = -1, out_ = -1;
  pid_t pid_ = -1;
  std::string buf_;
};

TEST(HvdeskHarness, CallsOverLinesAndOverThePagesBridge) {
  Harness h;
  std::string url(h.Next("\"ready\"")["ready"].as_object()["url"].as_string());
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:"));

  h.Send("{\"id\":1,\"method\":\"GOOS\",\"args\":[]}\n");
  EXPECT_EQ(h.Next("\"id\":1"), (json::object{{"id", 1}, {"ok", true}, {"value", "linux"}}));
  h.Send("not json\n");
  EXPECT_EQ(h.Next("malformed")["id"], nullptr);
  h.Send("{\"id\":2,\"method\":\"OpenSession\",\"args\":[\"\",\"sh\",\"\",\"80\",24]}\n");
  EXPECT_EQ(h.Next("\"id\":2")["error"].as_string(), "OpenSession: argument 4 must be int");

  boost::asio::io_context io;
  net::HttpClient http(5s);
  auto page = co::RunBlocking(io, http.Do({.url = url}, 1 << 20));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("__hv/bridge.js\"></script>"), std::string::npos);
  auto bridge = co::RunBlocking(io, http.Do({.url = url + "__hv/bridge.js"}, 1 << 20));
  ASSERT_TRUE(bridge);
  EXPECT_NE(bridge->body.find("new WebSocket(url)"), std::string::npos);
  std::string origin = url.substr(0, url.find('/', 7));
  auto guessed = co::RunBlocking(io, http.Do({.url = origin + "/index.html"}, 1 << 20));
  ASSERT_TRUE(guessed);
  EXPECT_EQ(guessed->status, 404);  // nothing without the run's path

  std::string ws = "ws://" + url.substr(7) + "__hv/ws";
  auto conn = co::RunBlocking(io, net::DialWs(ws));
  ASSERT_TRUE(conn) << conn.error().message();
  auto call = [&](std::string text) {
    EXPECT_FALSE(co::RunBlocking(io, (*conn)->Write(net::WsType::text, text)));
    auto reply = co::RunBlocking(io, (*conn)->Read());
    return reply ? json::parse(reply->data).as_object() : json::object();
  };
  EXPECT_EQ(call(R"({"id":7,"method":"SendInput","args":["nope","aGk="]})"),
            (json::object{{"id", 7}, {"ok", false}, {"error", "no such session"}}));
  EXPECT_EQ(call(R"({"id":8,"win":"startDrag"})")["ok"], true);
  EXPECT_EQ(h.Next("\"window\""), (json::object{{"window", "startDrag"}}));
  EXPECT_EQ(call(R"({"id":9,"clip":"writeText","text":"copied"})")["ok"], true);
  EXPECT_EQ(call(R"({"id":10,"clip":"readText"})")["value"], "copied");
}

// This PC's files are the drives that HARVELIN_DRIVES maps, as for the host agent's file service.
TEST(HvdeskHarness, ThisPCsFilesFollowTheDriveMap) {
  sys::testing::TempDir drives;
  std::filesystem::create_directories(drives / "c");
  std::filesystem::create_directories(drives / "d/docs");
  Harness h({"HARVELIN_DRIVES=C=" + drives / "c" + ";D=" + drives / "d"});
  h.Next("\"ready\"");
  auto names = [&](int id, std::string_view rel) {
    h.Send(fmt::format(R"({{"id":{},"method":"FilesList","args":["","computer","{}"]}})", id, rel) +
           "\n");
    auto reply = h.Next(fmt::format("\"id\":{}", id));
    std::vector<std::string> out;
    if (!reply.contains("value")) {
      ADD_FAILURE() << json::serialize(reply);
      return out;
    }
    auto listing = json::parse(reply.at("value").as_string()).as_object();
    for (const auto& e : listing.at("entries").as_array()) {
      out.emplace_back(e.at("name").as_string());
    }
    return out;
  };
  EXPECT_EQ(names(1, ""), (std::vector<std::string>{"C:", "D:"}));
  EXPECT_EQ(names(2, "D:"), (std::vector<std::string>{"docs"}));
}

}  // namespace
}  // namespace hv::desktop
