// Drives the fake phone (phone.go) from a test: starts it toward a host's direct port, sends its
// commands and waits for its output lines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hv::fakes {

class FakePhone {
 public:
  struct Options {
    std::string connect;  // the host's direct address
    std::string token;
    std::string device = "phone-1";
    std::string ack = "ok";  // see phone.go
    std::string error;
  };

  // Null when the program cannot be started.
  static std::unique_ptr<FakePhone> Start(const Options& options);
  ~FakePhone();  // quits, and kills a phone that does not end within 5 s
  FakePhone(const FakePhone&) = delete;
  FakePhone& operator=(const FakePhone&) = delete;

  // The first line not taken yet that starts with `prefix`, without the prefix; earlier lines of
  // other kinds stay for later calls. nullopt when none came within `limit` or the output ended.
  std::optional<std::string> Await(const std::string& prefix,
                                   std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Sends an attach line on a new stream and waits for the host's answer line.
  std::optional<std::string> Attach(const std::string& json);
  // Closes the connection; the phone exits.
  void Quit();
  // The phone's exit status once it ended within `limit`.
  std::optional<int> WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  FakePhone(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
  void send(const std::string& line);
  // Reads what is there within `limit`; false at the end of the output.
  bool readMore(std::chrono::milliseconds limit);

  pid_t pid_;
  int in_;
  int out_;
  std::string buf_;
  std::vector<std::string> lines_;  // complete lines not taken yet
  std::optional<int> status_;
};

// The fake phone program built with the tests.
std::string FakePhonePath();

}  // namespace hv::fakes
