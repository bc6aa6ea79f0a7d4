// What the host answers on the signaling connection, by request type:
//   kill             {sessionId}            the session ends (off the reader, bounded); no answer
//   offer            {candidates}           {candidates}: the host's, after punching toward them
//   fs-list          {path, root, rel}      a listing: with root from the file service, else of
//   fs-mkdir         {path, name, root, rel}  this host's own folders; or {error}
//   fs-stat          {root, rel}            the item's Stat, or {error}
//   fs-delete        {root, rel}            the parent's listing, or {error}
//   fs-rename        {root, rel, name}      the parent's listing, or {error}
//   files-roots      {session}              {roots[, session: {root, rel}]}
//   agent-notify     {on}                   {ok, enabled} or {error}
//   console-list     -                      {consoles}
//   console-preview  {pid}                  {text, cols, rows}
// Anything else, and types outside 4..15 bytes, get no answer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "hostd/signaling/signal_msg.h"
#include "internal/files/service.h"
#include "internal/ipc/client.h"

namespace hv::hostd {

struct SignalServices {
  std::string token;  // the connect token
  std::string sessiondAddr;
  boost::asio::any_io_executor pool;  // blocking work: the file system, the agents' settings
  std::shared_ptr<files::Service> files;
  // The host's candidates for a client's (the direct server's, else a per-offer endpoint's);
  // empty when neither can serve the offer.
  std::function<boost::asio::awaitable<std::vector<std::string>>(std::vector<std::string>)> offer;
  std::string notifyBin;         // the notification program the agents' hooks run
  ipc::CallTimings killTimings;  // bounds a kill's exchange with the daemon
};

// The answer's payload, or nullopt when none is sent.
boost::asio::awaitable<std::optional<std::string>> dispatchSignal(const SignalServices& services,
                                                                  const SigMsg& msg);

// Ends a session: the daemon's "kill", then its saved launch configuration is forgotten,
// whatever the daemon said.
boost::asio::awaitable<void> killLocalSession(SignalServices services, std::string id);

}  // namespace hv::hostd
