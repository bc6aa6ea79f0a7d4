// hvupdate: the about and update window. Exit codes: 0 when the window closed, 2 without a window.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "hvupdate/update_app.h"
#include "internal/sys/flags.h"
#include "internal/sys/paths.h"
#include "internal/uitext/language.h"
#include "internal/uitext/page_texts.h"
#include "internal/version/version.h"
#include "internal/webwin/gtk_host.h"
#include "internal/webwin/single_instance.h"

namespace hv::hvupdate {
const webwin::AssetTable& PageAssets();  // the window's page, built into the program
}

int main(int argc, char** argv) {
  using namespace hv;
  version::PrintIfVersionFlag("hvupdate", argc, argv);
  signal(SIGPIPE, SIG_IGN);

  hvupdate::Options o;
  o.base = sys::Setting("HARVELIN_CONTROLD_URL", HV_CONTROLD_URL);
  o.site = sys::Setting("HARVELIN_SITE_URL", HV_SITE_URL);
  sys::FlagSet fs("hvupdate");
  fs.String("platform", &o.platform, "client platform for config targeting (host|desktop)");
  fs.String("base", &o.base, "control-plane base URL");
  fs.String("mode", &o.mode, "about | wall");
  std::vector<std::string> args(argv + 1, argv + argc);
  fs.Parse(args);

  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread ioThread([&io] { io.run(); });

  webwin::GtkHost* window = nullptr;
  o.resize = [&window](int height) {
    window->SetSize(460, height);
    window->Centre();
    window->Show();
  };
  hvupdate::UpdateApp app(o, io.get_executor());
  webwin::Dispatch dispatch;
  app.Bind(dispatch);

  webwin::WindowOptions w = webwin::CardWindow("Harvelin", 460, 330);
  w.assets = &hvupdate::PageAssets();
  // The page's words that the interface texts hold, in the language of this PC's windows.
  uitext::applyLanguage();
  w.pageEnv = boost::json::object{{"texts", uitext::PageTexts(uitext::T(), {"CloseButton"})}};
  w.dispatch = &dispatch;
  w.instanceName = webwin::InstanceName("update");
  w.startup = [&](webwin::Host& host) {
    app.startup(host);
    window->RaiseBriefly(std::chrono::milliseconds(800));
  };

  webwin::GtkHost gtk(std::move(w));
  window = &gtk;

  auto ran = gtk.Run();
  int code = 0;
  if (!ran) {
    std::fprintf(stderr, "Error: %s\n", ran.error().text.c_str());
    code = 2;
  }
  std::fflush(nullptr);
  // Downloads still running end with the process.
  std::quick_exit(code);
}
