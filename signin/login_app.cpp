#include "signin/login_app.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <utility>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>

#include "internal/authkey/authkey.h"
#include "internal/co/coro.h"
#include "internal/jsonw/jsonw.h"
#include "internal/localtoken/localtoken.h"
#include "internal/net/http_client.h"
#include "internal/net/query.h"
#include "internal/sys/log.h"
#include "internal/sys/paths.h"
#include "internal/sys/random.h"
#include "internal/sys/spawn.h"
#include "internal/telemetry/telemetry.h"
#include "internal/webwin/open_url.h"

namespace hv::signin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using co::kAwait;

// One sign-in's callback server and what it received. The acceptor and the connections are
// touched on the io thread only; the rest under `mu`.
struct LoginApp::Pending : std::enable_shared_from_this<Pending> {
  explicit Pending(asio::any_io_executor ex) : acceptor(ex) {}

  tcp::acceptor acceptor;
  std::string state, lang;
  std::set<std::shared_ptr<beast::tcp_stream>> conns;  // io thread

  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  int active = 0;  // connections being answered
  std::optional<Outcome> result;

  // Stops accepting and ends the connections still open (on the io thread).
  void closeServer() {
    asio::post(acceptor.get_executor(), [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->acceptor.close(ignored);
      for (const auto& c : self->conns) c->socket().close(ignored);
    });
  }
  void cancel() {
    {
      std::lock_guard lock(mu);
      cancelled = true;
    }
    cv.notify_all();
    closeServer();
  }
};

namespace {

constexpr std::size_t kRequestLimit = 64 << 10;
constexpr auto kConnectionLimit = std::chrono::seconds(10);

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Equal lengths compared in constant time; an empty expected state matches nothing.
bool sameState(std::string_view got, std::string_view want) {
  return !want.empty() && got.size() == want.size() &&
         CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}

struct Callback {
  bool route = false;  // the path is /cb
  std::string state, token, email;
};

Callback parseCallback(std::string_view target) {
  Callback cb;
  auto u = boost::urls::parse_origin_form(target);
  if (!u) return cb;
  cb.route = u->path() == "/cb";
  auto params = u->params();
  auto first = [&](std::string_view key) {
    auto it = params.find(key);
    return it == params.end() ? std::string() : std::string((*it).value);
  };
  cb.state = first("state");
  cb.token = first("token");
  cb.email = first("email");
  return cb;
}

asio::awaitable<void> answer(std::shared_ptr<LoginApp::Pending> p,
                             std::shared_ptr<beast::tcp_stream> s) {
  beast::flat_buffer buf;
  http::request_parser<http::string_body> parser;
  parser.body_limit(kRequestLimit);
  parser.header_limit(kRequestLimit);
  s->expires_after(kConnectionLimit);
  auto [rec, rn] = co_await http::async_read(*s, buf, parser, kAwait);
  if (!rec) {
    Callback cb = parseCallback(parser.get().target());
    http::response<http::string_body> res;
    res.version(11);
    res.keep_alive(false);
    if (!cb.route) {
      res.result(http::status::not_found);
      res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.body() = "404 page not found\n";
    } else {
      const bool ok = sameState(cb.state, p->state) && !cb.token.empty();
      res.result(ok ? http::status::ok : http::status::bad_request);
      res.set(http::field::content_type, "text/html; charset=utf-8");
      res.body() = CallbackPage(ok, p->lang);
      if (ok) {
        std::lock_guard lock(p->mu);
        // One result: a later callback is answered but dropped.
        if (!p->result) p->result = Outcome{{"token", cb.token}, {"email", cb.email}};
      }
      if (ok) p->cv.notify_all();
    }
    res.prepare_payload();
    auto [wec, wn] = co_await http::async_write(*s, res, kAwait);
    boost::system::error_code ignored;
    if (!wec) s->socket().shutdown(tcp::socket::shutdown_send, ignored);
  }
  boost::system::error_code ignored;
  s->socket().close(ignored);
  p->conns.erase(s);
  {
    std::lock_guard lock(p->mu);
    --p->active;
  }
  p->cv.notify_all();
}

asio::awaitable<void> serve(std::shared_ptr<LoginApp::Pending> p) {
  for (;;) {
    auto [ec, sock] = co_await p->acceptor.async_accept(kAwait);
    if (ec) co_return;
    auto s = std::make_shared<beast::tcp_stream>(std::move(sock));
    p->conns.insert(s);
    {
      std::lock_guard lock(p->mu);
      ++p->active;
    }
    asio::co_spawn(p->acceptor.get_executor(), answer(p, std::move(s)), asio::detached);
  }
}

void relaunchDetached(const std::string& path) {
  sys::SpawnOptions so;
  so.detached = true;
  (void)sys::Spawn(path, {}, so);
}

void postIgnoring(asio::any_io_executor ex, net::HttpRequest req,
                  std::chrono::milliseconds timeout) {
  auto task = [](net::HttpRequest req, std::chrono::milliseconds timeout) -> asio::awaitable<void> {
    net::HttpClient client(timeout);
    auto r = co_await client.Do(std::move(req), 4096);
    (void)r;
  };
  co::BlockOn(std::move(ex), task(std::move(req), timeout));
}

}  // namespace

std::string systemLang() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return lower(v).starts_with("zh") ? "zh" : "en";
  }
  return "";
}

std::string SignInURL(std::string_view site, std::uint16_t port, std::string_view state,
                      std::string_view caller, std::string_view lang) {
  std::string cb = fmt::format("http://127.0.0.1:{}/cb", port);
  std::string url =
      fmt::format("{}/signin.html?cb={}&state={}&client={}", site, net::QueryEscape(cb), state,
                  lower(caller).find("hvhostd") != std::string::npos ? "host" : "desktop");
  if (!lang.empty()) url += "&lang=" + std::string(lang);
  return url;
}

std::string CallbackPage(bool ok, std::string_view lang) {
  std::string_view heading, line;
  if (!ok) {
    heading = "登录失败";
    line = "请返回 Harvelin 重试。";
  } else if (lang == "zh") {
    heading = "登录成功";
    line = "已返回 Harvelin，可关闭此窗口。";
  } else {
    heading = "Signed in";
    line = "Returned to Harvelin — you can close this window.";
  }
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Harvelin</title><style>"
      "html,body{{margin:0;height:100%;background:#000}}"
      "body{{display:flex;flex-direction:column;align-items:center;justify-content:center;"
      "text-align:center;font-family:system-ui,-apple-system,\"Segoe UI\",sans-serif}}"
      "h1{{margin:0 0 10px;font-size:22px;font-weight:600;color:#ececf1}}"
      "p{{margin:0;font-size:14px;color:#9a9aa5}}"
      "</style></head><body><h1>{}</h1><p>{}</p></body></html>",
      heading, line);
}

std::string OutcomeJSON(const Outcome& outcome) {
  std::string out;
  jsonw::Writer w(out);
  w.BeginObject();
  for (const auto& [k, v] : outcome) w.Field(k, std::string_view(v));  // the map is sorted
  w.EndObject();
  return out;
}

TextResult<void> WriteOutFile(const std::string& path, std::string_view data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return TextError{fmt::format("open {}: {}", path, sys::LastError().message())};
  // An existing file keeps its mode through O_TRUNC: narrow it before the key goes in.
  std::error_code ec;
  if (fchmod(fd, 0600) != 0) ec = sys::LastError();
  for (std::size_t at = 0; !ec && at < data.size();) {
    ssize_t n = write(fd, data.data() + at, data.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ec = sys::LastError();
    if (n > 0) at += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0 && !ec) ec = sys::LastError();
  if (ec) return TextError{fmt::format("write {}: {}", path, ec.message())};
  return {};
}

LoginApp::LoginApp(Options options, asio::any_io_executor ex)
    : o_(std::move(options)), ex_(std::move(ex)) {
  if (!o_.openBrowser) o_.openBrowser = webwin::OpenInBrowser;
  if (!o_.track) o_.track = [](std::string_view n, json::object p) { telemetry::Track(n, p); };
  if (!o_.relaunch) o_.relaunch = relaunchDetached;
}

LoginApp::~LoginApp() {
  Cancel();
}

void LoginApp::Bind(webwin::Dispatch& d) {
  d.Add("GOOS", [this] { return GOOS(); });
  d.Add("Mode", [this] { return Mode(); });
  d.Add("SignIn", [this] { return SignIn(); });
  d.Add("Cancel", [this] { Cancel(); });
  d.Add("ConfirmLogout", [this] { ConfirmLogout(); });
  d.Add("Close", [this] { Close(); });
}

void LoginApp::startup(webwin::Host& host) {
  host_ = &host;
  if (!o_.logout) o_.track("login_show", {});
}

std::string LoginApp::GOOS() const {
  return std::string(sys::kOS);
}

std::string LoginApp::Mode() const {
  return o_.logout ? "logout" : "login";
}

TextResult<void> LoginApp::SignIn() {
  auto p = std::make_shared<Pending>(ex_);
  boost::system::error_code ec;
  const tcp::endpoint any(asio::ip::make_address_v4("127.0.0.1"), 0);
  p->acceptor.open(any.protocol(), ec);
  if (!ec) p->acceptor.bind(any, ec);
  if (!ec) p->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return TextError{fmt::format("loopback: listen tcp 127.0.0.1:0: {}", ec.message())};
  const std::uint16_t port = p->acceptor.local_endpoint(ec).port();
  auto state = sys::RandomHex(16);
  if (!state) return TextError{fmt::format("loopback: {}", state.error().message())};
  p->state = *state;
  p->lang = systemLang();
  {
    std::lock_guard lock(mu_);
    if (pending_) pending_->cancel();
    pending_ = p;
  }
  asio::co_spawn(ex_, serve(p), asio::detached);
  o_.openBrowser(SignInURL(o_.site, port, p->state, o_.caller, p->lang));

  std::optional<Outcome> result;
  bool cancelled = false;
  {
    std::unique_lock lock(p->mu);
    p->cv.wait_for(lock, o_.timings.wait, [&] { return p->result || p->cancelled; });
    result = p->result;
    cancelled = p->cancelled && !result;
  }
  // The server goes before anything is reported: stop accepting, let the callbacks being
  // answered finish for a short while, then end them.
  asio::post(ex_, [p] {
    boost::system::error_code ignored;
    p->acceptor.close(ignored);
  });
  {
    std::unique_lock lock(p->mu);
    p->cv.wait_for(lock, o_.timings.shutdown, [&] { return p->active == 0; });
  }
  p->closeServer();
  {
    std::lock_guard lock(mu_);
    if (pending_ == p) pending_.reset();
  }

  if (cancelled) {
    o_.track("login_fail", {{"reason", "cancel"}});
    return TextError{"cancelled"};
  }
  if (!result) {
    o_.track("login_fail", {{"reason", "timeout"}});
    return TextError{"login timed out"};
  }
  o_.track("login_ok", {});
  if (!(*result)["token"].empty()) authkey::Write((*result)["token"]);
  {
    std::lock_guard lock(mu_);
    outcome_ = std::move(result);
  }
  if (!o_.caller.empty()) o_.relaunch(o_.caller);
  quit();
  return {};
}

void LoginApp::Cancel() {
  std::lock_guard lock(mu_);
  if (!pending_) return;
  pending_->cancel();
  pending_.reset();
}

void LoginApp::ConfirmLogout() {
  std::string key = authkey::readFile();
  if (!key.empty()) {
    std::string base = o_.controld;
    while (!base.empty() && base.back() == '/') base.pop_back();
    net::HttpRequest req;
    req.method = http::verb::post;
    req.url = base + "/logout";
    req.body = "{}";
    req.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
    postIgnoring(ex_, std::move(req), o_.timings.logout);
  }
  authkey::removeFile();
  // The host agent finds no key then, signs out and exits.
  net::HttpRequest recheck;
  recheck.method = http::verb::post;
  recheck.url = "http://" + localtoken::ControlAddr() + "/recheck-auth";
  recheck.headers = {{"Authorization", "Bearer " + localtoken::Read()}};
  recheck.ownPeerOnly = true;
  postIgnoring(ex_, std::move(recheck), o_.timings.recheck);
  {
    std::lock_guard lock(mu_);
    outcome_ = Outcome{{"ok", "1"}};
  }
  quit();
}

void LoginApp::Close() {
  quit();
}

std::optional<Outcome> LoginApp::TakeOutcome() {
  std::lock_guard lock(mu_);
  return std::exchange(outcome_, std::nullopt);
}

void LoginApp::quit() {
  if (host_) host_->Quit();
}

}  // namespace hv::signin
