// Test helper: the log lines written while it lives.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "internal/sys/file.h"
#include "internal/sys/log.h"
#include "internal/sys/test_env.h"

namespace hv::sys::testing {

class LogCapture {
 public:
  LogCapture() {
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    sys::SetLogFd(fd_);
  }
  ~LogCapture() {
    sys::SetLogFd(2);
    close(fd_);
  }
  // Everything logged so far, without the time stamps.
  std::string text() const {
    auto data = sys::ReadFile(path_);
    std::string out;
    if (!data) return out;
    std::size_t start = 0;
    while (start < data->size()) {
      std::size_t end = data->find('\n', start);
      if (end == std::string::npos) end = data->size();
      std::string line = data->substr(start, end - start);
      out += line.size() > 20 ? line.substr(20) : line;
      out += '\n';
      start = end + 1;
    }
    return out;
  }
  bool has(const std::string& line) const { return text().find(line + "\n") != std::string::npos; }

 private:
  sys::testing::TempDir dir_;
  std::string path_ = dir_ / "log";
  int fd_ = -1;
};

}  // namespace hv::sys::testing
