// The desktop window's bridge in a real WebKitGTK window (needs a display; Xvfb in CI):
//   - call round trips against an empty method, against the floor of a window call that the
//     GTK thread answers itself (no call thread, no backend);
//   - events per second from a backend thread into the page, against the page dispatching the
//     same events without the backend.
// Every event is counted and checked in the page; a lost or reordered one fails the run.
//   window_bench [--smoke]
#include <signal.h>

#include <cstdio>
#include <string>

#include <boost/json/parse.hpp>

#include "internal/sys/test_env.h"
#include "internal/webwin/gtk_host.h"

namespace hv::bench {
const webwin::AssetTable& WindowBenchAssets();
}

int main(int argc, char** argv) {
  using namespace hv;
  namespace json = boost::json;
  signal(SIGPIPE, SIG_IGN);
  bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  sys::testing::TempDir data;

  webwin::Host* host = nullptr;
  json::object figures;
  webwin::Dispatch d;
  d.Add("Empty", [] {});
  d.Add("Emit", [&host](std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) host->Emit("bench:e", i);
  });
  d.Add("Report", [&figures](std::string text) { figures = json::parse(text).as_object(); });
  d.Add("Done", [&host] { host->Quit(); });

  webwin::WindowOptions o;
  o.title = "window bench";
  o.assets = &bench::WindowBenchAssets();
  o.startPath = smoke ? "/index.html#smoke" : "/index.html#full";
  o.dispatch = &d;
  o.dataDir = data / "web";
  o.startup = [&host](webwin::Host& h) { host = &h; };
  webwin::GtkHost window(std::move(o));
  if (auto r = window.Run(); !r) {
    std::fprintf(stderr, "window_bench: %s\n", r.error().text.c_str());
    return 1;
  }
  if (figures.empty()) {
    std::fprintf(stderr, "window_bench: the page reported nothing\n");
    return 1;
  }
  auto num = [](const json::value& v) {
    return v.is_double() ? v.get_double() : double(v.to_number<double>());
  };
  auto& call = figures["call"].as_object();
  auto& floor = figures["windowCall"].as_object();
  auto& ev = figures["events"].as_object();
  auto& disp = figures["dispatch"].as_object();
  double count = num(figures["count"]);
  double p50 = num(call["p50"]), p99 = num(call["p99"]);
  double floor50 = num(floor["p50"]);
  std::printf(
      "call round trip, %g calls (means of %g): p50 %.3f ms  p99 %.3f ms  target 1 ms: ratio "
      "%.2f\n",
      num(figures["calls"]), num(call["group"]), p50, p99, p50 / 1.0);
  std::printf(
      "limit, window call on the GTK thread:     p50 %.3f ms                    ratio %.2f\n",
      floor50, p50 / floor50);
  bool lost = num(ev["got"]) != count || num(ev["wrong"]) != 0 || num(disp["got"]) != count;
  double rate = num(ev["got"]) / num(ev["seconds"]);
  double pageRate = num(disp["got"]) / num(disp["seconds"]);
  std::printf("events into the page, %g:       %9.0f /s   target 50000/s: ratio %.2f\n", count,
              rate, rate / 50000);
  std::printf("limit, page dispatch alone:         %9.0f /s   ratio %.2f\n", pageRate,
              rate / pageRate);
  if (lost) {
    std::printf("FAILED: %g of %g events arrived, %g out of order\n", num(ev["got"]), count,
                num(ev["wrong"]));
    return 1;
  }
  std::fflush(nullptr);
  std::quick_exit(0);
}
