#include "internal/session/registry.h"

#include <malloc.h>
#include <sys/random.h>

#include <algorithm>

#include "internal/sys/log.h"

namespace hv::session {

namespace {

// Ended sessions' memory is given back this long after the first of them ended.
constexpr auto kTrimDelay = std::chrono::seconds(1);

std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

bool hasVar(const std::vector<std::string>& env, std::string_view name) {
  return std::any_of(env.begin(), env.end(), [&](const std::string& e) {
    return e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=';
  });
}

}  // namespace

bool AgentObserver::Push(std::string payload) {
  if (queue_.size() >= kObserverQueue) return false;
  queue_.push_back(std::move(payload));
  wake_.Wake();
  return true;
}

std::vector<std::string> SessionEnv(std::vector<std::string> env, const std::string& id,
                                    const std::string& notifyAddr, const std::string& notifyToken,
                                    const std::string& notifyExe) {
  const bool term = hasVar(env, "TERM");
  const bool colorTerm = hasVar(env, "COLORTERM");
  env.push_back("HARVELIN_SESSION_ID=" + id);
  env.push_back("HARVELIN_NOTIFY_ADDR=" + notifyAddr);
  env.push_back("HARVELIN_NOTIFY_TOKEN=" + notifyToken);
  env.push_back("HARVELIN_NOTIFY=" + notifyExe);
  if (!term) env.push_back("TERM=xterm-256color");
  if (!colorTerm) env.push_back("COLORTERM=truecolor");
  return env;
}

Registry::Registry(asio::any_io_executor ex, RegistryOptions options)
    : ex_(std::move(ex)), opts_(std::move(options)), trimTimer_(ex_) {}

Registry::~Registry() = default;

Result<std::shared_ptr<Session>> Registry::Create(std::string shell, int cols, int rows,
                                                  Launch launch) {
  std::string id = randomHex(12);
  std::string token = randomHex(16);
  PtyStart start{
      .cols = cols,
      .rows = rows,
      .cmdLine = std::move(launch.CmdLine),
      .env = SessionEnv(std::move(launch.Env), id, opts_.notifyAddr, token, opts_.notifyExe)};
  auto pty = opts_.ptyFactory(ex_, start);
  if (!pty) return pty.error();
  auto s =
      std::make_shared<Session>(*this, id, std::move(token), std::move(shell), std::move(*pty));
  sessions_.emplace(id, s);
  s->start();
  return s;
}

std::shared_ptr<Session> Registry::Get(const std::string& id) const {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

std::vector<ipc::SessionInfo> Registry::List() const {
  const auto now = std::chrono::steady_clock::now();
  std::vector<const Session*> byAge;
  byAge.reserve(sessions_.size());
  for (const auto& [id, s] : sessions_) byAge.push_back(s.get());
  std::sort(byAge.begin(), byAge.end(),
            [](const Session* a, const Session* b) { return a->createdAt_ < b->createdAt_; });
  std::vector<ipc::SessionInfo> out;
  out.reserve(byAge.size());
  for (const Session* s : byAge) out.push_back(s->info(now));
  return out;
}

bool Registry::Kill(const std::string& id) {
  auto s = Get(id);
  if (!s) return false;
  sys::Log("session kill (client) {}", id);
  s->closePTY();
  return true;
}

void Registry::remove(const std::string& id) {
  sessions_.erase(id);
  scheduleTrim();
}

// The allocator keeps freed memory for reuse: after much churn a daemon with few sessions left
// would hold on to what the busiest moment needed.
void Registry::scheduleTrim() {
  if (trimPending_) return;
  trimPending_ = true;
  trimTimer_.expires_after(kTrimDelay);
  trimTimer_.async_wait([this](error_code ec) {
    if (ec) return;  // the registry is going away
    trimPending_ = false;
    malloc_trim(0);
  });
}

void Registry::AddAgentObserver(std::shared_ptr<AgentObserver> obs) {
  observers_.insert(std::move(obs));
}

void Registry::RemoveAgentObserver(const std::shared_ptr<AgentObserver>& obs) {
  observers_.erase(obs);
}

void Registry::notifyAgentObservers(const std::string& payload) {
  for (const auto& obs : observers_) obs->Push(payload);
}

}  // namespace hv::session
