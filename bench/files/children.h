// The processes the file benchmark runs and measures: files_serve, socat as the raw ceiling.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace hv::files_bench {

// CPU seconds (user and system) and resident memory of a running process.
struct ProcStats {
  double cpuSeconds = 0;
  double rssMiB = 0;
};
ProcStats ReadProc(pid_t pid);

// files_serve with HOME=`home`, listening for channels on a free loopback port, its log in
// `logPath`; stopped with SIGTERM when the object goes.
class FilesServe {
 public:
  FilesServe(const std::string& home, const std::string& logPath);
  ~FilesServe();
  FilesServe(const FilesServe&) = delete;
  FilesServe& operator=(const FilesServe&) = delete;

  bool Started() const { return !address_.empty(); }
  const std::string& Address() const { return address_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// The first executable `name` on PATH; empty when there is none.
std::string FindProgram(const std::string& name);

// A free loopback TCP port, for a peer that must be told where to listen.
int FreePort();

// Runs `path` with `args`; Finish waits for it and gives its exit status and CPU seconds.
class Peer {
 public:
  Peer(const std::string& path, const std::vector<std::string>& args);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  bool Finish(double* cpuSeconds);

 private:
  pid_t pid_ = -1;
};

}  // namespace hv::files_bench
