#include "hostd/join/reports.h"

#include <algorithm>
#include <set>

#include "hostd/daemon/sessiond_client.h"
#include "internal/co/coro.h"

namespace hv::hostd {

namespace asio = boost::asio;

SessionReport buildReport(const ReportInputs& in, std::int64_t nowUnix) {
  SessionReport r;
  std::set<std::string> live;
  for (const auto& s : in.daemon) {
    r.sessions.push_back({.id = s.id,
                          .shell = s.shell,
                          .lastActivity = nowUnix - s.idleSecs,
                          .foregroundApp = s.foregroundApp});
    live.insert(s.id);
    r.fingerprint += s.id + ":" + s.shell + ":" + s.foregroundApp + ";";
  }
  std::vector<std::string> mirroring = in.mirroring;
  std::sort(mirroring.begin(), mirroring.end());
  for (const auto& id : mirroring) {
    r.sessions.push_back({.id = id, .shell = "attach", .lastActivity = nowUnix});
    live.insert(id);
    r.fingerprint += id + ":attach;";
  }
  auto saved = in.saved;
  std::sort(saved.begin(), saved.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [id, config] : saved) {
    if (live.contains(id)) continue;
    std::string shell;
    if (config) shell = config->attachTarget.empty() ? config->shell : "attach";
    r.sessions.push_back({.id = id, .shell = shell, .ended = true});
    r.fingerprint += id + ":ended;";
  }
  return r;
}

namespace {

std::vector<std::pair<std::string, std::optional<sessmeta::Config>>> savedConfigs() {
  std::vector<std::pair<std::string, std::optional<sessmeta::Config>>> out;
  for (auto& id : sessmeta::IDs()) {
    auto config = sessmeta::GetConfig(id);
    out.emplace_back(std::move(id), std::move(config));
  }
  return out;
}

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

asio::awaitable<void> reportSessionsLoop(std::shared_ptr<AgentContext> ctx,
                                         std::shared_ptr<const ControldClient> cc,
                                         std::string hostID, ReportSources sources,
                                         ReportTimings timings) {
  std::string sentPrint;
  std::optional<std::chrono::steady_clock::time_point> sentAt;
  for (;;) {
    auto list = co_await ctx->Unless(queryList(sources.sessiondAddr, sources.token));
    if (!list) co_return;
    if (*list) {
      ReportInputs in{.daemon = std::move(**list)};
      if (sources.mirroring) in.mirroring = sources.mirroring();
      in.saved = co_await co::OnPool(sources.pool, savedConfigs);
      SessionReport report = buildReport(in, unixNow());
      const auto now = timings.now();
      if (report.fingerprint != sentPrint || !sentAt || now - *sentAt >= timings.resend) {
        auto sent = co_await ctx->Unless(cc->reportSessions(hostID, report.sessions));
        if (!sent) co_return;
        if (*sent) {
          sentPrint = std::move(report.fingerprint);
          sentAt = now;
        }
      }
    }
    const bool waited = co_await ctx->Sleep(timings.every);
    if (!waited) co_return;
  }
}

}  // namespace hv::hostd
