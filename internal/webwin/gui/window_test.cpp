// The window layer in a real WebKitGTK window: calls, events, frames, files, storage and input,
// each scenario in a probe program of its own.
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "internal/sys/test_env.h"
#include "tests/gui/gui_harness.h"

namespace hv::webwin {
namespace {

namespace json = boost::json;
using namespace gui::testing;
using sys::testing::TempDir;

const std::string kProbe = HV_BIN_DIR "/../tests/webwin-probe";

class Window : public ::testing::Test {
 protected:
  // Runs the probe on `scenario` and returns its first report.
  json::object run(const std::string& scenario, std::optional<Program>* keep = nullptr) {
    std::optional<Program> local;
    auto& p = keep ? *keep : local;
    p.emplace(kProbe, std::vector<std::string>{data_ / "web", "/index.html#" + scenario});
    auto line = p->ReadLineWith("\"report\"", 40s);
    if (!line) {
      ADD_FAILURE() << "no report from " << scenario;
      return {};
    }
    auto report = json::parse(*line).as_object()["report"].as_object();
    if (!keep) {
      EXPECT_EQ(p->WaitExit(10s), 0);
    }
    return report;
  }
  TempDir data_;
};

TEST_F(Window, CallsRunAtOnceAndRejectionsCarryTheBackendsText) {
  auto r = run("calls");
  EXPECT_EQ(r["gate"], true);  // 16 blocking calls were inside the backend together
  EXPECT_EQ(r["echo"].as_string(), "héllo ✓");
  EXPECT_EQ(r["big"], true);
  EXPECT_EQ(r["fail"].as_string(), "boom: host-key-changed");
  EXPECT_EQ(r["unknown"].as_string(), "unknown method Nope");
  EXPECT_EQ(r["arity"].as_string(), "Echo: takes 1 arguments, got 0");
  EXPECT_EQ(r["type"].as_string(), "Echo: argument 1 must be text");
  EXPECT_EQ(r["env"], true);
  EXPECT_EQ(r["raw"].as_string(), "malformed call");
}

TEST_F(Window, TenThousandEventsFromFourThreadsArriveInOrder) {
  auto r = run("events");
  EXPECT_EQ(r["total"], 10000);
  EXPECT_EQ(r["wrong"], 0);
}

TEST_F(Window, FramesCannotCallTheBackend) {
  auto r = run("frames");
  auto frames = r["frames"].as_array();
  ASSERT_EQ(frames.size(), 2u);
  auto same = frames[0].as_object(), sandboxed = frames[1].as_object();
  EXPECT_EQ(same["frame"].as_string(), "same-origin");
  EXPECT_EQ(same["bridge"].as_string(), "undefined");
  EXPECT_EQ(same["call"].as_string(), "not allowed");
  EXPECT_EQ(sandboxed["frame"].as_string(), "sandboxed");
  EXPECT_EQ(sandboxed["bridge"].as_string(), "undefined");
  EXPECT_EQ(sandboxed["parentBridge"].as_string(), "blocked");
  EXPECT_EQ(sandboxed["call"].as_string(), "not allowed");
}

TEST_F(Window, BuiltInFilesAndStreamedRoutes) {
  auto r = run("assets");
  EXPECT_EQ(r["text"].as_string(), "the probe's text asset\n");
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(r["header"].as_string(), "q=1");
  EXPECT_EQ(r["type"].as_string(), "application/octet-stream");
  EXPECT_EQ(r["pattern"], true);
  EXPECT_EQ(r["missing"], 404);
  EXPECT_EQ(r["raw"].as_string(), "/stream/a%2Fb%20c");
  EXPECT_EQ(r["aborted"].as_string(), "failed");
}

TEST_F(Window, LocalStorageSurvivesARestart) {
  EXPECT_EQ(run("storage-write")["stored"].as_string(), "kept");
  EXPECT_EQ(run("storage-read")["stored"].as_string(), "kept");
  auto mode = std::filesystem::status(data_ / "web").permissions();
  EXPECT_EQ(mode, std::filesystem::perms::owner_all);
}

TEST_F(Window, LinksOpenOutsideAndTheBarDragsTheWindow) {
  std::optional<Program> p;
  auto r = run("input", &p);
  EXPECT_EQ(r["ready"].as_string(), "hvapp://app/index.html#input");  // scripted navigation refused
  auto w = FindWindow("webwin probe", p->Pid());
  ASSERT_TRUE(w);
  auto before = WindowGeometry(*w);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->width, 640);
  EXPECT_EQ(before->height, 480);

  ASSERT_TRUE(Xdo({"mousemove", "--window", *w, "60", "115", "click", "1"}));
  auto opened = p->ReadLineWith("\"external\"", 10s);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, R"({"external":"https://example.invalid/opened"})");

  // Held and moved as a hand does: the drag begins once the page's call reaches the window, and
  // the window follows the moves from then on.
  ASSERT_TRUE(Xdo({"mousemove", "--window", *w, "300", "20", "mousedown", "1"}));
  for (int step = 0; step < 40; ++step) {
    ASSERT_TRUE(Xdo({"mousemove_relative", "--sync", "4", "3"}));
    std::this_thread::sleep_for(30ms);
  }
  ASSERT_TRUE(Xdo({"mouseup", "1"}));
  EXPECT_TRUE(Eventually([&] {
    auto after = WindowGeometry(*w);
    return after && after->x >= before->x + 100 && after->y >= before->y + 60;
  })) << "the window did not follow the drag";
}

}  // namespace
}  // namespace hv::webwin
