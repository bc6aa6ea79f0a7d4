#include "internal/webwin/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "internal/sys/log.h"

namespace hv::webwin {
namespace {

constexpr std::string_view kShow = "show\n";

socklen_t abstractAddress(const std::string& name, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::size_t n = std::min(name.size(), sizeof addr->sun_path - 1);
  std::memcpy(addr->sun_path + 1, name.data(), n);  // sun_path[0] = 0: the abstract namespace
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

bool sameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

void setTimeout(int fd, std::chrono::milliseconds t) {
  timeval tv{static_cast<time_t>(t.count() / 1000),
             static_cast<suseconds_t>(t.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

enum class Handover { shown, none, foreign };

// Tells the holder of `name` to show itself.
Handover tellRunning(const sockaddr_un& addr, socklen_t len) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Handover::none;
  Handover result = Handover::none;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
    if (!sameUser(fd)) {
      result = Handover::foreign;
    } else {
      setTimeout(fd, std::chrono::milliseconds(2000));
      if (send(fd, kShow.data(), kShow.size(), MSG_NOSIGNAL) == ssize_t(kShow.size())) {
        result = Handover::shown;
      }
    }
  }
  close(fd);
  return result;
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::Claim(const std::string& name, bool* handedOver) {
  *handedOver = false;
  sockaddr_un addr;
  socklen_t len = abstractAddress(name, &addr);
  // A holder that has bound but not yet listens refuses connections for a moment: try again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0 && listen(fd, 8) == 0) {
      return std::unique_ptr<SingleInstance>(new SingleInstance(fd));
    }
    int err = errno;
    close(fd);
    if (err != EADDRINUSE) {
      sys::Log("single instance: {}", std::strerror(err));
      return nullptr;
    }
    switch (tellRunning(addr, len)) {
      case Handover::shown:
        *handedOver = true;
        return nullptr;
      case Handover::foreign:
        sys::Log("single instance: {:?} is held by another user; running without it", name);
        return nullptr;
      case Handover::none:
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        break;
    }
  }
  return nullptr;
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) close(fd_);
}

bool SingleInstance::TakeShow() {
  int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  bool ok = false;
  if (sameUser(fd)) {
    setTimeout(fd, std::chrono::milliseconds(500));
    char buf[16];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    ok = n > 0 && std::string_view(buf, n).starts_with("show");
  }
  close(fd);
  return ok;
}

std::string InstanceName(const std::string& program) {
  return "harvelin-" + program + "-" + std::to_string(geteuid());
}

}  // namespace hv::webwin
