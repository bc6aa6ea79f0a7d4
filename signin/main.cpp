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
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "internal/sys/flags.h"
#include "internal/telemetry/telemetry.h"
#include "internal/version/version.h"
#include "internal/webwin/gtk_host.h"
#include "internal/webwin/single_instance.h"
#include "signin/login_app.h"

namespace hv::signin {
const webwin::AssetTable& PageAssets();  // the window's page, built into the program
}

namespace {

// A built-in address, or the environment's override for test deployments.
std::string setting(const char* env, const char* builtIn) {
  const char* v = std::getenv(env);
  return v && *v ? v : builtIn;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace hv;
  version::PrintIfVersionFlag("hvlogin", argc, argv);
  signal(SIGPIPE, SIG_IGN);

  std::string out;
  signin::Options o;
  o.site = setting("HARVELIN_SITE_URL", HV_SITE_URL);
  o.controld = setting("HARVELIN_CONTROLD_URL", HV_CONTROLD_URL);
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

  webwin::WindowOptions w;
  w.title = "Harvelin";
  w.width = 640;
  w.height = 480;
  w.frameless = true;
  w.resizable = false;
  w.transparent = true;
  w.centreOnShow = true;
  w.background[0] = w.background[1] = w.background[2] = 0x19;
  w.background[3] = 0;
  w.assets = &signin::PageAssets();
  w.dispatch = &dispatch;
  w.instanceName = webwin::InstanceName("login");
  webwin::GtkHost* window = nullptr;
  boost::asio::steady_timer onTop(io);
  w.startup = [&](webwin::Host& host) {
    app.startup(host);
    window->Show();
    window->Centre();
    window->SetAlwaysOnTop(true);
    boost::asio::post(io, [&onTop, window] {
      onTop.expires_after(std::chrono::milliseconds(800));
      onTop.async_wait([window](boost::system::error_code ec) {
        if (!ec) window->SetAlwaysOnTop(false);
      });
    });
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
  boost::asio::post(io, [&onTop] { onTop.cancel(); });
  auto closed = boost::asio::co_spawn(io, telemetry::Close(), boost::asio::use_future);
  closed.wait_for(std::chrono::seconds(3));
  std::fflush(nullptr);
  std::quick_exit(code);
}
