#include "bench/files/private_sshd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/files/children.h"
#include "internal/sys/file.h"
#include "internal/sys/spawn.h"

namespace hv::files_bench {

namespace {

constexpr char kSshd[] = "/usr/sbin/sshd";
constexpr char kKeygen[] = "/usr/bin/ssh-keygen";

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  return static_cast<bool>(out << text);
}

}  // namespace

PrivateSshd::PrivateSshd(const std::string& dir) : dir_(dir) {
  error_ = start();
}

PrivateSshd::~PrivateSshd() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    sys::Wait(pid_);
  }
}

std::string PrivateSshd::start() {
  if (::access(kSshd, X_OK) != 0) return "no sshd (scripts/setup installs openssh-server)";
  const passwd* pw = ::getpwuid(::getuid());
  if (pw == nullptr) return "no name for this user";
  user_ = pw->pw_name;
  for (const char* key : {"host_key", "client_key"}) {
    auto rc = sys::SpawnAndWait(
        kKeygen, {"-q", "-t", "ed25519", "-N", "", "-C", "hv-bench", "-f", dir_ + "/" + key});
    if (!rc || *rc != 0) return "ssh-keygen failed";
  }
  auto hostPub = sys::ReadFile(dir_ + "/host_key.pub");
  auto clientPub = sys::ReadFile(dir_ + "/client_key.pub");
  port_ = FreePort();
  if (!hostPub || !clientPub || port_ <= 0) return "no keys or no port";
  std::istringstream hostKey(*hostPub);
  std::string type, blob;
  hostKey >> type >> blob;
  const std::string config = dir_ + "/sshd_config";
  std::ostringstream cfg;
  cfg << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << dir_ << "/host_key\n"
      << "AuthorizedKeysFile " << dir_ << "/authorized_keys\nAllowUsers " << user_ << "\n"
      << "AuthenticationMethods publickey\nPasswordAuthentication no\n"
      << "KbdInteractiveAuthentication no\nUsePAM no\nPermitRootLogin prohibit-password\n"
      // The keys sit in a temporary folder, which sshd's checks of the path would refuse.
      << "StrictModes no\nPidFile none\nSubsystem sftp internal-sftp\nLogLevel ERROR\n";
  if (!writeText(dir_ + "/authorized_keys", *clientPub) || !writeText(config, cfg.str()) ||
      !writeText(dir_ + "/known_hosts",
                 "[127.0.0.1]:" + std::to_string(port_) + " " + type + " " + blob + "\n")) {
    return "cannot write its files";
  }
  // As root, sshd wants its privilege separation folder, which the system's service makes.
  if (::getuid() == 0) ::mkdir("/run/sshd", 0755);
  const std::string logPath = dir_ + "/sshd.log";
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto pid = sys::Spawn(kSshd, {"-D", "-e", "-f", config}, {.outputFd = log});
  ::close(log);
  if (!pid) return "cannot start sshd";
  pid_ = *pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!accepts(port_)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      auto text = sys::ReadFile(logPath);
      return "sshd ended: " + (text ? *text : std::string());
    }
    if (std::chrono::steady_clock::now() > deadline) return "sshd does not listen";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

std::vector<std::string> PrivateSshd::ScpOptions() const {
  return {"-q",
          "-F",
          "/dev/null",
          "-P",
          std::to_string(port_),
          "-i",
          dir_ + "/client_key",
          "-o",
          "IdentitiesOnly=yes",
          "-o",
          "BatchMode=yes",
          "-o",
          "StrictHostKeyChecking=yes",
          "-o",
          "UserKnownHostsFile=" + dir_ + "/known_hosts",
          "-o",
          "GlobalKnownHostsFile=/dev/null"};
}

std::string PrivateSshd::Remote(const std::string& path) const {
  return user_ + "@127.0.0.1:" + path;
}

}  // namespace hv::files_bench
