// hvlogin: the sign-in window. Signs in through the web site (the account key goes to -out, or
// standard output, and to auth-key.txt), or with -logout signs out. Exit codes: 0 done, 1 closed
// or cancelled, 2 no window.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "internal/sys/flags.h"
#include "internal/sys/paths.h"
#include "internal/telemetry/telemetry.h"
#include "internal/uitext/language.h"
#include "internal/uitext/page_texts.h"
#include "internal/version/version.h"
#include "internal/webwin/gtk_host.h"
#include "internal/webwin/single_instance.h"
#include "signin/login_app.h"

namespace hv::signin {
const webwin::AssetTable& PageAssets();  // the window's page, built into the program
}

int main(int argc, char** argv) {
  using namespace hv;
  version::PrintIfVersionFlag("hvlogin", argc, argv);
  signal(SIGPIPE, SIG_IGN);

  std::string out;
  signin::Options o;
  o.site = sys::Setting("HARVELIN_SITE_URL", HV_SITE_URL);
  o.controld = sys::Setting("HARVELIN_CONTROLD_URL", HV_CONTROLD_URL);
  sys::FlagSet fs("hvlogin");
  fs.String("out", &out, "write {token,email} JSON here on success (else stdout)");
  fs.String("site", &o.site, "website base that serves signin.html");
  fs.String("controld", &o.controld, "control-plane base URL (revoke on sign-out)");
  fs.Bool("logout", &o.logout, "show the sign-out confirmation instead of the sign-in panel");
  fs.String("caller", &o.caller,
            "relaunch this executable after a successful sign-in (login-first hand-off)");
  std::vector<std::string> args(argv + 1, argv + argc);
  fs.Parse(args);

  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread ioThread([&io] { io.run(); });
  telemetry::Init(io.get_executor(),
                  {.platform = "login", .build = version::kBuild, .spillFolder = ""});

  signin::LoginApp app(o, io.get_executor());
  webwin::Dispatch dispatch;
  app.Bind(dispatch);

  webwin::WindowOptions w = webwin::CardWindow("Harvelin", 640, 480);
  w.assets = &signin::PageAssets();
  // The page's words that the interface texts hold, in the language of this PC's windows.
  uitext::applyLanguage();
  w.pageEnv = boost::json::object{
      {"texts", uitext::PageTexts(uitext::T(),
                                  {"SignInButton", "CancelButton", "TraySignOut", "CloseButton"})}};
  w.dispatch = &dispatch;
  w.instanceName = webwin::InstanceName("login");
  webwin::GtkHost* window = nullptr;
  w.startup = [&](webwin::Host& host) {
    app.startup(host);
    window->RaiseBriefly(std::chrono::milliseconds(800));
  };

  webwin::GtkHost gtk(std::move(w));
  window = &gtk;

  auto ran = gtk.Run();
  int code = 1;
  if (!ran) {
    std::fprintf(stderr, "Error: %s\n", ran.error().text.c_str());
    code = 2;
  } else if (auto outcome = app.TakeOutcome(); o.logout) {
    code = outcome && (*outcome)["ok"].starts_with("1") ? 0 : 1;
  } else if (outcome && outcome->contains("token")) {
    std::string text = signin::OutcomeJSON(*outcome);
    code = 0;
    if (out.empty()) {
      std::fwrite(text.data(), 1, text.size(), stdout);
    } else if (auto written = signin::WriteOutFile(out, text); !written) {
      std::fprintf(stderr, "Error: %s\n", written.error().text.c_str());
      code = 1;
    }
  }
  auto closed = boost::asio::co_spawn(io, telemetry::Close(), boost::asio::use_future);
  closed.wait_for(std::chrono::seconds(3));
  std::fflush(nullptr);
  std::quick_exit(code);
}
