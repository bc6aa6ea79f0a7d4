#include "bench/files/children.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/sys/spawn.h"

namespace hv::files_bench {

namespace {

// The bound address in files_serve's log line "files_serve: channels on ADDR".
std::string waitForAddress(const std::string& logPath) {
  constexpr std::string_view kMark = "files_serve: channels on ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(logPath);
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t at = line.find(kMark);
      if (at != std::string::npos && !in.eof()) return line.substr(at + kMark.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

}  // namespace

ProcStats ReadProc(pid_t pid) {
  ProcStats s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // Fields after the command name's closing parenthesis: state is the first, utime the 12th.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i) {
    if (i == 12 || i == 13) ticks += std::stod(field);
  }
  s.cpuSeconds = ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) s.rssMiB = std::stod(line.substr(6)) / 1024.0;
  }
  return s;
}

FilesServe::FilesServe(const std::string& home, const std::string& logPath) {
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log < 0) return;
  sys::SpawnOptions options;
  options.errorFd = log;
  options.env = std::vector<std::string>{"HOME=" + home, "PATH=/usr/bin:/bin"};
  auto pid = sys::Spawn(HV_BIN_DIR "/files_serve", {"--listen", "127.0.0.1:0"}, options);
  ::close(log);
  if (!pid) return;
  pid_ = *pid;
  address_ = waitForAddress(logPath);
}

FilesServe::~FilesServe() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    sys::Wait(pid_);
  }
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    port = ntohs(sa.sin_port);
  }
  ::close(fd);
  return port;
}

Peer::Peer(const std::string& path, const std::vector<std::string>& args) {
  auto pid = sys::Spawn(path, args);
  if (pid) pid_ = *pid;
}

Peer::~Peer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool Peer::Finish(double* cpuSeconds) {
  if (pid_ <= 0) return false;
  int status = 0;
  rusage use{};
  if (::wait4(pid_, &status, 0, &use) != pid_) return false;
  pid_ = -1;
  *cpuSeconds = use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6 + use.ru_stime.tv_sec +
                use.ru_stime.tv_usec / 1e6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace hv::files_bench
