// The hook chain end to end: hooks installed into a home folder, a session of the real hvsession
// running a stand-in agent that reads its settings file and runs its hook, hvnotify reporting
// the agent's event, and the attached client receiving it.
#include <chrono>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "internal/agenthooks/agenthooks.h"
#include "tests/sessiond/harness.h"

namespace hv::agenthooks {
namespace {

namespace fs = std::filesystem;
using namespace sessiond::testing;

// The first agent event the attached client receives (output and other events skipped).
std::optional<ipc::SessionEvent> nextAgentEvent(Conn& client, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto f = client.Next(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!f) break;
    auto e = ipc::Decode<ipc::SessionEvent>(f->payload);
    if (f->type == ipc::FrameEvent && e && e->type == "agent") return *e;
  }
  return std::nullopt;
}

TEST(HookChain, AFinishedTurnReachesTheAttachedClient) {
  Daemon daemon;
  ASSERT_TRUE(daemon.Started()) << daemon.Log();
  struct Case {
    std::string agent, folder, notifyBin;
  } cases[] = {
      {"claude", "", HV_BIN_DIR "/hvnotify"},
      {"codex", ".codex", HV_BIN_DIR "/hvnotify"},
      {"copilot", ".copilot", HV_BIN_DIR "/hvnotify"},
      // Hooks that name the daemon itself: its hook words hand over to hvnotify beside it.
      {"gemini", ".gemini", daemon.Exe()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent);
    sys::testing::TempDir home;
    if (!c.folder.empty()) fs::create_directories(home / c.folder);
    const Provider* agent = Lookup(c.agent);
    std::string path;
    {
      sys::testing::ScopedEnv env("HOME", home.path());
      path = agent->SettingsPath().value();
    }
    ASSERT_FALSE(agent->EnableHooks(path, c.notifyBin));

    const std::string answer = "Finished-the-" + c.agent + "-refactor.";
    auto [client, id] =
        NewSession(daemon,
                   "/usr/bin/python3 " HV_SOURCE_DIR "/tests/agenthooks/fake_agent.py " + c.agent +
                       " " + answer,
                   {"PATH=/usr/bin:/bin", "HOME=" + home.path()}, true);
    ASSERT_FALSE(id.empty());
    auto event = nextAgentEvent(*client, 15s);
    ASSERT_TRUE(event) << daemon.Log();
    EXPECT_EQ(event->agent, c.agent);
    EXPECT_EQ(event->event, "done");
    EXPECT_EQ(event->text, answer);
    EXPECT_EQ(event->session, id);
  }
}

}  // namespace
}  // namespace hv::agenthooks
