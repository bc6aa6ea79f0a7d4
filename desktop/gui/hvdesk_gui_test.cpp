// hvdesk's real window on a display, with the real session daemon behind it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "internal/sys/file.h"
#include "internal/sys/test_env.h"
#include "tests/fakes/notify/fake_notify.h"
#include "tests/gui/gui_harness.h"
#include "tests/sessiond/harness.h"

namespace hv::desktop {
namespace {

namespace fs = std::filesystem;
using namespace gui::testing;
using sys::testing::TempDir;

// A signed-in user's folders and the real session daemon, for one hvdesk copied in as `exe`.
struct Desk {
  explicit Desk(const std::string& exe) {
    fs::create_directories(dir / "bin");
    fs::copy_file(HV_BIN_DIR "/" + exe, dir / "bin/hvdesk");
    fs::create_directories(dir / "cfg/harvelin");
    std::ofstream(dir / "cfg/harvelin/auth-key.txt") << "key-1\n";
    fs::permissions(dir / "cfg/harvelin/auth-key.txt",
                    fs::perms::owner_read | fs::perms::owner_write);
  }
  std::vector<std::string> Env() const {
    return {"HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir / "cfg",
            "XDG_RUNTIME_DIR=" + dir / "run", "HARVELIN_SESSIOND=" + daemon.Addr(),
            "HARVELIN_TOKEN=" + std::string(sessiond::testing::kToken)};
  }
  sessiond::testing::Daemon daemon;
  TempDir dir;
  const std::string exe = dir / "bin/hvdesk";
  const std::string log = dir / "bin/desktop.log";
};

TEST(HvdeskWindow, OpensServesThePageAndStaysSingle) {
  Desk desk("hvdesk-selfcheck");
  ASSERT_TRUE(desk.daemon.Started()) << desk.daemon.Log();
  const auto env = desk.Env();
  const std::string& log = desk.log;

  Program first(desk.exe, {}, env);
  auto w = FindWindow("Harvelin", first.Pid());
  ASSERT_TRUE(w) << FileText(log);
  auto g = WindowGeometry(*w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 1100);
  EXPECT_EQ(g->height, 760);
  EXPECT_EQ(*FindWindow("Harvelin"), *w);  // one window of that name

  // The page's self-check: calls, refused calls, and a local session's output in order.
  ASSERT_TRUE(Eventually([&] { return FileText(log).find("[js/") == std::string::npos; }));
  ASSERT_TRUE(Eventually(
      [&] {
        Xdo({"mousemove", "--window", *w, "100", "80", "click", "1"});
        return Eventually([&] { return FileText(log).find("selfcheck") != std::string::npos; }, 2s);
      },
      20s))
      << FileText(log);
  ASSERT_TRUE(Eventually(
      [&] {
        return FileText(log).find("] selfcheck ok") != std::string::npos ||
               FileText(log).find("selfcheck failed") != std::string::npos;
      },
      30s));
  EXPECT_NE(FileText(log).find("[js/info] selfcheck ok"), std::string::npos) << FileText(log);
  EXPECT_TRUE(SaveScreenshot(*w, ArtifactDir() + "/hvdesk-window.png"));

  // A second start hands over to the first: it exits 0 and the window comes back.
  ASSERT_TRUE(Xdo({"windowminimize", "--sync", *w}));
  Program second(desk.exe, {}, env);
  EXPECT_EQ(second.WaitExit(20s), 0);
  EXPECT_TRUE(Eventually([&] { return WindowVisible(*w); })) << "not shown again";
  EXPECT_FALSE(first.WaitExit(0ms));

  // The page's close button ends the program.
  ASSERT_TRUE(Xdo({"mousemove", "--window", *w, "1080", "16", "click", "1"}));
  EXPECT_EQ(first.WaitExit(20s), 0);
}

// The web interface in the real window: a local tab on the real daemon, typed into with the
// keyboard; the page (in test mode) logs its terminal's text whenever output pauses.
TEST(HvdeskWindow, WebInterfaceRunsALocalTerminal) {
  Desk desk("hvdesk");
  ASSERT_TRUE(desk.daemon.Started()) << desk.daemon.Log();
  const std::string testMode = R"(HVDESK_PAGE_TEST={"openLocal":"sh"})";
  auto env = desk.Env();
  env.push_back(testMode);
  Program desk_program(desk.exe, {}, env);
  auto w = FindWindow("Harvelin", desk_program.Pid());
  ASSERT_TRUE(w) << FileText(desk.log);
  ASSERT_TRUE(
      Eventually([&] { return FileText(desk.log).find("test screen") != std::string::npos; }, 30s))
      << FileText(desk.log);
  Xdo({"mousemove", "--window", *w, "550", "400", "click", "1"});
  ASSERT_TRUE(Xdo({"type", "--delay", "20", "echo hi"}));
  ASSERT_TRUE(Xdo({"key", "Return"}));
  // The echoed command, then its output on a line of its own.
  EXPECT_TRUE(Eventually(
      [&] { return FileText(desk.log).find(R"(echo hi","hi")") != std::string::npos; }, 20s))
      << FileText(desk.log);
  std::this_thread::sleep_for(1s);  // the text is in the buffer; let a frame draw it
  EXPECT_TRUE(SaveScreenshot(*w, ArtifactDir() + "/hvdesk-terminal.png"));
}

// Offers `data` as `type` on the clipboard from another program (xclip), once it holds it.
bool offerClipboard(const std::string& type, const std::string& file) {
  const std::string cmd = "xclip -selection clipboard -t " + type + " -i " + file;
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) return false;
  const std::string data = FileText(file);
  return Eventually([&] {
    FILE* out = popen(("xclip -selection clipboard -o -t " + type + " 2>/dev/null").c_str(), "r");
    if (!out) return false;
    std::string got;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;) got.append(buf, n);
    pclose(out);
    return got == data;
  });
}

// Files and an image copied in other programs, pasted into a local terminal of the real window:
// the shell receives the quoted paths and the saved image's path.
TEST(HvdeskWindow, PastesCopiedFilesAndImagesIntoATerminal) {
  Desk desk("hvdesk");
  ASSERT_TRUE(desk.daemon.Started()) << desk.daemon.Log();
  auto env = desk.Env();
  env.push_back(R"(HVDESK_PAGE_TEST={"openLocal":"sh"})");
  Program program(desk.exe, {}, env);
  auto w = FindWindow("Harvelin", program.Pid());
  ASSERT_TRUE(w) << FileText(desk.log);
  ASSERT_TRUE(
      Eventually([&] { return FileText(desk.log).find("test screen") != std::string::npos; }, 30s))
      << FileText(desk.log);
  Xdo({"mousemove", "--window", *w, "550", "400", "click", "1"});

  // Two files, one with a blank and one with $(...) in its name; `printf '<%s>\n'` shows each
  // argument the shell got.
  const std::string uris = desk.dir / "uris";
  std::ofstream(uris) << "file://" << (desk.dir / "a%20b.txt") << "\r\nfile://"
                      << (desk.dir / "%24(id).txt") << "\r\n";
  ASSERT_TRUE(offerClipboard("text/uri-list", uris));
  ASSERT_TRUE(Xdo({"type", "--delay", "20", "printf '<%s>\\n' "}));
  ASSERT_TRUE(Xdo({"key", "ctrl+shift+v"}));
  ASSERT_TRUE(Xdo({"key", "Return"}));
  const std::string a = "<" + (desk.dir / "a b.txt") + ">",
                    b = "<" + (desk.dir / "$(id).txt") + ">";
  EXPECT_TRUE(Eventually(
      [&] {
        const std::string text = FileText(desk.log);
        return text.find("\"" + a + "\",\"" + b + "\"") != std::string::npos;
      },
      20s))
      << FileText(desk.log);

  // An image: its saved file's path.
  const std::string png = desk.dir / "pixel.png";
  std::ofstream(png, std::ios::binary) << std::string(
      "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4"
      "\x89\0\0\0\rIDATx\x9c"
      "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0"
      "\0\0IEND\xae"
      "B`\x82",
      67);
  ASSERT_TRUE(offerClipboard("image/png", png));
  ASSERT_TRUE(Xdo({"type", "--delay", "20", "printf '<%s>\\n' "}));
  ASSERT_TRUE(Xdo({"key", "ctrl+shift+v"}));
  ASSERT_TRUE(Xdo({"key", "Return"}));
  const std::string saved = "<" + (desk.dir / "run/harvelin/harvelin-clip-");
  EXPECT_TRUE(
      Eventually([&] { return FileText(desk.log).find("\"" + saved) != std::string::npos; }, 20s))
      << FileText(desk.log);
  EXPECT_TRUE(SaveScreenshot(*w, ArtifactDir() + "/hvdesk-paste.png"));
}

// A notification of the page through the desktop's notification service (a fake on a private
// bus): a click brings the minimised window back and reaches the page.
TEST(HvdeskWindow, ShowsNotificationsAndTheirClicksComeBack) {
  fakes::PrivateBus bus;
  ASSERT_FALSE(bus.Address().empty());
  fakes::FakeNotifications service(bus.Address());
  ASSERT_TRUE(service.Owned());
  Desk desk("hvdesk");
  ASSERT_TRUE(desk.daemon.Started()) << desk.daemon.Log();
  auto env = desk.Env();
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.Address());
  env.push_back(
      R"(HVDESK_PAGE_TEST={"notify":{"title":"Tab · Claude Finished","body":"<b>done</b>"}})");
  Program program(desk.exe, {}, env);
  auto w = FindWindow("Harvelin", program.Pid());
  ASSERT_TRUE(w) << FileText(desk.log);
  ASSERT_TRUE(service.WaitCalls(1, 30s)) << FileText(desk.log);
  auto call = service.Calls()[0];
  EXPECT_EQ(call.appName, "Harvelin");
  EXPECT_EQ(call.desktopEntry, "harvelin");
  EXPECT_EQ(call.summary, "Tab · Claude Finished");
  EXPECT_EQ(call.body, "&lt;b&gt;done&lt;/b&gt;");

  ASSERT_TRUE(Xdo({"windowminimize", "--sync", *w}));
  service.Click(call.id);
  EXPECT_TRUE(Eventually([&] { return WindowVisible(*w); })) << "not shown again";
  EXPECT_TRUE(Eventually([&] {
    return FileText(desk.log).find("[js/INFO] test notify click") != std::string::npos;
  })) << FileText(desk.log);
}

// Voice input in the real window: WebKitGTK's synthetic microphone streamed to the fake speech
// service of hvfake, whose final text is typed into a local terminal, then Enter.
TEST(HvdeskWindow, VoiceInputTypesTheRecognisedTextIntoATerminal) {
  Program fake(HV_BIN_DIR "/hvfake", {});
  auto controld = fake.ReadLineWith("controld ");
  ASSERT_TRUE(controld);
  Desk desk("hvdesk");
  ASSERT_TRUE(desk.daemon.Started()) << desk.daemon.Log();
  std::ofstream(desk.dir / "cfg/harvelin/auth-key.txt") << "ak-test-0123456789\n";
  auto env = desk.Env();
  env.push_back("HARVELIN_CONTROLD_URL=" + controld->substr(9));
  env.push_back("HV_WEBWIN_MOCK_CAPTURE=1");
  env.push_back(R"(HVDESK_PAGE_TEST={"openLocal":"sh","voice":true})");
  Program program(desk.exe, {}, env);
  auto w = FindWindow("Harvelin", program.Pid());
  ASSERT_TRUE(w) << FileText(desk.log);
  // The fake's partial text, then its final "hello" run by the shell.
  EXPECT_TRUE(Eventually(
      [&] { return FileText(desk.log).find("test voice partial hel") != std::string::npos; }, 30s))
      << FileText(desk.log);
  EXPECT_TRUE(Eventually(
      [&] { return FileText(desk.log).find("hello: not found") != std::string::npos; }, 20s))
      << FileText(desk.log);
  EXPECT_TRUE(SaveScreenshot(*w, ArtifactDir() + "/hvdesk-voice.png"));
}

}  // namespace
}  // namespace hv::desktop
