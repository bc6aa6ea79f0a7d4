// webwin-probe: a GtkHost window with a few test methods and a test page, for the window tests.
// Usage: webwin-probe <website data folder> <start path, e.g. /index.html#calls>. Prints one JSON
// line per report the page makes ({"report":...}) and per link it opens ({"external":url}); the
// page's Done call closes the window.
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "internal/webwin/gtk_host.h"

namespace hv::webwin {
const AssetTable& ProbeAssets();
}

namespace {

namespace json = boost::json;
using namespace hv;

std::mutex outMu;
void printLine(const json::value& v) {
  std::string line = json::serialize(v) + "\n";
  std::lock_guard lock(outMu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Calls that return only once `n` calls are inside at the same time (or after 10 s: false).
class Gate {
 public:
  bool Enter(std::int64_t n) {
    std::unique_lock lock(mu_);
    ++inside_;
    cv_.notify_all();
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return inside_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::int64_t inside_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc != 3) {
    std::fprintf(stderr, "usage: webwin-probe DATA-DIR START-PATH\n");
    return 2;
  }
  Gate gate;
  webwin::Host* host = nullptr;
  webwin::Dispatch d;
  d.Add("Echo", [](std::string s) { return s; });
  d.Add("Fail", [](std::string s) -> sys::TextResult<std::string> { return sys::TextError{s}; });
  d.Add("Gate", [&gate](std::int64_t n) { return gate.Enter(n); });
  d.Add("Burst", [&host](std::int64_t threads, std::int64_t each) {
    std::vector<std::thread> ts;
    for (std::int64_t t = 0; t < threads; ++t) {
      ts.emplace_back([&host, t, each] {
        for (std::int64_t i = 0; i < each; ++i) host->Emit("burst:" + std::to_string(t), i);
      });
    }
    for (auto& t : ts) t.join();
  });
  d.Add("Report", [](std::string text) {
    boost::system::error_code ec;
    auto v = json::parse(text, ec);
    printLine(json::object{{"report", ec ? json::value(text) : v}});
  });
  d.Add("Done", [&host] { host->Quit(); });

  webwin::WindowOptions o;
  o.title = "webwin probe";
  o.width = 640;
  o.height = 480;
  o.minWidth = 320;
  o.minHeight = 240;
  o.assets = &webwin::ProbeAssets();
  o.startPath = argv[2];
  o.dispatch = &d;
  o.dataDir = argv[1];
  o.pageEnv = json::object{{"probe", true}};
  o.openExternal = [](const std::string& url) { printLine(json::object{{"external", url}}); };
  o.routes = [](const webwin::RouteRequest& req, webwin::RouteResponse& res) {
    if (req.path == "/abort") {
      res.Start(200, {{"Content-Type", "text/plain"}});
      res.Write(std::string(100000, 'a'));
      res.Abort();
      return;
    }
    if (!req.path.starts_with("/stream/")) return;  // not found
    if (req.path == "/stream/a%2Fb%20c") return res.Start(200, {{"X-Path", req.path}});
    std::size_t n = std::stoul(req.path.substr(8));
    res.Start(200, {{"Content-Type", "application/octet-stream"}, {"X-Probe", req.query}});
    std::string chunk;
    for (std::size_t at = 0; at < n; at += chunk.size()) {
      chunk.clear();
      for (std::size_t i = at; i < std::min(n, at + 7000); ++i) chunk += char('a' + i % 26);
      if (!res.Write(chunk)) return;
    }
  };
  o.startup = [&host](webwin::Host& h) { host = &h; };
  webwin::GtkHost window(std::move(o));
  auto r = window.Run();
  if (!r) {
    std::fprintf(stderr, "Error: %s\n", r.error().text.c_str());
    return 1;
  }
  std::fflush(nullptr);
  std::quick_exit(0);
}
