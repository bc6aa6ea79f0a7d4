// hvhostd: the host agent. Start-up order: attach worker, version flag, log, flags, connect token;
// then the HostAgent (telemetry, the session daemon, the front listener, the mode, the tray).
#include <fcntl.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hostd/adb/prompt_dialog.h"
#include "hostd/bridge/attach_worker.h"
#include "hostd/control/state.h"
#include "hostd/host_agent.h"
#include "internal/sys/flags.h"
#include "internal/sys/log.h"
#include "internal/sys/paths.h"
#include "internal/uitext/language.h"
#include "internal/version/version.h"

namespace hv::hostd {
namespace {

HostFlags parseFlags(int argc, char** argv) {
  HostFlags f;
  // The environment's address serves test deployments, and reaches a copy started again by the
  // sign-in window (with no arguments).
  f.controld = sys::Setting("HARVELIN_CONTROLD_URL", HV_CONTROLD_URL);
  sys::FlagSet fs("hvhostd");
  fs.String("addr", &f.addr,
            "HTTP listen address (default :0 = an OS-assigned random high port; clients learn it "
            "from the control plane)");
  fs.String("sessiond", &f.sessiond, "sessiond IPC address");
  fs.String("web", &f.web, "Static files directory (test client)");
  fs.Bool("spawn-sessiond", &f.spawnSessiond, "auto-start sessiond if not reachable");
  fs.String("relay", &f.relay,
            "relay base URL (e.g. wss://relay.harvelin.example) — enables reverse-tunnel agent "
            "mode");
  fs.String("host-id", &f.hostID, "this host's id on the relay (required with -relay)");
  fs.String("controld", &f.controld,
            "control-plane base URL — auto-registers this host and heartbeats LAN candidates; "
            "empty disables control-plane mode");
  fs.String("name", &f.name, "host display name for the control plane (default: hostname)");
  f.reflexive1 = HV_REFLEXIVE1;
  f.reflexive2 = HV_REFLEXIVE2;
  fs.String("reflexive1", &f.reflexive1,
            "first reflexive-address server (host:port) for the direct port's public address");
  fs.String("reflexive2", &f.reflexive2,
            "second reflexive-address server (ip:port); tells whether the router keeps the port");
  std::vector<std::string> args(argv + 1, argv + argc);
  fs.Parse(args);
  return f;
}

void openLog() {
  int fd = open(hostLogPath("host.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) sys::SetLogFd(fd);
}

std::string connectToken() {
  const char* env = std::getenv("HARVELIN_TOKEN");
  std::string token = env && *env ? env : loadOrCreateConnToken();
  setenv("HARVELIN_TOKEN", token.c_str(), 1);
  return token;
}

}  // namespace
}  // namespace hv::hostd

int main(int argc, char** argv) {
  using namespace hv::hostd;
  // The attach worker first: it needs none of the start-up below.
  maybeRunAttachConsole(argc, argv);
  // The language of the status texts, once, before anything else.
  hv::uitext::applyLanguage();
  hv::version::PrintIfVersionFlag("hvhostd", argc, argv);
  maybeRunPromptCode(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  // Secrets leave the environment before anything can start a child.
  EnvSecrets secrets = takeEnvSecrets();
  openLog();
  HostFlags flags = parseFlags(argc, argv);
  std::string token = connectToken();
  HostAgent agent(std::move(flags), std::move(token), std::move(secrets));
  agent.Run();
}
