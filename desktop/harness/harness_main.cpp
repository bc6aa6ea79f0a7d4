// hvdesk-harness: the desktop client's App without a window, for tests of the page and of the
// backend. It reads the daemon address and connect token from the environment as hvdesk does
// (HARVELIN_SESSIOND, HARVELIN_TOKEN) and speaks JSON lines:
//
//   stdout, first: {"ready":{"url":"http://127.0.0.1:<port>/<cap>/"}}  the page, served with a
//                  bridge over a WebSocket to this same App
//   stdin:  {"id":1,"method":"OpenSession","args":["","bash","",80,24]}
//   stdout: {"id":1,"ok":true,"value":"s1"}  or  {"id":1,"ok":false,"error":"..."}
//           {"event":"term:out:s1","value":"aGkNCg=="}   every event, in order (not with
//                                                       -events=false)
//           {"window":"startDrag"}                       window calls the page made
//   stdin:  {"choose":"/tmp/x"}  file dialogs answer that path from now on ("": nothing chosen;
//                                 without such a line they answer an error)
//
// Calls run at once, each on a thread of its own, so replies may come in any order. The harness
// ends at the end of its standard input.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "desktop/app.h"
#include "desktop/harness/page_server.h"
#include "internal/sys/flags.h"
#include "internal/sys/log.h"
#include "internal/webwin/call_pool.h"
#include "internal/webwin/headless_host.h"

namespace hv::desktop {
const webwin::AssetTable& BundleAssets();
}

namespace {

namespace json = boost::json;
std::mutex outMu;

void writeText(std::string line) {
  line += '\n';
  std::lock_guard lock(outMu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void writeLine(const json::value& v) {
  writeText(json::serialize(v));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace hv;
  signal(SIGPIPE, SIG_IGN);
  std::string listen = "127.0.0.1:0", bundle;
  sys::FlagSet flags("hvdesk-harness");
  flags.String("listen", &listen, "address of the page's web server");
  flags.String("bundle", &bundle, "serve the page from this folder instead of the built-in one");
  bool events = true;
  flags.Bool("events", &events, "copy every event to standard output");
  desktop::Settings settings = desktop::DefaultSettings();
  flags.String("controld", &settings.controlBase,
               "control service base URL for host lists, file calls and direct offers");
  std::vector<std::string> args(argv + 1, argv + argc);
  flags.Parse(args);

  desktop::App app(settings);
  webwin::Dispatch dispatch;
  app.Bind(dispatch);
  webwin::CallPool pool;

  desktop::harness::PageServerOptions o;
  o.assets = &desktop::BundleAssets();
  o.bundleDir = bundle;
  o.dispatch = &dispatch;
  o.pool = &pool;
  o.env = json::object{{"controlBase", settings.controlBase}};
  o.onWindowCall = [](const std::string& op) { writeLine(json::object{{"window", op}}); };
  desktop::harness::PageServer server(app.Executor(), std::move(o));

  webwin::HeadlessHost host([&server, events](std::deque<webwin::Event> batch) {
    for (auto& e : batch) {
      std::string line = "{\"event\":" + json::serialize(json::string_view(e.name)) +
                         ",\"value\":" + e.value + "}";
      server.Broadcast(line);
      if (!events) continue;
      std::lock_guard lock(outMu);
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
    std::lock_guard lock(outMu);
    std::fflush(stdout);
  });
  app.startup(host);

  auto url = server.Start(listen);
  if (!url) {
    std::fprintf(stderr, "hvdesk-harness: %s\n", url.error().text.c_str());
    return 1;
  }
  writeLine(json::object{{"ready", json::object{{"url", *url}}}});

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    boost::system::error_code ec;
    json::value v = json::parse(line, ec);
    const json::object* m = v.if_object();
    if (const json::value* c = m ? m->if_contains("choose") : nullptr; c && c->is_string()) {
      host.SetChooser([path = std::string(c->get_string())](const webwin::FileDialog&) {
        return sys::TextResult<std::string>(boost::system::in_place_value, path);
      });
      continue;
    }
    json::value id = m && m->contains("id") ? m->at("id") : json::value();
    const json::value* method = m ? m->if_contains("method") : nullptr;
    const json::value* callArgs = m ? m->if_contains("args") : nullptr;
    if (ec || !method || !method->is_string() || (callArgs && !callArgs->is_array())) {
      writeText(webwin::ReplyJSON(sys::TextError{"malformed call"}, &id));
      continue;
    }
    dispatch.Run(pool, std::string(method->get_string()),
                 callArgs ? callArgs->get_array() : json::array(),
                 [id](webwin::CallResult r) { writeText(webwin::ReplyJSON(r, &id)); });
  }
  // Calls still running end with the process.
  std::fflush(nullptr);
  std::quick_exit(0);
}
