// Test helper: tmux servers of this test only, in a private socket folder (TMUX_TMPDIR), each
// with one pane running bash with the prompt "$ ".
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "internal/sys/spawn.h"
#include "internal/sys/test_env.h"

namespace hv::conapi::testing {

using sys::testing::Eventually;

class TmuxServers {
 public:
  TmuxServers()
      : tmpdir_("TMUX_TMPDIR", dir_.path()),
        tmux_("TMUX", std::nullopt),
        socketDir_(dir_ / ("tmux-" + std::to_string(getuid()))) {
    mkdir(socketDir_.c_str(), 0700);
  }
  ~TmuxServers() {
    for (const auto& s : sockets_) (void)Run(s, {"kill-server"});
  }

  // Starts server `name` (its program copied under `image` when that is not empty) with a pane
  // of `cols` x `rows`; the pane's shell pid, 0 on failure.
  int Start(const std::string& name, int cols = 60, int rows = 12, const std::string& image = "") {
    std::string program = "/usr/bin/tmux";
    if (!image.empty()) {
      program = dir_ / image;
      std::filesystem::copy_file("/usr/bin/tmux", program,
                                 std::filesystem::copy_options::overwrite_existing);
      chmod(program.c_str(), 0755);
    }
    const std::string socket = socketDir_ + "/" + name;
    auto rc = sys::SpawnAndWait(
        program, {"-S", socket, "-f", "/dev/null", "new-session", "-d", "-x", std::to_string(cols),
                  "-y", std::to_string(rows), "env", "PS1=$ ", "bash", "--norc", "--noprofile"});
    if (!rc || *rc != 0) return 0;
    sockets_.push_back(socket);
    (void)Run(socket, {"set-option", "-g", "status", "off"});
    std::string pid = Output(socket, {"display-message", "-p", "#{pane_pid}"});
    const int p = std::atoi(pid.c_str());
    // Ready once the prompt shows.
    Eventually([&] { return Capture(socket).find("$") != std::string::npos; });
    return p;
  }

  std::string Socket(const std::string& name) const { return socketDir_ + "/" + name; }

  // tmux's own answer to a command on `socket`.
  static bool Run(const std::string& socket, std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", socket});
    auto rc = sys::SpawnAndWait("/usr/bin/tmux", args);
    return rc && *rc == 0;
  }

  std::string Output(const std::string& socket, std::vector<std::string> args) const {
    std::string file = dir_ / "out";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    args.insert(args.begin(), {"-S", socket});
    (void)sys::SpawnAndWait("/usr/bin/tmux", args, {.outputFd = fd});
    close(fd);
    std::string out;
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      std::fclose(f);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // The pane's visible text, as tmux's capture-pane -p gives it.
  std::string Capture(const std::string& socket) const {
    return Output(socket, {"capture-pane", "-p"});
  }

  // Types `keys` literally.
  static bool Type(const std::string& socket, const std::string& keys) {
    return Run(socket, {"send-keys", "-l", keys});
  }

 private:
  sys::testing::TempDir dir_;
  sys::testing::ScopedEnv tmpdir_;
  sys::testing::ScopedEnv tmux_;
  std::string socketDir_;
  std::vector<std::string> sockets_;
};

}  // namespace hv::conapi::testing
