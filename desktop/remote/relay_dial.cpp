#include "desktop/remote/relay_dial.h"

#include <algorithm>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/url/parse.hpp>

#include "internal/co/coro.h"
#include "internal/net/http_client.h"
#include "internal/net/ws_stream.h"

namespace hv::desktop::remote {

namespace asio = boost::asio;

namespace {

std::string_view closeName(std::uint16_t code) {
  switch (code) {
    case 1000:
      return "normal";
    case 1001:
      return "going away";
    case 1002:
      return "protocol error";
    case 1003:
      return "unsupported data";
    case 1005:
      return "no status";
    case 1006:
      return "abnormal closure";
    case 1007:
      return "invalid payload data";
    case 1008:
      return "policy violation";
    case 1009:
      return "message too big";
    case 1010:
      return "mandatory extension missing";
    case 1011:
      return "internal server error";
    case 1012:
      return "service restart";
    case 1013:
      return "try again later";
    case 1015:
      return "TLS handshake";
    default:
      return "";
  }
}

}  // namespace

std::string relayHostPortFor(std::string_view relayURL, std::string_view defaultHost) {
  if (!relayURL.empty()) {
    auto u = boost::urls::parse_uri_reference(relayURL);
    if (u && u->has_authority() && !u->encoded_host().empty()) {
      std::string host(u->encoded_host());
      if (u->port().empty()) return host + ":443";
      return host + ":" + std::string(u->port());
    }
  }
  return std::string(defaultHost) + ":443";
}

std::string escapePathSegment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string relayAddress(const RelayTarget& t, std::string_view query) {
  // A plain ws:// relay stays plain: the dial allows that for loopback relays only.
  auto u = boost::urls::parse_uri(t.relayURL);
  std::string_view scheme = u && u->scheme() == "ws" ? "ws://" : "wss://";
  return std::string(scheme) + relayHostPortFor(t.relayURL, t.defaultRelayHost) + "/h/" +
         escapePathSegment(t.hostId) + "/ws?" + std::string(query);
}

std::string closeErrorText(std::uint16_t code, std::string_view reason) {
  std::string text = fmt::format("websocket: close {}", code);
  if (auto name = closeName(code); !name.empty()) text += fmt::format(" ({})", name);
  if (!reason.empty()) text += fmt::format(": {}", reason);
  return text;
}

asio::awaitable<TextResult<std::shared_ptr<net::WsConn>>> dialRelay(const RelayTarget& t,
                                                                    std::string_view query,
                                                                    Clock::time_point deadline) {
  net::WsDialOptions opts;
  opts.tls = t.tls;
  opts.timeout = TimeLeft(deadline);
  int status = 0;
  auto c = co_await net::DialWs(relayAddress(t, query), opts, &status);
  if (!c) {
    if (c.error() == boost::beast::websocket::error::upgrade_declined && status != 0) {
      co_return TextError{fmt::format("websocket: bad handshake (HTTP {})", status)};
    }
    co_return TextError{c.error().message()};
  }
  (*c)->SetReadLimit(kRelayReadLimit);
  co_return std::shared_ptr<net::WsConn>(std::move(*c));
}

asio::awaitable<TextResult<std::unique_ptr<HostStream>>> dialRelayStream(
    const RelayTarget& t, const e2e::Key& hostKey, Clock::time_point deadline) {
  auto ws = co_await dialRelay(t, "e2e=1", deadline);
  if (!ws) co_return ws.error();
  auto hs = std::make_unique<HostStream>();
  std::shared_ptr<net::WsConn> conn = *ws;
  hs->carrier = conn;
  hs->raw = std::make_unique<net::WsByteStream>(conn);
  hs->close = [conn] { conn->CloseNow(); };
  auto wrapped = co_await co::WithTimeout(e2eWrap(*hs, hostKey, t.hostId), TimeLeft(deadline));
  if (!wrapped) co_return TextError{"e2e handshake timed out"};
  if (!*wrapped) co_return wrapped->error();
  co_return std::move(hs);
}

}  // namespace hv::desktop::remote
