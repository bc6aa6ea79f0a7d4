#include "hostd/control/signin.h"

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "hostd/daemon/sessiond_client.h"
#include "internal/authkey/authkey.h"
#include "internal/co/coro.h"
#include "internal/hvlauncher/hvlauncher.h"
#include "internal/sys/file.h"
#include "internal/sys/log.h"
#include "internal/telemetry/telemetry.h"
#include "internal/uitext/language.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;

std::string take(const char* name, bool remove = true) {
  const char* v = std::getenv(name);
  std::string value = v ? v : "";
  if (remove) unsetenv(name);
  return value;
}

std::string trimmed(std::string_view s) {
  return std::string(sys::TrimSpace(s));
}

}  // namespace

EnvSecrets takeEnvSecrets() {
  EnvSecrets env;
  env.authKey = take("HARVELIN_AUTH_KEY");
  env.accountToken = take("HARVELIN_ACCOUNT_TOKEN");
  env.email = take("HARVELIN_EMAIL", false);
  env.password = take("HARVELIN_PASSWORD");
  env.agentSecret = take("HARVELIN_AGENT_SECRET");
  return env;
}

void saveAccessKey(std::string_view key) {
  authkey::Write(key);
  sys::Log("controld: joined account, access key saved (sign-in not needed again)");
}

asio::awaitable<KeySearch> savedOrEnvKey(std::string base, const EnvSecrets& env) {
  if (std::string key = authkey::readFile(); !key.empty()) co_return KeySearch{.key = key};
  if (std::string key = trimmed(env.authKey); !key.empty()) {
    authkey::Write(key);
    co_return KeySearch{.key = key};
  }
  if (std::string token = trimmed(env.accountToken); !token.empty()) {
    saveAccessKey(token);
    co_return KeySearch{.key = token};
  }
  std::string email = trimmed(env.email);
  if (!email.empty() && !env.password.empty()) {
    ControldClient cc(std::string(sys::TrimTrailingSlashes(base)), "",
                      net::HttpClient(std::chrono::seconds(30)));
    auto key = co_await cc.login(email, env.password);
    if (!key) co_return KeySearch{.error = key.error().text};
    saveAccessKey(*key);
    co_return KeySearch{.key = *key};
  }
  co_return KeySearch{.needLogin = true};
}

std::string friendlyErr(std::string_view err) {
  if (err.empty()) return "";
  const auto& t = uitext::T();
  auto has = [&](std::string_view s) { return err.find(s) != std::string_view::npos; };
  if (has("invalid email or password")) return std::string(t.ErrBadCredentials);
  if (has("email already registered")) return std::string(t.ErrEmailTaken);
  if (has("email required")) return std::string(t.ErrInvalidEmail);
  if (has("no such host") || has("dial tcp") || has("timeout") || has("connection refused")) {
    return std::string(t.ErrNoServer);
  }
  return std::string(err);
}

SignInFlow::SignInFlow(std::shared_ptr<HostControld> session, EnvSecrets env, JoinFn join,
                       JoinFn rejoin, asio::any_io_executor io, asio::any_io_executor pool,
                       std::string selfExe)
    : session_(std::move(session)),
      env_(std::move(env)),
      join_(std::move(join)),
      rejoin_(std::move(rejoin)),
      io_(std::move(io)),
      pool_(std::move(pool)),
      selfExe_(std::move(selfExe)) {}

asio::awaitable<void> SignInFlow::start() {
  auto self = shared_from_this();
  KeySearch found = co_await savedOrEnvKey(session_->settings().base, env_);
  const auto& t = uitext::T();
  if (found.needLogin) {
    session_->setStatus(std::string(t.StatusNotSignedIn), false);
    loginInteractive();
  } else if (!found.key.empty()) {
    co_await join_(found.key);
  } else {
    session_->setStatus(std::string(t.StatusOfflinePrefix) + friendlyErr(found.error), false);
    sys::Log("controld: {}", found.error);
  }
}

void SignInFlow::loginInteractive() {
  if (!session_->beginLogin()) return;
  session_->setStatus(std::string(uitext::T().StatusSigningIn), false);
  asio::co_spawn(io_, runSignInWindow(), asio::detached);
}

asio::awaitable<void> SignInFlow::runSignInWindow() {
  auto self = shared_from_this();
  auto signIn = [self = selfExe_] { return hvlauncher::Run(self); };
  auto result = co_await co::OnPool(pool_, std::move(signIn));
  if (!result) {
    session_->endLogin();
    session_->setStatus(std::string(uitext::T().StatusNotSignedIn), false);
    co_return;
  }
  saveAccessKey(result->key);
  session_->endLogin();
  co_await rejoin_(result->key);
}

void SignInFlow::logout() {
  // Cancelled outside the record's lock: cancellation handlers run at once and may take it.
  if (auto cancel = session_->leave()) cancel();
  telemetry::SetUserID("");
  authkey::removeFile();
  session_->setStatus(std::string(uitext::T().StatusNotSignedIn), false);
}

asio::awaitable<void> SignInFlow::remoteLogout() {
  auto self = shared_from_this();
  co_await sendShutdown(session_->settings().sessiondAddr, session_->settings().token);
  logout();
  sys::Log("controld: signed out on this PC (the account key was removed); exiting");
  std::_Exit(0);
}

}  // namespace hv::hostd
