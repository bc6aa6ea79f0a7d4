#include "internal/selfupdate/installer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>

#include <fmt/format.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "internal/net/http_client.h"
#include "internal/sys/file.h"
#include "internal/sys/paths.h"
#include "internal/sys/spawn.h"

namespace hv::selfupdate {

namespace {

namespace http = boost::beast::http;

constexpr std::size_t kPiece = 64 << 10;
constexpr int kMaxRedirects = 10;
// Installers are large and links slow: a bound only against a transfer that never ends.
constexpr auto kDownloadLimit = std::chrono::hours(1);

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Add(std::string_view data) { EVP_DigestUpdate(ctx_, data.data(), data.size()); }
  std::string Hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, md, &n);
    std::string out;
    for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", md[i]);
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// The download's file in a folder of its own; removed with the folder unless kept.
class Target {
 public:
  ~Target() {
    if (fd_ >= 0) close(fd_);
    if (!keep_) {
      if (!path_.empty()) unlink(path_.c_str());
      if (!dir_.empty()) rmdir(dir_.c_str());
    }
  }
  TextResult<void> Open(const std::string& name) {
    auto base = sys::PrivateTempDir();
    if (!base) return TextError{"temporary folder: " + base.error().message()};
    std::string dir = *base + "/update-XXXXXX";
    if (!mkdtemp(dir.data())) return TextError{"mkdtemp: " + sys::LastError().message()};
    dir_ = dir;
    path_ = dir + "/" + name;
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd_ < 0) {
      std::string err = fmt::format("open {}: {}", path_, sys::LastError().message());
      path_.clear();
      return TextError{err};
    }
    return {};
  }
  TextResult<void> Write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return TextError{fmt::format("write {}: {}", path_, sys::LastError().message())};
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  TextResult<void> Close() {
    int fd = std::exchange(fd_, -1);
    if (close(fd) != 0)
      return TextError{fmt::format("close {}: {}", path_, sys::LastError().message())};
    return {};
  }
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  void Keep() { keep_ = true; }

 private:
  std::string dir_, path_;
  int fd_ = -1;
  bool keep_ = false;
};

bool redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string resolve(const std::string& base, std::string_view location) {
  auto b = boost::urls::parse_uri(base);
  auto ref = boost::urls::parse_uri_reference(location);
  if (!b || !ref) return "";
  boost::urls::url out;
  if (!boost::urls::resolve(*b, *ref, out)) return "";
  return std::string(out.buffer());
}

}  // namespace

std::string installerName(std::string_view url) {
  // The last element as written, then decoded: an escaped "/" or "\" cannot make it a path.
  std::string name;
  if (auto u = boost::urls::parse_uri_reference(url)) {
    std::string_view path = u->encoded_path();
    std::size_t slash = path.rfind('/');
    if (auto seg = boost::urls::make_pct_string_view(
            slash == std::string_view::npos ? path : path.substr(slash + 1))) {
      name = seg->decode();
    }
  }
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    name = "harvelin-setup";
  }
  if (name.find('.') == std::string::npos) name += ".exe";
  return name;
}

std::string LogPath() {
  auto dir = sys::PrivateTempDir();
  return (dir ? *dir : std::filesystem::temp_directory_path().string()) + "/hv-update.log";
}

bool PackageManaged(const std::string& self) {
  if (self.empty()) return false;
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::canonical(self, ec);
  if (ec) exe = self;
  return std::filesystem::exists(exe.parent_path() / ".package-managed", ec);
}

TextResult<void> Launch(const std::string& path, std::string_view relaunch, bool silent) {
  std::string program = path;
  std::vector<std::string> args;
  if (path.ends_with(".deb")) {
    program = sys::LookPath("pkexec");
    if (program.empty()) return TextError{"pkexec not found"};
    args = {"apt-get", "install", "-y", path};
  } else if (silent) {
    args = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
            "/HVRELAUNCH=" + std::string(relaunch), "/LOG=" + LogPath()};
  }
  sys::SpawnOptions o;
  o.detached = true;
  auto pid = sys::Spawn(program, args, o);
  if (!pid) return TextError{fmt::format("start {}: {}", program, pid.error().message())};
  return {};
}

boost::asio::awaitable<TextResult<std::string>> Download(
    std::string url, std::string wantSHA256, std::function<void(int)> progress,
    std::shared_ptr<boost::asio::ssl::context> tls) {
  url = std::string(sys::TrimSpace(url));
  if (url.empty()) co_return TextError{"no installer url"};
  // Nothing is started unchecked: without a digest there is nothing to download.
  wantSHA256 = lower(sys::TrimSpace(wantSHA256));
  if (wantSHA256.empty()) co_return TextError{"no installer checksum"};

  Target file;
  Sha256 hash;
  std::int64_t count = 0;
  int last = INT_MIN;
  TextResult<void> failed = {};
  net::HttpClient client(kDownloadLimit, std::move(tls));
  const std::string name = installerName(url);
  std::string at = url;
  for (int hop = 0;; ++hop) {
    net::HttpRequest req;
    req.url = at;
    req.onBody = [&](const net::HttpResponse& head, std::string_view piece) -> TextResult<void> {
      if (head.status != 200) return {};  // only the status line counts
      if (!file.IsOpen()) {
        if (auto opened = file.Open(name); !opened) return failed = opened;
      }
      for (std::size_t off = 0; off < piece.size(); off += kPiece) {
        std::string_view p = piece.substr(off, kPiece);
        if (auto w = file.Write(p); !w) return failed = w;
        hash.Add(p);
        count += static_cast<std::int64_t>(p.size());
        if (!progress) continue;
        std::int64_t length = -1;
        if (auto it = head.headers.find(http::field::content_length); it != head.headers.end()) {
          try {
            length = std::stoll(std::string(it->value()));
          } catch (const std::exception&) {
            length = -1;
          }
        }
        int pct = length > 0 ? static_cast<int>(count * 100 / length) : -1;
        if (pct != last) progress(last = pct);
      }
      return {};
    };
    auto resp = co_await client.Do(std::move(req), 0);
    if (!failed) co_return failed.error();
    if (!resp) co_return resp.error();
    if (redirect(resp->status) && hop < kMaxRedirects) {
      auto loc = resp->headers.find(http::field::location);
      std::string next = loc == resp->headers.end() ? "" : resolve(at, loc->value());
      if (!next.empty()) {
        at = next;
        continue;
      }
    }
    if (resp->status != 200) {
      co_return TextError{fmt::format("server returned {} {}", resp->status, resp->reason)};
    }
    break;
  }
  if (!file.IsOpen()) {
    if (auto opened = file.Open(name); !opened) co_return opened.error();
  }
  if (auto closed = file.Close(); !closed) co_return closed.error();
  std::string got = hash.Hex();
  if (got != wantSHA256) {
    co_return TextError{fmt::format("checksum mismatch: got {} want {}", got, wantSHA256)};
  }
  file.Keep();
  co_return TextResult<std::string>(boost::system::in_place_value, file.Path());
}

}  // namespace hv::selfupdate
