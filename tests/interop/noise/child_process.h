// A child program for tests and benchmarks: started directly (no shell), its standard output read
// line by line, its standard error collected when it ends.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace hv::testing {

class ChildProcess {
 public:
  // Null when the program cannot be started.
  static std::unique_ptr<ChildProcess> Start(const std::string& path,
                                             const std::vector<std::string>& args);
  ~ChildProcess();  // kills a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output without its line feed; "" at its end.
  std::string ReadLine();
  // Waits for the exit: the exit status (128 + signal when killed); standard error in *err.
  int Wait(std::string* err = nullptr);
  void Kill();

 private:
  ChildProcess(pid_t pid, int out, int err) : pid_(pid), out_(out), err_(err) {}
  pid_t pid_;
  int out_;
  int err_;
  std::string outBuf_;
};

// The Go Noise peer built with the tests.
std::string NoisePeerPath();

}  // namespace hv::testing
