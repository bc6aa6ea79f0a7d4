// One running window per user: the first process holds the abstract Unix socket "\0<name>";
// a later one connects, says "show" and leaves. Both sides check with SO_PEERCRED that the other
// runs as the same user, so another user can neither stop our start nor raise our window.
#pragma once

#include <memory>
#include <string>

namespace hv::webwin {

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Claims `name`. Null when a process of ours holds it: it has been told to show itself. A name
  // held by another user is logged and ignored (this process runs without the lock).
  static std::unique_ptr<SingleInstance> Claim(const std::string& name, bool* handedOver);

  // The listening socket: readable when a later start connects.
  int Fd() const { return fd_; }
  // Takes one waiting connection; true when it came from our user and said "show".
  bool TakeShow();

 private:
  explicit SingleInstance(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// "harvelin-desktop-<uid>" and the like: the name for `program` and the effective user.
std::string InstanceName(const std::string& program);

}  // namespace hv::webwin
