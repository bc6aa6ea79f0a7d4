// Session reports: every 2 s the sessions the control service should list for this host, sent
// when they changed, and at least every 60 s.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "hostd/control/agent_context.h"
#include "hostd/control/controld.h"
#include "internal/ipc/records.h"
#include "internal/sessmeta/sessmeta.h"

namespace hv::hostd {

struct ReportInputs {
  std::vector<ipc::SessionInfo> daemon;  // in the daemon's order
  std::vector<std::string> mirroring;    // live console-mirroring sessions
  // Every id with a saved launch configuration (nullopt: it could not be read).
  std::vector<std::pair<std::string, std::optional<sessmeta::Config>>> saved;
};

struct SessionReport {
  std::vector<SessionRec> sessions;
  std::string fingerprint;  // what decides whether the report changed
};

// The daemon's sessions (lastActivity = now - idle), then the mirroring sessions by id, then the
// saved ids that are neither, by id, as ended sessions.
SessionReport buildReport(const ReportInputs& in, std::int64_t nowUnix);

struct ReportTimings {
  using Duration = std::chrono::steady_clock::duration;
  Duration every = std::chrono::seconds(2);
  Duration resend = std::chrono::seconds(60);  // an unchanged report is sent again after this
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

struct ReportSources {
  std::string sessiondAddr, token;
  boost::asio::any_io_executor pool;                    // reads the saved launch configurations
  std::function<std::vector<std::string>()> mirroring;  // empty: none
};

// A pass at once and then every `every` until `ctx` ends. Passes in which the daemon cannot be
// listed send nothing; failed sends are retried in the next pass, silently.
boost::asio::awaitable<void> reportSessionsLoop(std::shared_ptr<AgentContext> ctx,
                                                std::shared_ptr<const ControldClient> cc,
                                                std::string hostID, ReportSources sources,
                                                ReportTimings timings);

}  // namespace hv::hostd
