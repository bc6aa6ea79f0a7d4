// hvdesk: the desktop client's window.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>

#include "desktop/app.h"
#include "desktop/desktop_log.h"
#include "desktop/files/file_route.h"
#include "internal/authkey/authkey.h"
#include "internal/hvlauncher/hvlauncher.h"
#include "internal/sys/log.h"
#include "internal/sys/paths.h"
#include "internal/telemetry/telemetry.h"
#include "internal/version/version.h"
#include "internal/webwin/gtk_host.h"
#include "internal/webwin/single_instance.h"

namespace hv::desktop {
const webwin::AssetTable& BundleAssets();  // the page, built into the program
}

namespace {

// window.__HV_ENV__: the control service's base, and for tests the page's test settings, a JSON
// object in HVDESK_PAGE_TEST (the page then exposes its state and may run an unattended check).
boost::json::object pageEnv(const hv::desktop::Settings& settings) {
  boost::json::object env{{"controlBase", settings.controlBase}};
  if (const char* test = std::getenv("HVDESK_PAGE_TEST")) {
    boost::system::error_code ec;
    auto v = boost::json::parse(test, ec);
    if (!ec && v.is_object())
      env["test"] = std::move(v);
    else
      hv::sys::Log("HVDESK_PAGE_TEST is not a JSON object: ignored");
  }
  return env;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace hv;
  version::PrintIfVersionFlag("hvdesk", argc, argv);
  signal(SIGPIPE, SIG_IGN);

  std::string logPath = desktop::initLog(desktop::logCandidates());
  sys::Log("=== Harvelin desktop start (pid {}) log={} ===", getpid(), logPath);

  if (authkey::readFile().empty()) {
    sys::Log("not signed in — handing off to hvlogin");
    if (auto r = hvlauncher::StartLoginHandoff(); !r)
      sys::Log("login hand-off: {}", r.error().text);
    return 0;
  }

  desktop::SetAppID("Harvelin");
  desktop::Settings settings = desktop::DefaultSettings();
  desktop::App app(settings);
  webwin::Dispatch dispatch;
  app.Bind(dispatch);

  webwin::WindowOptions w;
  w.title = "Harvelin";
  w.width = 1100;
  w.height = 760;
  w.minWidth = 720;
  w.minHeight = 480;
  w.frameless = true;
  w.background[0] = w.background[1] = w.background[2] = 0;
  w.background[3] = 1;
  w.assets = &desktop::BundleAssets();
  w.dispatch = &dispatch;
  desktop::ConnRouteFiles routeFiles(app.files());
  w.routes = [&routeFiles](const webwin::RouteRequest& req, webwin::RouteResponse& res) {
    desktop::ServeFileRoute(routeFiles, req, res);
  };
  w.pageEnv = pageEnv(settings);
  if (std::string state = sys::StateDir(); !state.empty()) w.dataDir = state + "/webview-desktop";
  w.instanceName = webwin::InstanceName("desktop");
  w.startup = [&app](webwin::Host& host) { app.startup(host); };
  webwin::GtkHost window(std::move(w));

  auto ran = window.Run();
  if (!ran) std::fprintf(stderr, "Error: %s\n", ran.error().text.c_str());
  if (ran && *ran == webwin::GtkHost::Outcome::closed) {
    // Queued usage events go out or into the spill file, within a short time.
    auto closed =
        boost::asio::co_spawn(app.Executor(), telemetry::Close(), boost::asio::use_future);
    closed.wait_for(std::chrono::seconds(3));
  }
  // Calls still blocked in a child program end with the process.
  std::fflush(nullptr);
  std::quick_exit(0);
}
