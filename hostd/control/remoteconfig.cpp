#include "hostd/control/remoteconfig.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>

#include "internal/sys/paths.h"
#include "internal/version/version.h"

namespace hv::hostd {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;

using Default = std::variant<bool, std::int64_t, std::string_view>;

const std::map<std::string_view, Default, std::less<>>& rcDefaults() {
  static const std::map<std::string_view, Default, std::less<>> table = {
      {"weak_prompt_build", std::int64_t{0}},
      {"strong_prompt_build", std::int64_t{0}},
      {"block_build", std::int64_t{0}},
      {"latest_build", std::int64_t{0}},
      {"latest_version", std::string_view()},
      {"update_url", std::string_view()},
      {"update_notes", std::string_view()},
      {"voice_input_enabled", true},
      {"announcement", std::string_view()},
      {"require_e2e", true},
      {"installer_url_windows", std::string_view()},
      {"installer_url_darwin", std::string_view()},
      {"installer_url_linux", std::string_view()},
      {"installer_sha256_windows", std::string_view()},
      {"installer_sha256_darwin", std::string_view()},
      {"installer_sha256_linux", std::string_view()},
  };
  return table;
}

template <typename T>
T defaultOf(std::string_view key) {
  const auto& table = rcDefaults();
  auto it = table.find(key);
  if (it != table.end()) {
    if (const T* v = std::get_if<T>(&it->second)) return *v;
  }
  return T{};
}

// A number truncated toward zero, clamped to the int64 range first.
std::int64_t clampToInt(double d) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (d >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (d <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(d));
}

// Decodes a /config reply the way a strict struct decoder would: {params: {name: {type, value}},
// version: integer}; null where an object or integer is expected reads as empty.
bool decodeConfig(const json::value& body, std::map<std::string, RcEntry, std::less<>>* params,
                  std::int64_t* version) {
  if (body.is_null()) return true;
  const auto* top = body.if_object();
  if (!top) return false;
  if (const auto* p = top->if_contains("params"); p && !p->is_null()) {
    const auto* obj = p->if_object();
    if (!obj) return false;
    for (const auto& [name, raw] : *obj) {
      RcEntry entry;
      if (!raw.is_null()) {
        const auto* e = raw.if_object();
        if (!e) return false;
        if (const auto* t = e->if_contains("type"); t && !t->is_null()) {
          if (!t->is_string()) return false;
          entry.type = t->get_string();
        }
        if (const auto* v = e->if_contains("value")) entry.value = *v;
      }
      (*params)[std::string(name)] = std::move(entry);
    }
  }
  if (const auto* v = top->if_contains("version"); v && !v->is_null()) {
    if (v->is_int64()) {
      *version = v->get_int64();
    } else {
      return false;
    }
  }
  return true;
}

std::shared_mutex activeMu;
std::shared_ptr<HostRemoteConfig> active;

}  // namespace

HostRemoteConfig::HostRemoteConfig(std::string base, std::string key, net::HttpClient hc)
    : base_(std::move(base)), key_(std::move(key)), hc_(std::move(hc)) {}

asio::awaitable<void> HostRemoteConfig::refresh() {
  net::HttpRequest req;
  req.url = base_ + "/config?build=" + net::QueryEscape(std::to_string(version::kBuild)) +
            "&os=" + net::QueryEscape(sys::kOS) + "&platform=" + net::QueryEscape("host");
  if (!key_.empty()) req.headers.emplace_back("Authorization", "Bearer " + key_);
  if (std::string tag = etag(); !tag.empty()) req.headers.emplace_back("If-None-Match", tag);

  auto resp = co_await hc_.Do(std::move(req), kControlReplyLimit);
  if (!resp || resp->status != 200) co_return;
  boost::system::error_code ec;
  json::value body = json::parse(resp->body, ec);
  if (ec) co_return;
  std::map<std::string, RcEntry, std::less<>> params;
  std::int64_t version = 0;
  if (!decodeConfig(body, &params, &version)) co_return;

  std::unique_lock lock(mu_);
  values_ = std::move(params);
  version_ = version;
  etag_ = resp->headers[boost::beast::http::field::etag];
}

asio::awaitable<void> HostRemoteConfig::run(std::chrono::steady_clock::duration interval) {
  co_await asio::this_coro::throw_if_cancelled(false);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    co_await refresh();
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    timer.expires_after(interval);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

std::optional<json::value> HostRemoteConfig::valueOf(std::string_view key) const {
  std::shared_lock lock(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second.value;
}

bool HostRemoteConfig::Bool(std::string_view key) const {
  if (auto v = valueOf(key)) {
    if (v->is_null()) return false;
    if (v->is_bool()) return v->get_bool();
  }
  return defaultOf<bool>(key);
}

std::int64_t HostRemoteConfig::Int(std::string_view key) const {
  if (auto v = valueOf(key)) {
    if (v->is_null()) return 0;
    if (v->is_int64()) return v->get_int64();
    if (v->is_uint64()) return clampToInt(static_cast<double>(v->get_uint64()));
    if (v->is_double()) return clampToInt(v->get_double());
  }
  return defaultOf<std::int64_t>(key);
}

std::string HostRemoteConfig::Str(std::string_view key) const {
  if (auto v = valueOf(key)) {
    if (v->is_null()) return {};
    if (v->is_string()) return std::string(v->get_string());
  }
  return std::string(defaultOf<std::string_view>(key));
}

HostRemoteConfig::UpdateOffer HostRemoteConfig::UpdateInfo() const {
  return {Str("latest_version"), Str("update_url"), Str("update_notes")};
}

selfupdate::Decision HostRemoteConfig::UpdateDecision() const {
  return selfupdate::Plan(*this, version::kBuild);
}

std::int64_t HostRemoteConfig::version() const {
  std::shared_lock lock(mu_);
  return version_;
}

std::string HostRemoteConfig::etag() const {
  std::shared_lock lock(mu_);
  return etag_;
}

void setActiveHostRC(std::shared_ptr<HostRemoteConfig> rc) {
  std::unique_lock lock(activeMu);
  active = std::move(rc);
}

std::shared_ptr<HostRemoteConfig> activeHostRC() {
  std::shared_lock lock(activeMu);
  return active;
}

bool hostAnalyticsEnabled() {
  auto rc = activeHostRC();
  return rc && rc->Bool("analytics_enabled");
}

bool hostRequireE2E() {
  auto rc = activeHostRC();
  return rc && rc->RequireE2E();
}

bool hostBlockedByUpdate() {
  auto rc = activeHostRC();
  return rc && selfupdate::Plan(*rc, version::kBuild).Block();
}

}  // namespace hv::hostd
