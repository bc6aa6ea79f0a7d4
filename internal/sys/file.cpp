#include "internal/sys/file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "internal/sys/errors.h"

namespace hv::sys {
namespace {

std::error_code writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    data.remove_prefix(n);
  }
  return {};
}

std::string randomSuffix() {
  unsigned char bytes[8] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += n;
    } else if (errno != EINTR) {
      break;  // O_EXCL still guards against a clash
    }
  }
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

std::error_code syncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  std::error_code ec;
  if (fsync(fd) != 0) ec = LastError();
  close(fd);
  return ec;
}

// Writes, syncs and closes the temporary file.
std::error_code fillTemp(int fd, std::string_view data, mode_t mode) {
  std::error_code ec;
  if (fchmod(fd, mode & 07777) != 0) {
    ec = LastError();
  } else if (auto wec = writeAll(fd, data)) {
    ec = wec;
  } else if (fsync(fd) != 0) {
    ec = LastError();
  }
  if (close(fd) != 0 && !ec) ec = LastError();
  return ec;
}

enum class Owner { Any, Self };

boost::system::result<std::string> readRegular(const std::string& path, std::size_t limit,
                                               Owner owner) {
  // Non-blocking, so that a FIFO planted at `path` cannot hang the open.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (owner == Owner::Self ? O_NOFOLLOW : 0);
  int fd = open(path.c_str(), flags);
  if (fd < 0) return LastError();
  std::error_code ec;
  std::string out;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    ec = LastError();
  } else if (S_ISDIR(st.st_mode)) {
    ec = std::make_error_code(std::errc::is_a_directory);
  } else if (!S_ISREG(st.st_mode)) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else if (owner == Owner::Self && st.st_uid != geteuid()) {
    ec = std::make_error_code(std::errc::permission_denied);
  } else if (static_cast<std::uintmax_t>(st.st_size) > limit) {
    ec = std::make_error_code(std::errc::file_too_large);
  } else {
    // The size is only a hint (files under /proc report 0); read to the end, one byte past the
    // limit at most.
    char buf[65536];
    for (;;) {
      std::size_t want = std::min(sizeof buf, limit + 1 - out.size());
      ssize_t n = read(fd, buf, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        ec = LastError();
        break;
      }
      if (n == 0) break;
      out.append(buf, n);
      if (out.size() > limit) {
        ec = std::make_error_code(std::errc::file_too_large);
        break;
      }
    }
  }
  close(fd);
  if (ec) return ec;
  return out;
}

}  // namespace

std::error_code WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    temp = path + ".tmp-" + randomSuffix();
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return LastError();
  }
  if (fd < 0) return std::make_error_code(std::errc::file_exists);
  std::error_code ec = fillTemp(fd, data, mode);
  if (!ec && rename(temp.c_str(), path.c_str()) != 0) ec = LastError();
  if (ec) {
    unlink(temp.c_str());
    return ec;
  }
  // The new content is in place; a failed folder sync is still reported.
  return syncFolder(folder);
}

boost::system::result<std::string> ReadFile(const std::string& path, std::size_t limit) {
  return readRegular(path, limit, Owner::Any);
}

boost::system::result<std::string> ReadOwnedFile(const std::string& path, std::size_t limit) {
  return readRegular(path, limit, Owner::Self);
}

std::string FileSHA256(const std::string& path) {
  if (path.empty()) return "";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  unsigned char buf[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    crypto_hash_sha256_update(&st, buf, static_cast<unsigned long long>(n));
  }
  ::close(fd);
  if (!ok) return "";
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, digest);
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view TrimTrailingSlashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  std::size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

}  // namespace hv::sys
