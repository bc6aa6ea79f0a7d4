// Listing, preview and attachStart against real tmux servers of the test's own.
#include "internal/conapi/consoles.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "internal/conapi/conapi.h"
#include "internal/conapi/test_tmux.h"
#include "internal/sessmeta/sessmeta.h"

namespace hv::conapi {
namespace {

using testing::Eventually;

class ConsolesTest : public ::testing::Test {
 protected:
  // As in the programs: a write to a tmux client that has ended fails rather than ending us.
  ConsolesTest() { signal(SIGPIPE, SIG_IGN); }

  std::optional<ConsoleInfo> find(int pid) {
    for (auto& c : listAttachableConsoles()) {
      if (c.pid == pid) return c;
    }
    return std::nullopt;
  }

  sys::testing::TempDir home_;
  sys::testing::ScopedEnv homeVar_{"HOME", home_.path()};
  testing::TmuxServers tmux_;
};

TEST_F(ConsolesTest, ListsShellPanesWithTheirTitlesButNotOurOwn) {
  const int mine = tmux_.Start("mine");
  const int ours = tmux_.Start("ours", 60, 12, "hvsession");  // a server our daemon started
  ASSERT_GT(mine, 0);
  ASSERT_GT(ours, 0);
  const std::string socket = tmux_.Socket("mine");
  ASSERT_TRUE(tmux_.Run(socket, {"select-pane", "-T", "build box"}));
  // A pane running something other than a shell is not offered.
  ASSERT_TRUE(tmux_.Run(socket, {"split-window", "-d", "sleep", "1000"}));

  auto listed = listAttachableConsoles();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], (ConsoleInfo{mine, "bash", "build box", ""}));

  // Without a title of its own a pane is titled after its window.
  ASSERT_TRUE(tmux_.Run(socket, {"select-pane", "-T", ""}));
  ASSERT_TRUE(tmux_.Run(socket, {"rename-window", "editor"}));
  EXPECT_EQ(find(mine)->title, "editor");
}

TEST_F(ConsolesTest, PreviewKeepsThePaneSizeAndCountsAWideCharacterOnce) {
  const int pid = tmux_.Start("p", 50, 8);
  ASSERT_GT(pid, 0);
  const std::string socket = tmux_.Socket("p");
  ASSERT_TRUE(tmux_.Run(socket, {"send-keys", "clear", "Enter"}));
  ASSERT_TRUE(Eventually([&] { return tmux_.Capture(socket) == "$"; }));
  Preview one = previewConsole(pid);
  EXPECT_EQ(one.text, "$");
  EXPECT_EQ(one.cols, 50);
  EXPECT_EQ(one.rows, 8);

  ASSERT_TRUE(tmux_.Run(
      socket, {"send-keys", "clear; printf '\\344\\270\\255|\\033[44m \\033[0m\\n'", "Enter"}));
  ASSERT_TRUE(Eventually([&] { return tmux_.Capture(socket).starts_with("\xe4\xb8\xad|"); }));
  EXPECT_EQ(previewConsole(pid).text, "\xe4\xb8\xad|\n$");

  // Anything not offered previews as nothing.
  EXPECT_EQ(previewConsole(getpid()).cols, 0);
  EXPECT_EQ(previewConsole(999999999).rows, 0);
}

TEST_F(ConsolesTest, AttachStartNewAndResume) {
  const int pid = tmux_.Start("a");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(tmux_.Run(tmux_.Socket("a"), {"select-pane", "-T", "work"}));
  const std::string target = std::to_string(pid);
  const std::string id = "attach-" + target;

  auto started = attachStart("", target);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->id, id);
  EXPECT_EQ(started->target, target);
  EXPECT_EQ(
      sessmeta::GetConfig(id),
      (sessmeta::Config{.attachTarget = target, .attachImage = "bash", .attachTitle = "work"}));
  EXPECT_EQ(attachLive().count(id), 1u);
  started->release();
  EXPECT_TRUE(attachLive().empty());

  auto resumed = attachStart(id, "ignored");
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->id, id);
  EXPECT_EQ(resumed->target, target);
  resumed->release();

  // The saved process id now runs another program: refused.
  sessmeta::SetConfig("attach-reused", {.attachTarget = target, .attachImage = "zsh"});
  EXPECT_FALSE(attachStart("attach-reused", ""));
  // The shell ended.
  ASSERT_TRUE(tmux_.Run(tmux_.Socket("a"), {"kill-server"}));
  EXPECT_FALSE(attachStart(id, ""));
  EXPECT_TRUE(attachLive().empty());
}

TEST_F(ConsolesTest, BadTargetsFailAndSaveNothing) {
  const int pid = tmux_.Start("b");
  const int ours = tmux_.Start("o", 60, 12, "hvsession");
  ASSERT_GT(pid, 0);
  ASSERT_GT(ours, 0);
  const std::string p = std::to_string(pid);
  const std::vector<std::string> targets = {"abc",
                                            "",
                                            "+" + p,
                                            " " + p,
                                            p + " ",
                                            p + "x",
                                            "-1",
                                            "0",
                                            "999999999",
                                            std::to_string(ours),
                                            std::to_string(getpid()),
                                            "\xd9\xa1"};
  for (const std::string& target : targets) {
    EXPECT_FALSE(attachStart("", target)) << target;
  }
  EXPECT_FALSE(attachStart("attach-unsaved", p));
  EXPECT_TRUE(sessmeta::IDs().empty());
  EXPECT_TRUE(attachLive().empty());
}

// A mirrored pane as the console interface reads it: size, cursor, cells, typed keys.
TEST_F(ConsolesTest, ConsoleReadsAndTypesIntoThePane) {
  const int pid = tmux_.Start("c", 40, 6);
  ASSERT_GT(pid, 0);
  const std::string socket = tmux_.Socket("c");
  auto con = AttachConsole(pid);
  ASSERT_TRUE(con);
  const KeyEvent keys[] = {{.virtualKey = 0, .ch = u'e'}, {.virtualKey = 0, .ch = u'c'},
                           {.virtualKey = 0, .ch = u'h'}, {.virtualKey = 0, .ch = u'o'},
                           {.virtualKey = 0, .ch = u' '}, {.virtualKey = 0, .ch = u'h'},
                           {.virtualKey = 0, .ch = u'i'}, {.virtualKey = 13, .ch = 13}};
  ASSERT_TRUE((*con)->WriteInput(keys));
  ASSERT_TRUE(Eventually([&] { return tmux_.Capture(socket) == "$ echo hi\nhi\n$"; }));
  auto info = (*con)->BufferInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 40);
  EXPECT_EQ(info->height, 6);
  EXPECT_EQ(info->cursorX, 2);
  EXPECT_EQ(info->cursorY, 2);
  auto cells = (*con)->ReadOutput(1, 2, 40);
  ASSERT_TRUE(cells);
  ASSERT_EQ(cells->size(), 80u);
  EXPECT_EQ((*cells)[0].ch, u'h');
  EXPECT_EQ((*cells)[40].ch, u'$');

  // A pane that is resized is read at its new size; one that closes fails the read.
  ASSERT_TRUE(tmux_.Run(socket, {"resize-window", "-x", "30", "-y", "5"}));
  ASSERT_TRUE(Eventually([&] {
    auto i = (*con)->BufferInfo();
    return i && i->width == 30 && i->height == 5;
  }));
  ASSERT_TRUE(tmux_.Run(socket, {"kill-server"}));
  EXPECT_FALSE((*con)->BufferInfo());
  EXPECT_FALSE((*con)->ReadOutput(0, 0, 30));
}

}  // namespace
}  // namespace hv::conapi
