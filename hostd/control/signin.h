// The account key at start (key file, environment, or a sign-in with credentials from the
// environment), the interactive sign-in, sign-out, and the texts users see for sign-in errors.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "hostd/control/controld.h"

namespace hv::hostd {

// Secrets handed over in the environment. They are read once at start and removed from the
// environment at once, so that no child (the daemon, its shells, the sign-in window) inherits
// them.
struct EnvSecrets {
  std::string authKey;       // HARVELIN_AUTH_KEY
  std::string accountToken;  // HARVELIN_ACCOUNT_TOKEN
  std::string email;         // HARVELIN_EMAIL (left in the environment)
  std::string password;      // HARVELIN_PASSWORD
  std::string agentSecret;   // HARVELIN_AGENT_SECRET
};
EnvSecrets takeEnvSecrets();

// The outcome of the key search: a key, an error, or `needLogin` when no key was found anywhere.
struct KeySearch {
  std::string key;
  bool needLogin = false;
  std::string error;
};

// The key search against the control service at `base`: the key file, then the environment's
// key, account token, or e-mail and password (a sign-in).
boost::asio::awaitable<KeySearch> savedOrEnvKey(std::string base, const EnvSecrets& env);

// Stores a key the account handed out and logs that.
void saveAccessKey(std::string_view key);

// The user-facing text of an error text ("" for none).
std::string friendlyErr(std::string_view err);

// What runs once a key is known (the join); it runs in the caller's task.
using JoinFn = std::function<boost::asio::awaitable<void>(std::string key)>;

// Sign-in and sign-out of a control-service session. Its tasks run on `io`; `pool` waits for the
// sign-in window, which is found beside `selfExe`.
class SignInFlow : public std::enable_shared_from_this<SignInFlow> {
 public:
  // `join` runs with the key found at start; `rejoin` with the key of an interactive sign-in,
  // replacing a join that may be running under a refused key.
  SignInFlow(std::shared_ptr<HostControld> session, EnvSecrets env, JoinFn join, JoinFn rejoin,
             boost::asio::any_io_executor io, boost::asio::any_io_executor pool,
             std::string selfExe);

  HostControld& session() { return *session_; }

  // The first sign-in: join with a key, start an interactive sign-in without one, or show why
  // the search failed.
  boost::asio::awaitable<void> start();
  // Opens the sign-in window in a task of its own unless one is open or the session is online.
  void loginInteractive();
  // Leaves the account here: the join's tasks end and the key file is removed.
  void logout();
  // Sign-out on behalf of another program: every session ends, then the process.
  boost::asio::awaitable<void> remoteLogout();

 private:
  boost::asio::awaitable<void> runSignInWindow();

  std::shared_ptr<HostControld> session_;
  const EnvSecrets env_;
  const JoinFn join_;
  const JoinFn rejoin_;
  boost::asio::any_io_executor io_;
  boost::asio::any_io_executor pool_;
  const std::string selfExe_;
};

}  // namespace hv::hostd
