// An sshd of the benchmark's own, for scp as a peer: Debian's /usr/sbin/sshd with a config of its
// own on a free loopback port, a throwaway host key and client key in a private folder, and only
// the user running the benchmark let in, by that key. Stopped with the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace hv::files_bench {

class PrivateSshd {
 public:
  // `dir`: a folder of the caller's only (its keys and config go there).
  explicit PrivateSshd(const std::string& dir);
  ~PrivateSshd();
  PrivateSshd(const PrivateSshd&) = delete;
  PrivateSshd& operator=(const PrivateSshd&) = delete;

  // Empty once it serves; otherwise why it does not.
  const std::string& Error() const { return error_; }
  // scp's options for this server, before the paths.
  std::vector<std::string> ScpOptions() const;
  // `path` on this server, as scp names it.
  std::string Remote(const std::string& path) const;

 private:
  std::string start();

  std::string dir_;
  std::string user_;
  int port_ = -1;
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace hv::files_bench
