#include "internal/net/http_client.h"
#include "internal/co/coro.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>

#include "internal/net/asio_stream.h"
#include "internal/net/peer_owner.h"
#include "internal/net/transport.h"

namespace hv::net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

using co::kAwait;
constexpr std::size_t kHeaderLimit = 64 << 10;
constexpr std::size_t kChunk = 16 << 10;

struct Target {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string hostHeader;
  std::string path;
};

// Error texts of the C library start with a capital ("Connection refused"); Go's are lower-case.
std::string errnoText(const error_code& ec) {
  std::string s = ec.message();
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

bool isTimeout(const error_code& ec) {
  return ec == beast::error::timeout;
}

// What went wrong while talking to the server, as Go words it after "<Method> \"url\": ".
std::string transferText(const error_code& ec, std::string_view op, const std::string& local,
                         const std::string& remote) {
  if (isTimeout(ec)) return fmt::format("{} tcp {}->{}: i/o timeout", op, local, remote);
  if (ec == http::error::end_of_stream || ec == asio::error::eof) return "EOF";
  if (ec == http::error::partial_message || ec == ssl::error::stream_truncated) {
    return "unexpected EOF";
  }
  if (ec.category() == boost::system::system_category()) {
    return fmt::format("{} tcp {}->{}: {}", op, local, remote, errnoText(ec));
  }
  if (ec.category() == http::make_error_code(http::error::bad_version).category()) {
    return "malformed HTTP response: " + ec.message();
  }
  return ec.message();
}

TextResult<Target> parseTarget(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return TextError{fmt::format("parse \"{}\": {}", url, parsed.error().message())};
  const auto& u = *parsed;
  Target t;
  if (u.scheme_id() == boost::urls::scheme::https) {
    t.tls = true;
    t.port = "443";
  } else if (u.scheme_id() == boost::urls::scheme::http) {
    t.port = "80";
  } else {
    return TextError{fmt::format("unsupported protocol scheme \"{}\"", u.scheme())};
  }
  t.host = u.host_address();
  if (t.host.empty()) return TextError{"http: no Host in request URL"};
  if (u.has_port()) {
    std::string_view p = u.port();
    bool digits = !p.empty() && p.size() <= 5 &&
                  std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(std::string(p)) > 65535) {
      return TextError{fmt::format("parse \"{}\": invalid port \":{}\" after host", url, p)};
    }
    t.port = p;
  }
  t.hostHeader = u.encoded_host();
  if (u.has_port()) t.hostHeader += ":" + t.port;
  t.path = u.encoded_target();
  if (t.path.empty()) t.path = "/";
  if (!t.tls && !IsLoopbackHost(t.host)) {
    return TextError{"plain http is allowed for loopback hosts only"};
  }
  return t;
}

std::string hostPort(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

asio::awaitable<TextResult<HttpResponse>> exchange(Transport& stream,
                                                   http::request<http::string_body>& req,
                                                   std::size_t bodyLimit, const HttpRequest& orig) {
  error_code ignored;
  std::string local = EndpointText(stream.Tcp().socket().local_endpoint(ignored));
  std::string remote = EndpointText(stream.Tcp().socket().remote_endpoint(ignored));

  auto [wec, wn] = co_await http::async_write(stream, req, kAwait);
  if (wec) co_return TextError{transferText(wec, "write", local, remote)};

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);  // the limit below cuts instead of failing
  auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, kAwait);
  if (hec) co_return TextError{transferText(hec, "read", local, remote)};

  HttpResponse resp;
  resp.status = static_cast<int>(parser.get().result_int());
  resp.reason = parser.get().reason();
  for (const auto& f : parser.get().base()) resp.headers.insert(f.name_string(), f.value());

  std::vector<char> chunk(kChunk);
  while (!parser.is_done()) {
    auto& body = parser.get().body();
    body.data = chunk.data();
    body.size = chunk.size();
    auto [rec, rn] = co_await http::async_read(stream, buffer, parser, kAwait);
    if (rec == http::error::need_buffer) rec = {};
    if (rec) co_return TextError{transferText(rec, "read", local, remote)};
    std::size_t got = chunk.size() - parser.get().body().size;
    if (orig.onBody) {
      if (got == 0) continue;
      auto taken = orig.onBody(resp, std::string_view(chunk.data(), got));
      if (!taken) co_return taken.error();
      continue;
    }
    std::size_t room = bodyLimit - resp.body.size();
    resp.body.append(chunk.data(), std::min(got, room));
    if (got > room) {
      resp.truncated = true;
      break;
    }
  }
  co_return resp;
}

std::string tlsHandshakeText(const error_code& ec, SSL* ssl, const std::string& local,
                             const std::string& remote) {
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    return std::string("tls: failed to verify certificate: ") +
           X509_verify_cert_error_string(verify);
  }
  if (ec.category() == asio::error::get_ssl_category()) return "tls: " + ec.message();
  return transferText(ec, "read", local, remote);
}

}  // namespace

std::shared_ptr<ssl::context> DefaultTlsContext() {
  static const std::shared_ptr<ssl::context> ctx = [] {
    auto c = std::make_shared<ssl::context>(ssl::context::tls_client);
    c->set_default_verify_paths();
    c->set_verify_mode(ssl::verify_peer);
    SSL_CTX_set_min_proto_version(c->native_handle(), TLS1_2_VERSION);
    return c;
  }();
  return ctx;
}

TextResult<std::shared_ptr<ssl::context>> TlsContextWithCA(std::string_view caPem) {
  auto c = std::make_shared<ssl::context>(ssl::context::tls_client);
  error_code ec;
  c->set_default_verify_paths(ec);
  if (!ec) c->add_certificate_authority(asio::buffer(caPem.data(), caPem.size()), ec);
  if (ec) return TextError{"tls: " + ec.message()};
  c->set_verify_mode(ssl::verify_peer);
  SSL_CTX_set_min_proto_version(c->native_handle(), TLS1_2_VERSION);
  return c;
}

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  error_code ec;
  auto addr = asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  return addr.is_loopback();
}

HttpClient::HttpClient(Clock::duration timeout, std::shared_ptr<ssl::context> tls)
    : timeout_(timeout), tls_(tls ? std::move(tls) : DefaultTlsContext()) {}

asio::awaitable<TextResult<HttpResponse>> HttpClient::Do(HttpRequest req,
                                                         std::size_t bodyLimit) const {
  std::string method(http::to_string(req.method));
  std::transform(method.begin() + 1, method.end(), method.begin() + 1,
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto fail = [&](std::string text) {
    return TextError{fmt::format("{} \"{}\": {}", method, req.url, text)};
  };

  auto target = parseTarget(req.url);
  if (!target) co_return fail(target.error().text);
  const Target& t = *target;
  const auto deadline = Clock::now() + timeout_;
  auto ex = co_await asio::this_coro::executor;

  asio::ip::tcp::resolver resolver(ex);
  auto [rec, results] = co_await resolver.async_resolve(t.host, t.port, kAwait);
  if (rec == asio::error::host_not_found || rec == asio::error::no_data) {
    co_return fail(fmt::format("dial tcp: lookup {}: no such host", t.host));
  }
  if (rec) co_return fail(fmt::format("dial tcp: lookup {}: {}", t.host, errnoText(rec)));
  if (Clock::now() >= deadline) {
    co_return fail(fmt::format("dial tcp: lookup {}: i/o timeout", t.host));
  }

  // The stream's timer stays armed at the deadline for every operation that follows.
  beast::tcp_stream tcp(ex);
  tcp.expires_at(deadline);
  auto [cec, ep] = co_await tcp.async_connect(results, kAwait);
  if (cec) {
    std::string addr =
        results.empty() ? hostPort(t.host, t.port) : EndpointText(results.begin()->endpoint());
    if (isTimeout(cec)) co_return fail(fmt::format("dial tcp {}: i/o timeout", addr));
    co_return fail(fmt::format("dial tcp {}: connect: {}", addr, errnoText(cec)));
  }
  tcp.socket().set_option(asio::ip::tcp::no_delay(true), rec);
  if (req.ownPeerOnly) {
    error_code ignored;
    if (!LoopbackPeerOwnedByUs(tcp.socket().local_endpoint(ignored),
                               tcp.socket().remote_endpoint(ignored))) {
      co_return fail("loopback port owned by another user");
    }
  }

  const HttpRequest& orig = req;
  http::request<http::string_body> msg{req.method, t.path, 11};
  msg.set(http::field::host, t.hostHeader);
  for (auto& [name, value] : req.headers) msg.set(name, value);
  msg.body() = std::move(req.body);
  msg.prepare_payload();

  Transport stream =
      t.tls ? Transport::TlsClient(std::move(tcp), *tls_, t.host) : Transport(std::move(tcp));
  if (SSL* native = stream.NativeTls()) {
    error_code ignored;
    std::string local = EndpointText(stream.Tcp().socket().local_endpoint(ignored));
    std::string remote = EndpointText(stream.Tcp().socket().remote_endpoint(ignored));
    auto hec = co_await stream.Handshake(ssl::stream_base::client);
    if (hec) co_return fail(tlsHandshakeText(hec, native, local, remote));
  }
  auto result = co_await exchange(stream, msg, bodyLimit, orig);
  stream.Tcp().close();
  if (!result) co_return fail(result.error().text);
  co_return result;
}

}  // namespace hv::net
