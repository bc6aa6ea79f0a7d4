// The sign-in window's backend. Sign-in: a one-shot callback server on 127.0.0.1:<any port>, the
// browser sent to the web site's sign-in page with the callback address and a random state, and
// the first callback with that state and a token taken as the account key. Sign-out: the key
// revoked at the control service, deleted, and the host agent told to check its sign-in again.
// The pending sign-in is the only shared state; one mutex guards it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/object.hpp>

#include "internal/sys/errors.h"
#include "internal/webwin/dispatch.h"
#include "internal/webwin/host.h"

namespace hv::signin {

using sys::TextError;
using sys::TextResult;
using namespace std::chrono_literals;

struct Timings {
  std::chrono::milliseconds wait = 300s;    // for the browser's callback
  std::chrono::milliseconds shutdown = 2s;  // for callbacks still being answered
  std::chrono::milliseconds logout = 10s;   // POST /logout
  std::chrono::milliseconds recheck = 3s;   // POST /recheck-auth to the host agent
};

struct Options {
  std::string site;      // the web site's base URL
  std::string controld;  // the control service's base URL
  std::string caller;    // started again after a sign-in when not empty
  bool logout = false;
  Timings timings;
  // Opens the sign-in address in the person's browser; default: xdg-open, not waited for.
  std::function<void(const std::string& url)> openBrowser;
  // Usage events; default: the process-wide telemetry.
  std::function<void(std::string_view name, boost::json::object props)> track;
  // Starts `caller` again; default: detached, no arguments, the current environment.
  std::function<void(const std::string& path)> relaunch;
};

// {"token","email"} after a sign-in, {"ok":"1"} after a sign-out.
using Outcome = std::map<std::string, std::string>;

class LoginApp {
 public:
  // `ex` serves the callback server (an io_context run by another thread).
  LoginApp(Options options, boost::asio::any_io_executor ex);
  ~LoginApp();
  LoginApp(const LoginApp&) = delete;
  LoginApp& operator=(const LoginApp&) = delete;

  void Bind(webwin::Dispatch& d);
  // The window exists: remembers it and, in sign-in mode, tracks "login_show".
  void startup(webwin::Host& host);

  std::string GOOS() const;
  std::string Mode() const;
  // Blocks until the callback, a cancel or the time-out; errors "loopback: ...", "login timed
  // out", "cancelled".
  TextResult<void> SignIn();
  void Cancel();
  void ConfirmLogout();
  void Close();

  // What the window's methods left for the program's exit.
  std::optional<Outcome> TakeOutcome();

  struct Pending;  // internal

 private:
  void quit();

  Options o_;
  boost::asio::any_io_executor ex_;
  webwin::Host* host_ = nullptr;
  std::mutex mu_;
  std::shared_ptr<Pending> pending_;
  std::optional<Outcome> outcome_;
};

// "zh" or "en" from the first set of LC_ALL, LC_MESSAGES, LANG; "" when none is set.
std::string systemLang();

// <site>/signin.html?cb=<escaped http://127.0.0.1:<port>/cb>&state=..&client=host|desktop[&lang=]
std::string SignInURL(std::string_view site, std::uint16_t port, std::string_view state,
                      std::string_view caller, std::string_view lang);

// The callback's page: the failure page (always Chinese), or the success page in `lang`.
std::string CallbackPage(bool ok, std::string_view lang);

// Compact JSON with sorted keys, no final newline.
std::string OutcomeJSON(const Outcome& outcome);

// Writes `data` to `path`, created or truncated, mode 0600 even when it existed with another.
TextResult<void> WriteOutFile(const std::string& path, std::string_view data);

}  // namespace hv::signin
