// The daemon out of descriptors. Runs against the optimised hvsession only: the sanitizers' own
// checks need a spare descriptor (a pipe) and fail when there is none.
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sessiond/harness.h"

namespace hv::sessiond::testing {
namespace {

TEST(Program, AcceptErrorsBackOffAndAcceptingResumes) {
  // A low descriptor limit makes accept fail with EMFILE while clients keep connecting.
  Daemon d({.wrapper = {"prlimit", "--nofile=24"}});
  ASSERT_TRUE(d.Started()) << d.Log();
  std::vector<std::unique_ptr<Conn>> held;
  for (int i = 0; i < 40; ++i) {
    if (auto c = Conn::Dial(d.Addr())) held.push_back(std::move(c));
  }
  ASSERT_TRUE(d.WaitLog("accept: Too many open files\n")) << d.Log();
  std::this_thread::sleep_for(1s);
  auto log = d.Log();
  std::size_t failures = 0;
  for (std::size_t at = 0; (at = log.find("accept: ", at)) != std::string::npos; ++at) ++failures;
  EXPECT_LT(failures, 40u) << "accept errors are not backed off";
  held.clear();
  EXPECT_TRUE(Eventually([&] {
    auto c = Conn::Dial(d.Addr());
    return c && c->Call(Op("list")) == R"({"ok":true})";
  }));
}

}  // namespace
}  // namespace hv::sessiond::testing
