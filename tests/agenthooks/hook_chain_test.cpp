// The hook chain end to end: hooks installed into a home folder, a session of the real hvsession
// running a stand-in agent that reads its settings file and runs its hook, hvnotify reporting
// the agent's event, and the attached client receiving it.
#include <filesystem>

#include <gtest/gtest.h>

#include "internal/agenthooks/agenthooks.h"
#include "tests/sessiond/harness.h"

namespace hv::agenthooks {
namespace {

namespace fs = std::filesystem;
using namespace sessiond::testing;

// The agent events among the frames an attached client received.
std::vector<ipc::SessionEvent> agentEvents(const std::vector<ipc::Frame>& frames) {
  std::vector<ipc::SessionEvent> out;
  for (const ipc::Frame& f : frames) {
    auto e = ipc::Decode<ipc::SessionEvent>(f.payload);
    if (f.type == ipc::FrameEvent && e && e->type == "agent") out.push_back(*e);
  }
  return out;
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
    EXPECT_NE(client->ReadUntil("turn over", 15s).find("turn over"), std::string::npos);
    auto events = agentEvents(client->others);
    ASSERT_EQ(events.size(), 1u) << daemon.Log();
    EXPECT_EQ(events[0].agent, c.agent);
    EXPECT_EQ(events[0].event, "done");
    EXPECT_EQ(events[0].text, answer);
    EXPECT_EQ(events[0].session, id);
  }
}

}  // namespace
}  // namespace hv::agenthooks
