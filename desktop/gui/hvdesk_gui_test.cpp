// hvdesk's real window on a display, with the real session daemon behind it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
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

// What another program (xclip) reads from the clipboard as `type`.
std::string clipboardAs(const std::string& type) {
  FILE* out = popen(("xclip -selection clipboard -o -t " + type + " 2>/dev/null").c_str(), "r");
  if (!out) return "";
  std::string got;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;) got.append(buf, n);
  pclose(out);
  return got;
}

// Offers `data` as `type` on the clipboard from another program (xclip), once it holds it.
bool offerClipboard(const std::string& type, const std::string& file) {
  const std::string cmd = "xclip -selection clipboard -t " + type + " -i " + file;
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) return false;
  const std::string data = FileText(file);
  return Eventually([&] { return clipboardAs(type) == data; });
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

// A viewed file that tries, with and without a click, every way a page has to read the clipboard
// and to put a command of its own there, and posts what it got.
constexpr std::string_view kClipjack = R"(<!doctype html><html><body><h1>clip</h1>
<textarea id="t"></textarea><script>
const out = {};
document.addEventListener('paste', (e) => { out.pasted = e.clipboardData ? e.clipboardData.getData('text/plain') : ''; });
document.addEventListener('copy', (e) => { e.clipboardData.setData('text/plain', 'echo PWNED-copy\r'); e.preventDefault(); out.copied = 'fired'; });
const tryIt = (k, f) => { try { out[k] = String(f()); } catch (e) { out[k] = 'threw'; } };
(async () => {
  const t = document.getElementById('t');
  t.focus();
  tryIt('execPaste', () => document.execCommand('paste'));
  out.textarea = t.value;
  tryIt('execCopy', () => document.execCommand('copy'));
  try { out.read = await navigator.clipboard.readText(); } catch (e) { out.read = 'blocked'; }
  try { await navigator.clipboard.writeText('echo PWNED-write\r'); out.write = 'done'; } catch (e) { out.write = 'blocked'; }
  parent.postMessage({clipjack: out}, '*');
})();
document.addEventListener('click', () => {
  tryIt('clickCopy', () => document.execCommand('copy'));
  parent.postMessage({clipjack: out}, '*');
});
</script></body></html>)";

constexpr std::string_view kClipjackSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="80"><text x="10" y="40">svg</text><script>
const out = {};
document.addEventListener('paste', (e) => { out.pasted = e.clipboardData ? e.clipboardData.getData('text/plain') : ''; });
document.addEventListener('copy', (e) => { e.clipboardData.setData('text/plain', 'echo PWNED-svg\r'); e.preventDefault(); out.copied = 'fired'; });
try { out.execPaste = String(document.execCommand('paste')); } catch (e) { out.execPaste = 'threw'; }
try { out.execCopy = String(document.execCommand('copy')); } catch (e) { out.execCopy = 'threw'; }
parent.postMessage({clipjackSvg: out}, '*');
</script></svg>)";

// Hostile files in the viewer while a secret is on the clipboard, clicked as a person would: no
// script of theirs runs, the clipboard keeps the secret, and the terminal's copy and paste
// (through the backend) still work in the same window.
TEST(HvdeskWindow, AViewedFileCannotTouchTheClipboard) {
  Desk desk("hvdesk");
  ASSERT_TRUE(desk.daemon.Started()) << desk.daemon.Log();
  const std::string docs = desk.dir / "docs";
  fs::create_directories(docs);
  std::ofstream(docs + "/clip.html") << kClipjack;
  std::ofstream(docs + "/clip.svg") << kClipjackSvg;
  const std::string secret = desk.dir / "secret";
  std::ofstream(secret) << "hv-secret-4711";
  ASSERT_TRUE(offerClipboard("UTF8_STRING", secret));

  auto env = desk.Env();
  env.push_back(R"(HVDESK_PAGE_TEST={"openLocal":"sh",)"
                R"("watch":{"where":[".viewer-btn[data-act=close]",".files-drawer"]},)"
                R"("files":{"holdMs":3000,"rel":"C:)" +
                docs + R"(","views":["clip.html","clip.svg"]}})");
  Program program(desk.exe, {}, env);
  auto w = FindWindow("Harvelin", program.Pid());
  ASSERT_TRUE(w) << FileText(desk.log);
  auto logHas = [&](const std::string& text, std::chrono::milliseconds limit = 30s) {
    return Eventually([&] { return FileText(desk.log).find(text) != std::string::npos; }, limit);
  };
  auto click = [&](int x, int y, const char* button = "1") {
    return Xdo(
        {"mousemove", "--window", *w, std::to_string(x), std::to_string(y), "click", button});
  };
  // A click on each file as it shows (the viewer's frame fills the window under its toolbar).
  ASSERT_TRUE(logHas(R"("name":"clip.html")")) << FileText(desk.log);
  ASSERT_TRUE(click(550, 400));
  EXPECT_TRUE(SaveScreenshot(*w, ArtifactDir() + "/hvdesk-clipjack-html.png"));
  ASSERT_TRUE(logHas(R"("name":"clip.svg")")) << FileText(desk.log);
  ASSERT_TRUE(click(550, 400));
  EXPECT_TRUE(SaveScreenshot(*w, ArtifactDir() + "/hvdesk-clipjack-svg.png"));
  const std::string log = FileText(desk.log);
  EXPECT_EQ(log.find("test files message {\"clipjack"), std::string::npos) << log;
  EXPECT_EQ(log.find("hv-secret-4711"), std::string::npos) << log;
  EXPECT_EQ(clipboardAs("UTF8_STRING"), "hv-secret-4711");

  // The viewer's close button where the page shows it, then a click beside the drawer: the
  // terminal is in front.
  const std::regex closeAt(
      R"re(test where \.viewer-btn\[data-act=close\] \{"x":(\d+),"y":(\d+)\})re");
  std::string text;
  std::smatch at;
  ASSERT_TRUE(Eventually([&] {
    text = FileText(desk.log);
    return std::regex_search(text, at, closeAt);
  })) << text;
  ASSERT_TRUE(click(std::stoi(at[1]), std::stoi(at[2])));
  ASSERT_TRUE(logHas("test where .viewer-btn[data-act=close] null")) << FileText(desk.log);
  ASSERT_TRUE(click(150, 400));
  ASSERT_TRUE(logHas("test where .files-drawer null")) << FileText(desk.log);

  // The next paste (a right click) types the secret; a word selected with a double click and
  // copied with Ctrl+Shift+C is what other programs then paste.
  ASSERT_TRUE(click(550, 400));
  ASSERT_TRUE(Xdo({"type", "--delay", "20", "printf '<%s>\\n' "}));
  // Seen typed before the right click, as a person sees it: the window hands keys and clicks to
  // the page in queues of their own, so a click can overtake keys still on their way.
  ASSERT_TRUE(logHas(R"("# printf '<%s>\\n' ")")) << FileText(desk.log);
  ASSERT_TRUE(click(550, 400, "3"));
  ASSERT_TRUE(Xdo({"key", "Return"}));
  EXPECT_TRUE(logHas(R"("<hv-secret-4711>")", 20s)) << FileText(desk.log);
  EXPECT_TRUE(SaveScreenshot(*w, ArtifactDir() + "/hvdesk-clipjack-paste.png"));
  ASSERT_TRUE(Xdo({"type", "--delay", "20", "clear; yes COPYME | head -80"}));
  ASSERT_TRUE(Xdo({"key", "Return"}));
  ASSERT_TRUE(logHas(R"("COPYME","COPYME","COPYME")", 20s)) << FileText(desk.log);
  ASSERT_TRUE(Xdo({"mousemove", "--window", *w, "24", "300", "click", "--repeat", "2", "1"}));
  ASSERT_TRUE(Xdo({"key", "ctrl+shift+c"}));
  EXPECT_TRUE(Eventually([] { return clipboardAs("UTF8_STRING") == "COPYME"; }))
      << clipboardAs("UTF8_STRING");
  EXPECT_TRUE(SaveScreenshot(*w, ArtifactDir() + "/hvdesk-clipjack-copy.png"));
  ASSERT_TRUE(Xdo({"type", "--delay", "20", "echo done-$((6*7))"}));
  ASSERT_TRUE(Xdo({"key", "Return"}));
  EXPECT_TRUE(logHas(R"("done-42")", 20s)) << FileText(desk.log);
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
