#include "desktop/utility.h"

#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <map>

#include "internal/sys/file.h"
#include "internal/sys/paths.h"
#include "internal/sys/random.h"

namespace hv::desktop {

std::string displayHostname(std::string_view raw) {
  std::string_view name = raw;
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.size() >= 6 && name.ends_with(".local")) name.remove_suffix(6);
  return name.empty() ? "harvelin-client" : std::string(name);
}

bool vpnLike(const std::vector<interfaceInfo>& interfaces) {
  static constexpr std::array<std::string_view, 8> kWords{"utun",      "tun",    "tap",   "ppp",
                                                          "wireguard", "wintun", "ipsec", "vpn"};
  for (const auto& i : interfaces) {
    if (!i.up || i.loopback || i.addresses == 0) continue;
    std::string lower = i.name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (auto w : kWords) {
      if (lower.find(w) != std::string::npos) return true;
    }
  }
  return false;
}

std::vector<interfaceInfo> listInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::map<std::string, interfaceInfo> byName;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    auto& info = byName[a->ifa_name];
    info.name = a->ifa_name;
    info.up = info.up || (a->ifa_flags & IFF_UP);
    info.loopback = info.loopback || (a->ifa_flags & IFF_LOOPBACK);
    if (a->ifa_addr && (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6)) {
      ++info.addresses;
    }
  }
  freeifaddrs(list);
  std::vector<interfaceInfo> out;
  for (auto& [name, info] : byName) out.push_back(std::move(info));
  return out;
}

std::string loadOrMakeDeviceID(const std::string& stateDir) {
  const std::string path = stateDir + "/device-id.txt";
  if (auto text = sys::ReadOwnedFile(path, 4096)) {
    if (auto id = sys::TrimSpace(*text); !id.empty()) return std::string(id);
  }
  auto hex = sys::RandomHex(16);
  if (!hex) return "";
  std::string id = "desktop-" + *hex;
  if (!sys::EnsurePrivateDir(stateDir)) (void)sys::WriteFileAtomic(path, id + "\n", 0600);
  return id;
}

std::string escapeLineBreaks(std::string_view msg) {
  std::string out;
  out.reserve(msg.size());
  for (char c : msg) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string shellQuote(std::string_view path) {
  auto plain = [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("_./:@%+=,-").find(char(c)) != std::string_view::npos;
  };
  if (!path.empty() && std::all_of(path.begin(), path.end(), plain)) return std::string(path);
  std::string out = "'";
  for (char c : path) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string withoutControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) continue;
    // U+0080..U+009F in UTF-8; a lone byte of that range is no character and stays.
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      ++i;
      continue;
    }
    out += char(c);
  }
  return out;
}

std::string shellJoin(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) {
    const std::string shown = withoutControls(p);
    if (shown.empty()) continue;
    if (!out.empty()) out += ' ';
    out += shellQuote(shown);
  }
  return out;
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of one file URI; "" when it is none.
std::string pathOfFileURI(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size()) return "";
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(uri[i])) != kScheme[i]) return "";
  }
  uri.remove_prefix(kScheme.size());
  std::size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return "";
  std::string_view host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost") return "";
  uri.remove_prefix(slash);
  uri = uri.substr(0, uri.find_first_of("?#"));
  std::string path;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%') {
      int hi = i + 2 < uri.size() ? hexDigit(uri[i + 1]) : -1;
      int lo = i + 2 < uri.size() ? hexDigit(uri[i + 2]) : -1;
      if (hi < 0 || lo < 0) return "";
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      path += uri[i];
    }
  }
  if (path.find('\0') != std::string::npos) return "";
  return path;
}

}  // namespace

std::vector<std::string> pathsFromURIList(std::string_view text, bool gnomeCopied) {
  std::vector<std::string> paths;
  bool first = true;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const bool header = first && gnomeCopied;
    first = false;
    if (header || line.empty() || line.starts_with('#')) continue;
    if (std::string p = pathOfFileURI(line); !p.empty()) paths.push_back(std::move(p));
  }
  return paths;
}

std::string fileURI(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("-._~/").find(char(c)) != std::string_view::npos) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {
constexpr std::string_view kClipPrefix = "harvelin-clip-";
constexpr std::string_view kClipSuffix = ".png";
}  // namespace

std::string writeClipFile(const std::string& dir, std::string_view png, std::int64_t unixNanos) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path = dir + "/" + std::string(kClipPrefix) + std::to_string(unixNanos + attempt) +
                       std::string(kClipSuffix);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return "";
    bool ok = true;
    for (std::size_t done = 0; ok && done < png.size();) {
      ssize_t n = ::write(fd, png.data() + done, png.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ::close(fd) == 0 && ok;
    if (ok) return path;
    ::unlink(path.c_str());
    return "";
  }
  return "";
}

void removeOldClipFiles(const std::string& dir, std::int64_t before) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(kClipPrefix) || !name.ends_with(kClipSuffix)) continue;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_mtime >= before) continue;
    ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace hv::desktop
