// The update window's backend: the remote configuration read from the control service, the
// update decision made from it, the versions of the sibling programs, and the update itself (the
// installer downloaded, checked and started, or apt through pkexec for a packaged installation).
// Downloads and package updates run on threads of their own and report to the page by events:
// "dl:progress" (a percentage, -1 without a known size), "dl:done" (the installer's path, "" after
// apt), "dl:error" (a text).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/value.hpp>

#include "internal/selfupdate/selfupdate.h"
#include "internal/webwin/dispatch.h"
#include "internal/webwin/host.h"

namespace hv::hvupdate {

using namespace std::chrono_literals;

// The remote configuration's values by key, as the update decision reads them.
class RcMap final : public selfupdate::Config {
 public:
  RcMap() = default;
  explicit RcMap(std::map<std::string, boost::json::value, std::less<>> values)
      : values_(std::move(values)) {}
  // A JSON number truncated toward zero and clamped to 64 bits; 0 otherwise.
  std::int64_t Int(std::string_view key) const override;
  std::string Str(std::string_view key) const override;
  bool Bool(std::string_view key) const override;
  bool Empty() const { return values_.empty(); }

 private:
  std::map<std::string, boost::json::value, std::less<>> values_;
};

// {"params": {<key>: {"value": <any>}}} from at most `limit` bytes; an empty map for anything else.
RcMap ParseConfig(std::string_view body);

// The update information for the page, keys sorted.
std::string InfoJSON(const selfupdate::Decision& d, bool packageManaged);

// "<version>" of `module` from what its --hvversion printed: the text after the first blank when
// the output starts with the module's name and a blank; "" otherwise.
std::string VersionFrom(std::string_view module, std::string_view output);

struct Timings {
  std::chrono::milliseconds config = 12s;   // the configuration request
  std::chrono::milliseconds probe = 3s;     // a sibling's --hvversion
  std::chrono::milliseconds quit = 1200ms;  // after a started update
};

struct Options {
  std::string platform = "desktop";
  std::string base;  // the control service
  std::string mode = "about";
  std::string site;  // the web site, for its download page
  std::string self;  // this program's path; its folder holds the siblings
  Timings timings;
  // Opens an address in the person's browser; default: xdg-open, not waited for.
  std::function<void(const std::string& url)> openBrowser;
  // Sets the window's height (width 460), centres and shows it; none in tests.
  std::function<void(int height)> resize;
  // Events to the page and quitting the window; default: the window's (tests record them).
  std::function<void(std::string_view name, const boost::json::value& v)> emit;
  std::function<void()> quit;
};

class UpdateApp {
 public:
  UpdateApp(Options options, boost::asio::any_io_executor ex);
  ~UpdateApp();
  UpdateApp(const UpdateApp&) = delete;
  UpdateApp& operator=(const UpdateApp&) = delete;

  void Bind(webwin::Dispatch& d);
  void startup(webwin::Host& host);

  std::string GOOS() const;
  std::string Mode() const;
  std::int64_t Build() const;
  // The remote configuration (an empty map on any failure).
  RcMap fetch() const;
  std::string Info() const;
  std::string ModuleVersions() const;
  // Only http(s) addresses open; a blank or other one opens the web site's download page.
  void OpenUpdate(const std::string& url);
  void Download(const std::string& url);
  void PkgUpdate();
  void Resize(std::int64_t height);
  void Close();

  // The two updates, run on the calling thread (Download and PkgUpdate start them).
  void runDownload(const std::string& url);
  void runPkgUpdate();

 private:
  void emit(std::string_view name, const boost::json::value& v);
  void quitLater();

  Options o_;
  boost::asio::any_io_executor ex_;
  webwin::Host* host_ = nullptr;
  std::vector<std::thread> workers_;
  std::mutex mu_;
};

// Writes the apt script to a new private file "harvelin-update-*.sh" (0755) and starts the first
// terminal found on the search path with it: true when one started.
bool launchAptTerminal();

}  // namespace hv::hvupdate
