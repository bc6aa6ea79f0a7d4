// hvnotify, the program a coding agent's hook runs, as the tests need it:
//
//   hvnotify notify <action> <agent>       Claude, Copilot, Gemini: the payload on stdin
//   hvnotify notify codex <payload>        Codex: the payload as the last argument
//
// It reads the payload with the agent's parser and reports the notification to the session
// daemon as the op "agent-event", with the session's id and notify token from the environment
// the daemon gives every session. Outside a session, or for a notification that is not to be
// shown, it reports nothing. It always exits 0, so the agent is never held up.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "internal/agenthooks/agenthooks.h"
#include "internal/ipc/blocking_client.h"

namespace {

using namespace hv;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string readStdin() {
  std::string in;
  char buf[65536];
  for (ssize_t n; (n = read(STDIN_FILENO, buf, sizeof buf)) > 0 && in.size() < (16u << 20);) {
    in.append(buf, n);
  }
  return in;
}

// The words after the hook word name the agent; the first that does is taken.
const agenthooks::Provider* agentOf(const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (const agenthooks::Provider* p = agenthooks::Lookup(w)) return p;
  }
  return nullptr;
}

void report(const agenthooks::Provider& agent, const agenthooks::Notification& n) {
  ipc::Request req;
  req.op = "agent-event";
  req.token = env("HARVELIN_NOTIFY_TOKEN");
  req.id = env("HARVELIN_SESSION_ID");
  req.agent = agent.Name();
  req.event = n.event;
  req.text = n.text;
  auto conn = ipc::BlockingConn::Dial(env("HARVELIN_NOTIFY_ADDR"));
  if (!conn) {
    std::cerr << "hvnotify: " << conn.error().message() << "\n";
    return;
  }
  auto reply = (*conn)->Call(req);
  if (!reply) {
    std::cerr << "hvnotify: " << reply.error().message() << "\n";
  } else if (!reply->ok) {
    std::cerr << "hvnotify: " << reply->error << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  const std::vector<std::string> words(argv + 2, argv + argc);
  const agenthooks::Provider* agent = agentOf(words);
  if (!agent) return 0;
  std::cout << agent->HookStdout() << std::flush;
  const std::string input = agent->Name() == "codex" ? std::string() : readStdin();
  const agenthooks::Notification n = agent->ParseNotify(words, input);
  if (!n.event.empty() && !env("HARVELIN_NOTIFY_ADDR").empty()) report(*agent, n);
  return 0;
}
