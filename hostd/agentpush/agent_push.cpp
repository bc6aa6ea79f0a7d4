#include "hostd/agentpush/agent_push.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/co/coro.h"
#include "internal/jsonw/jsonw.h"
#include "internal/sys/log.h"

namespace hv::hostd {

namespace asio = boost::asio;

asio::awaitable<void> notifyPush(const HostControld& controller, std::string agent,
                                 std::string event, std::string session) {
  auto [cc, hostID] = controller.joined();
  if (!cc || hostID.empty()) co_return;
  std::string body;
  jsonw::Writer(body)
      .BeginObject()
      .Field("agent", agent)
      .Field("event", event)
      .Field("hostId", hostID)
      .Field("session", session)
      .EndObject();
  auto r = co_await cc->post("/notify-push", controller.settings().token, std::move(body));
  if (!r) sys::Log("agentpush: notify-push: {}", r.error().text);
}

asio::awaitable<sys::TextError> watchAgentForPush(std::string sessiondAddr, std::string token,
                                                  std::shared_ptr<HostControld> controller,
                                                  AgentPushTimings timings, bool* accepted) {
  *accepted = false;
  ipc::Request req{.op = "watch-agent", .token = std::move(token)};
  ipc::Call call = co_await ipc::CallDaemon(std::move(sessiondAddr), std::move(req), timings.ipc);
  if (!call.reply) co_return sys::TextError{call.error};
  if (!call.reply->ok) {
    co_return sys::TextError{call.reply->error.empty() ? "watch-agent rejected"
                                                       : call.reply->error};
  }
  *accepted = true;
  for (;;) {
    auto frame = co_await ipc::ReadFrame(*call.in);
    if (!frame) {
      call.conn->Close();
      co_return sys::TextError{frame.error().message()};
    }
    if (frame->type != ipc::FrameEvent) continue;
    auto ev = ipc::Decode<ipc::SessionEvent>(frame->payload);
    if (!ev || ev->type != "agent" || ev->replay || ev->attached) continue;
    co_await notifyPush(*controller, ev->agent, ev->event, ev->session);
  }
}

namespace {

asio::awaitable<void> agentPushLoop(std::string sessiondAddr, std::string token,
                                    std::shared_ptr<HostControld> controller,
                                    AgentPushTimings timings) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  bool quiet = false;
  for (;;) {
    bool accepted = false;
    auto err = co_await watchAgentForPush(sessiondAddr, token, controller, timings, &accepted);
    if (accepted) quiet = false;
    if (!quiet) {
      sys::Log("agentpush: watch-agent stream unavailable: {} (quiet until it recovers)", err.text);
      quiet = true;
    }
    timer.expires_after(timings.retry);
    co_await timer.async_wait(co::kAwait);
  }
}

}  // namespace

void AgentPush::start(asio::any_io_executor ex, std::string sessiondAddr, std::string token,
                      std::shared_ptr<HostControld> controller, AgentPushTimings timings) {
  if (!controller || started_.exchange(true)) return;
  asio::co_spawn(
      ex, agentPushLoop(std::move(sessiondAddr), std::move(token), std::move(controller), timings),
      asio::detached);
}

}  // namespace hv::hostd
