#include "hostd/bridge/session_attach.h"

#include "internal/co/coro.h"
#include "internal/jsonw/jsonw.h"
#include "internal/sys/log.h"

namespace hv::hostd {

namespace asio = boost::asio;

std::string sessionInfoMsg(std::string_view type, std::string_view id, bool resumed) {
  std::string out;
  jsonw::Writer(out)
      .BeginObject()
      .Field("type", type)
      .Field("id", id)
      .Field("resumed", resumed)
      .EndObject();
  return out;
}

sessmeta::Config withClientDefaults(sessmeta::Config config, std::string shell, std::string proxy) {
  if (config.shell.empty()) config.shell = std::move(shell);
  if (config.proxy.empty()) config.proxy = std::move(proxy);
  return config;
}

asio::awaitable<bool> mirrorsConsole(const ipc::AttachEnv& env, const std::string& shell,
                                     const std::string& id) {
  if (id.empty()) co_return shell == "attach";
  auto saved = co_await co::OnPool(env.pool, [&] { return sessmeta::GetConfig(id); });
  co_return saved && !saved->attachTarget.empty();
}

SessionDetachLog::~SessionDetachLog() {
  sys::Log("session detach   {} id={}", label, id);
}

}  // namespace hv::hostd
