// The agent push relay: agent events of sessions that nobody is attached to go to the control
// service, which can push them to the user's other devices.
//
// One forwarder per process, from the first join that runs the daemon on:
//  1. A "watch-agent" stream to the daemon (2 s to connect); after its reply, frames.
//  2. Each event frame of type "agent" that is neither a replay nor seen by an attached client
//     is posted as POST /notify-push {agent, event, hostId, session}, with the connect token as
//     bearer, under the host's registration of the moment; pushes go out one after another.
//  3. When the stream ends or cannot be opened: one log line per outage, then again after 3 s.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "hostd/control/controld.h"
#include "internal/ipc/client.h"

namespace hv::hostd {

struct AgentPushTimings {
  std::chrono::steady_clock::duration retry = std::chrono::seconds(3);
  ipc::CallTimings ipc;  // connect 2 s
};

// One watch-agent stream until it ends; `accepted` tells whether the daemon took it.
boost::asio::awaitable<sys::TextError> watchAgentForPush(std::string sessiondAddr,
                                                         std::string token,
                                                         std::shared_ptr<HostControld> controller,
                                                         AgentPushTimings timings, bool* accepted);

// One push; nothing without a registration. A failure is logged and dropped.
boost::asio::awaitable<void> notifyPush(const HostControld& controller, std::string agent,
                                        std::string event, std::string session);

// The process's forwarder: start runs it (on `ex`, for good) on the first call only.
class AgentPush {
 public:
  void start(boost::asio::any_io_executor ex, std::string sessiondAddr, std::string token,
             std::shared_ptr<HostControld> controller, AgentPushTimings timings = {});

 private:
  std::atomic<bool> started_{false};
};

}  // namespace hv::hostd
