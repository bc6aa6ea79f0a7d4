// Remote configuration: server-side parameters fetched from the control service, read with typed
// fallbacks to built-in defaults, and the process-wide configuration the stream bridges consult.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "internal/net/http_client.h"
#include "internal/selfupdate/selfupdate.h"

namespace hv::hostd {

// Every reply of the control service is read up to this size.
inline constexpr std::size_t kControlReplyLimit = 1 << 20;

// One parameter as the control service sends it. The type name is not consulted when reading.
struct RcEntry {
  std::string type;
  std::optional<boost::json::value> value;  // nullopt when the entry has no value at all
};

class HostRemoteConfig final : public selfupdate::Config {
 public:
  // `key` is the account key (may be empty); `hc` carries the request time-out.
  HostRemoteConfig(std::string base, std::string key, net::HttpClient hc);

  // One fetch of GET /config. Only a decodable 200 reply replaces the values (whole); every
  // failure, a 304 included, leaves them as they were.
  boost::asio::awaitable<void> refresh();
  // refresh at once, then once per interval, until the coroutine is cancelled.
  boost::asio::awaitable<void> run(std::chrono::steady_clock::duration interval);

  // Typed reads: the server's value when it has that JSON type (null reads as false / 0 / ""),
  // else the built-in default of the same type, else the zero value. Int truncates toward zero
  // and clamps to the integer range.
  bool Bool(std::string_view key) const override;
  std::int64_t Int(std::string_view key) const override;
  std::string Str(std::string_view key) const override;

  bool RequireE2E() const { return Bool("require_e2e"); }
  struct UpdateOffer {  // latest_version, update_url, update_notes
    std::string latestVersion, updateURL, notes;
  };
  UpdateOffer UpdateInfo() const;
  selfupdate::Decision UpdateDecision() const;

  std::int64_t version() const;
  std::string etag() const;

 private:
  // The entry's value under the read lock, when the entry exists and has one.
  std::optional<boost::json::value> valueOf(std::string_view key) const;

  const std::string base_;
  const std::string key_;
  const net::HttpClient hc_;
  mutable std::shared_mutex mu_;
  std::map<std::string, RcEntry, std::less<>> values_;
  std::int64_t version_ = 0;
  std::string etag_;
};

// The configuration of the latest join; none before the first join.
void setActiveHostRC(std::shared_ptr<HostRemoteConfig> rc);
std::shared_ptr<HostRemoteConfig> activeHostRC();

// Whether plaintext clients are refused: false while no configuration is active.
bool hostRequireE2E();
// Whether usage events may be recorded: only while the active configuration says
// analytics_enabled (false while none is active, and when the key is absent).
bool hostAnalyticsEnabled();
// Whether this build is below block_build: false while no configuration is active.
bool hostBlockedByUpdate();

}  // namespace hv::hostd
