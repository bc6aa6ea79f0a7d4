// The pairing-code prompt on a display: hvhostd's dialog, typed into with the keyboard.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "hostd/adb/prompt_code.h"
#include "internal/co/coro.h"
#include "internal/sys/test_env.h"
#include "tests/gui/gui_harness.h"

namespace hv::hostd {
namespace {

using namespace gui::testing;

// promptText on a thread of its own; the test drives the dialog meanwhile.
std::future<std::optional<std::string>> prompt(std::string title, std::string message) {
  return std::async(std::launch::async, [title, message] {
    boost::asio::io_context io;
    return co::RunBlocking(io, promptText(title, message, HV_BIN_DIR "/hvhostd"));
  });
}

bool running(std::future<std::optional<std::string>>& f) {
  return f.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout;
}

TEST(PairingPrompt, TakesSixDigitsFromTheKeyboard) {
  // Quotes and shell characters in the title reach the window as they are.
  const std::string title = "Harvelin - Pairing Device 'a' \"$(b)\" <c>";
  auto result = prompt(title,
                       "Enter the pairing code shown on the phone\n(Wireless debugging -> Pair "
                       "device with pairing code):");
  auto w = FindWindow("Harvelin - Pairing Device.*");
  ASSERT_TRUE(w);
  EXPECT_EQ(Xdo({"getwindowname", *w}), title);
  auto g = WindowGeometry(*w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 452);
  EXPECT_EQ(g->height, 214);
  ASSERT_TRUE(Xdo({"windowactivate", "--sync", *w}));

  // Backspace on nothing, then five digits from both rows: Return does not confirm yet.
  ASSERT_TRUE(Xdo({"key", "--delay", "30", "BackSpace", "1", "2", "KP_3", "4", "KP_5", "Return"}));
  EXPECT_TRUE(running(result));
  // A seventh digit is ignored; Backspace takes the last one back.
  ASSERT_TRUE(Xdo({"key", "--delay", "30", "9", "8", "BackSpace", "6"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let a frame draw the cells
  EXPECT_TRUE(SaveScreenshot(*w, ArtifactDir() + "/pairing-prompt.png"));
  EXPECT_TRUE(running(result));
  ASSERT_TRUE(Xdo({"key", "Return"}));
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), std::optional<std::string>("123456"));
}

TEST(PairingPrompt, EscapeCancels) {
  auto result = prompt("Harvelin - Pairing Device", "Enter the code");
  auto w = FindWindow("Harvelin - Pairing Device");
  ASSERT_TRUE(w);
  ASSERT_TRUE(Xdo({"windowactivate", "--sync", *w}));
  ASSERT_TRUE(Xdo({"key", "--delay", "30", "1", "2", "3", "Escape"}));
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), std::nullopt);
}

TEST(PairingPrompt, NoDisplayMeansCancelled) {
  sys::testing::ScopedEnv x11("DISPLAY", std::nullopt), wayland("WAYLAND_DISPLAY", std::nullopt);
  EXPECT_EQ(prompt("Harvelin - Pairing Device", "Enter the code").get(), std::nullopt);
}

}  // namespace
}  // namespace hv::hostd
