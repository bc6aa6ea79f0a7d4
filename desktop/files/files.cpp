#include "desktop/files/files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/json/parse.hpp>

#include "desktop/files/partial_file.h"
#include "internal/co/coro.h"
#include "internal/files/answers.h"
#include "internal/jsonw/jsonw.h"
#include "internal/net/asio_stream.h"
#include "internal/net/http_client.h"
#include "internal/sessmeta/sessmeta.h"
#include "internal/sys/base64.h"
#include "internal/sys/log.h"
#include "internal/sys/spawn.h"

namespace hv::desktop {

namespace asio = boost::asio;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxCtlReply = 4 << 20;

std::int64_t msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::string failed(std::string_view error) {
  std::string out;
  jsonw::Writer(out).BeginObject().Field("ok", false).Field("error", error).EndObject();
  return out;
}

std::string cancelled() {
  std::string out;
  jsonw::Writer(out).BeginObject().Field("ok", false).Field("cancelled", true).EndObject();
  return out;
}

std::string errorOnly(std::string_view error) {
  std::string out;
  jsonw::Writer(out).BeginObject().Field("error", error).EndObject();
  return out;
}

// The last element of `rel`, backslashes read as "/"; "download" for none.
std::string suggestedName(std::string rel) {
  std::replace(rel.begin(), rel.end(), '\\', '/');
  std::string name =
      rel.substr(rel.find_last_of('/') == std::string::npos ? 0 : rel.find_last_of('/') + 1);
  if (name.empty() || name == "." || name == "/") return "download";
  return name;
}

// "file://" and the path, every byte outside the unreserved set and "/" escaped.
std::string fileURI(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Waits on the calling thread for a task on `ex`.
template <typename T>
T block(asio::any_io_executor ex, asio::awaitable<T> task) {
  return co::BlockOn(std::move(ex), std::move(task));
}

}  // namespace

std::string validUTF8(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  std::size_t i = 0;
  while (i < b.size()) {
    const auto c = static_cast<unsigned char>(b[i]);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    bool ok = need > 0 && i + need < b.size();
    for (std::size_t k = 1; ok && k <= need; ++k) {
      const auto d = static_cast<unsigned char>(b[i + k]);
      if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) ok = false;
    }
    if (ok) {
      out.append(b.substr(i, need + 1));
      i += need + 1;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

Files::Files(FilesEnv env) : env_(std::move(env)) {}

Files::~Files() {
  CloseAll();
  disk_.join();
}

void Files::CloseAll() {
  std::vector<std::shared_ptr<FileConn>> all;
  {
    std::lock_guard lock(mu_);
    for (auto& [key, c] : conns_) all.push_back(c);
  }
  for (auto& c : all) c->shutdown();
  // The in-process channels end once their client ends are closed.
  std::unique_lock lock(servingMu_);
  servingDone_.wait_for(lock, std::chrono::seconds(10), [this] { return serving_ == 0; });
}

files::Service& Files::desktopFilesSvc() {
  std::call_once(svcOnce_, [this] {
    svc_ = std::make_unique<files::Service>(disk_.get_executor(), env_.service);
  });
  return *svc_;
}

bool Files::isLocal(const std::string& hostId) {
  return hostId.empty() || (env_.localHostID && hostId == env_.localHostID());
}

std::string Files::keyFor(const std::string& hostId) {
  return isLocal(hostId) ? std::string(kLocalKey) : hostId;
}

std::shared_ptr<FileConn> Files::entry(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = conns_.find(key);
  return it == conns_.end() ? nullptr : it->second;
}

asio::awaitable<TextResult<std::shared_ptr<FileConn>>> Files::filesConn(std::string hostId) {
  const std::string key = keyFor(hostId);
  {
    std::lock_guard lock(mu_);
    auto it = conns_.find(key);
    if (it != conns_.end() && !it->second->isDead()) co_return it->second;
  }
  auto opened = co_await openFilesConn(hostId, key);
  if (!opened) co_return opened.error();
  std::shared_ptr<FileConn> stored;
  {
    std::lock_guard lock(mu_);
    auto& slot = conns_[key];
    if (slot && !slot->isDead()) {
      stored = slot;
    } else {
      slot = *opened;
    }
  }
  if (stored) {
    (*opened)->shutdown();
    co_return stored;
  }
  co_return *opened;
}

TextResult<std::shared_ptr<FileConn>> Files::Conn(const std::string& hostId) {
  return block(env_.ex, filesConn(hostId));
}

std::shared_ptr<FileConn> Files::makeConn(std::string key, std::string mode, DialResult d) {
  return FileConn::Make(std::move(key), std::move(mode), std::move(d.hs), std::move(d.br),
                        env_.timings.idle, [this](FileConn* c) {
                          std::lock_guard lock(mu_);
                          auto it = conns_.find(c->key());
                          if (it != conns_.end() && it->second.get() == c) conns_.erase(it);
                        });
}

asio::awaitable<TextResult<std::shared_ptr<FileConn>>> Files::openFilesConn(std::string hostId,
                                                                            std::string key) {
  if (key == kLocalKey) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      co_return TextError{std::strerror(errno)};
    }
    using Socket = asio::local::stream_protocol::socket;
    auto server =
        std::make_unique<net::UnixStream>(Socket(env_.ex, asio::local::stream_protocol(), fds[0]));
    DialResult d;
    d.hs = std::make_unique<remote::HostStream>();
    d.hs->raw =
        std::make_unique<net::UnixStream>(Socket(env_.ex, asio::local::stream_protocol(), fds[1]));
    d.br = std::make_unique<net::BufferedStream>(*d.hs->raw);
    {
      std::lock_guard lock(servingMu_);
      ++serving_;
    }
    asio::co_spawn(
        env_.ex,
        [this, s = std::move(server)]() mutable -> asio::awaitable<void> {
          co_await desktopFilesSvc().ServeChannel(*s);
          s.reset();
          std::lock_guard lock(servingMu_);
          if (--serving_ == 0) servingDone_.notify_all();
        },
        asio::detached);
    co_return makeConn(std::move(key), "local", std::move(d));
  }

  auto info = co_await filesHostInfo(env_.channel, hostId);
  if (!info) co_return info.error();
  if (!info->online) co_return TextError{"host offline"};
  auto hostKey = co_await co::OnPool(disk_.get_executor(), [this, hostId, pub = info->pubKey] {
    return env_.pins->resolveHostKey(hostId, pub);
  });
  if (!hostKey) co_return hostKey.error();
  auto d = co_await channelDial(env_.channel, hostId, info->token, *hostKey, filesAttach, "files");
  if (!d) co_return d.error();
  const std::string mode = d->direct ? "direct" : "relay";
  sys::Log("files: channel open host={} mode={} e2e={}", hostId, mode, hostKey->has_value());
  co_return makeConn(std::move(key), mode, std::move(*d));
}

TextResult<std::string> Files::filesCtlPost(const std::string& route, std::string body) {
  const std::string key = env_.channel.accountKey ? env_.channel.accountKey() : std::string();
  if (key.empty()) return TextError{"not signed in"};
  auto post = [&]() -> asio::awaitable<TextResult<std::string>> {
    net::HttpClient client(env_.timings.ctlPost,
                           env_.channel.tls ? env_.channel.tls : net::DefaultTlsContext());
    net::HttpRequest req;
    req.method = boost::beast::http::verb::post;
    req.url = env_.channel.controlBase + route;
    req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key}};
    req.body = std::move(body);
    auto res = co_await client.Do(std::move(req), kMaxCtlReply);
    if (!res) co_return res.error();
    boost::system::error_code ec;
    json::value v = json::parse(res->body, ec);
    if (!ec && v.is_object()) {
      const json::value* e = v.get_object().if_contains("error");
      if (e && e->is_string() && !e->get_string().empty()) {
        co_return TextError{std::string(e->get_string())};
      }
    }
    if (res->status == 200) co_return hostText(std::move(res->body));
    co_return TextError{fmt::format("HTTP {}", res->status)};
  };
  return block(env_.ex, post());
}

namespace {

std::string folderBody(const std::string& hostId, const std::string& root, const std::string& rel,
                       const std::string* name) {
  std::string out;
  jsonw::Writer w(out);
  w.BeginObject().Field("hostId", hostId).Field("root", root).Field("rel", rel);
  if (name) w.Field("name", *name);
  w.EndObject();
  return out;
}

template <typename T, typename Encode>
TextResult<std::string> encoded(files::Result<T> r, Encode encode) {
  if (!r) return TextError{r.error().message()};
  return hostText(encode(*r));
}

}  // namespace

TextResult<std::string> Files::Roots(const std::string& hostId, const std::string& sid) {
  if (!isLocal(hostId)) {
    std::string body;
    jsonw::Writer(body).BeginObject().Field("hostId", hostId).Field("session", sid).EndObject();
    return filesCtlPost("/hosts/fs/roots", std::move(body));
  }
  std::optional<files::Service::Located> at;
  if (!sid.empty()) {
    if (std::string cwd = sessmeta::Get(sid); !cwd.empty()) at = desktopFilesSvc().Locate(cwd);
  }
  return hostText(files::encodeRoots(at));
}

TextResult<std::string> Files::List(const std::string& hostId, const std::string& root,
                                    const std::string& rel) {
  if (!isLocal(hostId))
    return filesCtlPost("/hosts/fs/list", folderBody(hostId, root, rel, nullptr));
  return encoded(desktopFilesSvc().List(root, rel), launch::EncodeDirListing);
}

TextResult<std::string> Files::Stat(const std::string& hostId, const std::string& root,
                                    const std::string& rel) {
  if (!isLocal(hostId))
    return filesCtlPost("/hosts/fs/stat", folderBody(hostId, root, rel, nullptr));
  return encoded(desktopFilesSvc().StatPath(root, rel), files::encodeStat);
}

TextResult<std::string> Files::Mkdir(const std::string& hostId, const std::string& root,
                                     const std::string& rel, const std::string& name) {
  if (!isLocal(hostId))
    return filesCtlPost("/hosts/fs/mkdir", folderBody(hostId, root, rel, &name));
  return encoded(desktopFilesSvc().Mkdir(root, rel, name), launch::EncodeDirListing);
}

TextResult<std::string> Files::Delete(const std::string& hostId, const std::string& root,
                                      const std::string& rel) {
  if (!isLocal(hostId)) {
    return filesCtlPost("/hosts/fs/delete", folderBody(hostId, root, rel, nullptr));
  }
  return encoded(desktopFilesSvc().Delete(root, rel), launch::EncodeDirListing);
}

TextResult<std::string> Files::Rename(const std::string& hostId, const std::string& root,
                                      const std::string& rel, const std::string& name) {
  if (!isLocal(hostId)) {
    return filesCtlPost("/hosts/fs/rename", folderBody(hostId, root, rel, &name));
  }
  return encoded(desktopFilesSvc().Rename(root, rel, name), launch::EncodeDirListing);
}

std::string Files::Read(const std::string& hostId, const std::string& root, const std::string& rel,
                        const std::string& mode, const std::string& transferId) {
  if (mode == "view") return filesView(hostId, root, rel);
  if (mode == "download") return filesDownload(hostId, root, rel, transferId);
  return failed("bad mode");
}

std::string Files::filesView(const std::string& hostId, const std::string& root,
                             const std::string& rel) {
  auto conn = Conn(hostId);
  if (!conn) return errorOnly(conn.error().text);
  std::size_t limit = kPreviewLimit;
  bool tooBig = false;
  FileMeta meta;
  std::string kept;
  auto onMeta = [&](const FileMeta& m) {
    meta = m;
    if (m.mime.starts_with("image/")) limit = kImagePreviewLimit;
    if (m.size > static_cast<std::int64_t>(limit)) tooBig = true;
  };
  auto sink = [&](std::string_view b) -> asio::awaitable<TextResult<void>> {
    if (!tooBig && kept.size() + b.size() <= limit) {
      kept.append(b);
      co_return TextResult<void>();
    }
    tooBig = true;
    co_return TextError{"preview cap"};
  };
  auto r = block(env_.ex, (*conn)->runRead(root, rel, 0, onMeta, sink, nullptr));
  if (!r) return errorOnly("connection lost");
  const std::string& mode = (*conn)->mode();
  std::string out;
  jsonw::Writer w(out);
  if (tooBig) {
    w.BeginObject()
        .Field("ok", true)
        .Field("tooBig", true)
        .Field("size", meta.size)
        .Field("mime", meta.mime)
        .Field("mode", mode)
        .EndObject();
    return out;
  }
  if (!r->empty()) return errorOnly(*r);
  w.BeginObject()
      .Field("ok", true)
      .Field("size", meta.size)
      .Field("mime", meta.mime)
      .Field("mode", mode);
  if (meta.mime.starts_with("image/")) {
    w.Field("dataB64", sys::EncodeBase64(kept));
  } else {
    w.Field("text", validUTF8(kept));
  }
  w.EndObject();
  return out;
}

std::shared_ptr<FileCancelState> Files::enter(const std::string& transferId) {
  auto s = std::make_shared<FileCancelState>();
  if (!transferId.empty()) {
    std::lock_guard lock(cancelMu_);
    cancels_[transferId] = s;
  }
  return s;
}

void Files::leave(const std::string& transferId, const std::shared_ptr<FileCancelState>& s) {
  if (transferId.empty()) return;
  std::lock_guard lock(cancelMu_);
  auto it = cancels_.find(transferId);
  if (it != cancels_.end() && it->second == s) cancels_.erase(it);
}

void Files::Cancel(const std::string& transferId) {
  std::shared_ptr<FileCancelState> s;
  {
    std::lock_guard lock(cancelMu_);
    auto it = cancels_.find(transferId);
    if (it != cancels_.end()) s = it->second;
  }
  if (s) s->cancel();
}

void Files::progress(const std::string& transferId, std::int64_t bytes, std::int64_t total) {
  if (transferId.empty() || !env_.emit) return;
  env_.emit("files:progress:" + transferId, json::object{{"bytes", bytes}, {"total", total}});
}

namespace {

// Progress events of one transfer: the first chunk's, then one per gap at most.
class Pacer {
 public:
  explicit Pacer(Clock::duration gap) : gap_(gap) {}
  bool due() {
    const auto now = Clock::now();
    if (sent_ && now - last_ < gap_) return false;
    sent_ = true;
    last_ = now;
    return true;
  }

 private:
  Clock::duration gap_;
  bool sent_ = false;
  Clock::time_point last_;
};

struct Leave {
  std::function<void()> fn;
  ~Leave() { fn(); }
};

}  // namespace

std::string Files::filesDownload(const std::string& hostId, const std::string& root,
                                 const std::string& rel, const std::string& transferId) {
  webwin::FileDialog dialog{webwin::FileDialog::Kind::save, "Save File", suggestedName(rel)};
  TextResult<std::string> chosen =
      env_.choose ? env_.choose(std::move(dialog)).get() : TextError{"no window for file dialogs"};
  if (!chosen) return failed(chosen.error().text);
  if (chosen->empty()) return cancelled();
  const std::string path = *chosen;
  // Removed with its file on every way out but the rename.
  auto part = PartialFile::Create(path, env_.ex, disk_.get_executor());
  if (!part) return failed("cannot write file");
  auto state = enter(transferId);
  Leave leaving{[&] { leave(transferId, state); }};

  const auto started = Clock::now();
  std::int64_t received = 0, total = 0;
  std::optional<FileMeta> announced;  // the content's size and time as the last meta gave them
  bool changed = false;
  Pacer pace(env_.timings.progressGap);
  auto onMeta = [&](const FileMeta& m) {
    if (announced && (m.size != announced->size || m.mtime != announced->mtime)) changed = true;
    announced = m;
    total = m.size;
  };
  auto sink = [&](FileChunk& chunk) -> asio::awaitable<TextResult<void>> {
    if (changed) co_return TextError{"content changed"};
    const auto size = static_cast<std::int64_t>(chunk.content().size());
    auto took = co_await part->Append(chunk);
    if (!took) co_return took;
    received += size;
    if (pace.due()) progress(transferId, received, total);
    co_return TextResult<void>();
  };

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto conn = Conn(hostId);
    if (!conn) return failed(conn.error().text);
    changed = false;
    received = part->OnDisk();
    auto r = block(env_.ex, (*conn)->runRead(root, rel, received, onMeta, sink, state));
    // Whatever the read's outcome, what was written is all there is; a failed write leaves
    // OnDisk where the file ends, and the next attempt resumes there.
    auto settled = block(env_.ex, part->Settle());
    if (state->isCanceled()) return cancelled();
    if (r && changed) {
      // Another version of the file: what was written belongs to the old one.
      if (!part->Truncate()) return failed("cannot write file");
      continue;
    }
    if (!r) {
      if (attempt + 1 < kAttempts) std::this_thread::sleep_for(env_.timings.retryGap);
      continue;
    }
    if (!r->empty()) return failed(*r);
    if (!settled) return failed("local: " + settled.error().text);
    const std::int64_t bytes = part->OnDisk();
    if (!announced || bytes != announced->size) return failed("file changed during download");
    switch (part->CommitTo(path)) {
      case PartialFile::Commit::cannotWrite:
        return failed("cannot write file");
      case PartialFile::Commit::cannotSave:
        return failed("cannot save file");
      case PartialFile::Commit::done:
        break;
    }
    progress(transferId, bytes, total);
    const std::int64_t ms = msSince(started);
    const std::string& mode = (*conn)->mode();
    sys::Log("files: download done ok=true bytes={} ms={} mode={}", bytes, ms, mode);
    std::string out;
    jsonw::Writer(out)
        .BeginObject()
        .Field("ok", true)
        .Field("bytes", bytes)
        .Field("ms", ms)
        .Field("mode", mode)
        .Field("path", path)
        .EndObject();
    return out;
  }
  return failed("connection lost");
}

std::string Files::Upload(const std::string& hostId, const std::string& root,
                          const std::string& rel, const std::string& transferId,
                          std::string localPath, bool overwrite) {
  if (localPath.empty()) {
    webwin::FileDialog dialog{webwin::FileDialog::Kind::open, "Upload File", ""};
    TextResult<std::string> chosen = env_.choose ? env_.choose(std::move(dialog)).get()
                                                 : TextError{"no window for file dialogs"};
    if (!chosen) return failed(chosen.error().text);
    if (chosen->empty()) return cancelled();
    localPath = *chosen;
  }
  const int fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0) return failed("cannot read file");
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return failed("cannot read file");
  }
  Leave closing{[fd] { ::close(fd); }};
  const std::string name = localPath.substr(localPath.find_last_of('/') + 1);
  const std::int64_t size = st.st_size;
  auto state = enter(transferId);
  Leave leaving{[&] { leave(transferId, state); }};

  auto conn = Conn(hostId);
  if (!conn) return failed(conn.error().text);
  const auto started = Clock::now();
  std::int64_t read = 0, sent = 0;
  Pacer pace(env_.timings.progressGap);
  // The file is read in runs of kReadRun (a whole number of chunks) and handed out a chunk at
  // a time; a run that comes up short ends the source there.
  std::string ahead;
  std::size_t aheadPos = 0;
  bool ended = false;
  auto source = [&](char* buf, std::size_t want) -> asio::awaitable<SourceRead> {
    if (aheadPos == ahead.size() && !ended) {
      const std::int64_t at = read;
      const std::size_t run = static_cast<std::size_t>(
          std::min<std::int64_t>(kReadRun, std::max<std::int64_t>(size - at, 0)));
      ahead.resize(run);
      aheadPos = 0;
      const std::size_t got = co_await co::OnPool(disk_.get_executor(), [fd, &ahead, at] {
        std::size_t n = 0;
        while (n < ahead.size()) {
          ssize_t r = ::pread(fd, ahead.data() + n, ahead.size() - n, at + static_cast<off_t>(n));
          if (r < 0 && errno == EINTR) continue;
          if (r <= 0) break;
          n += static_cast<std::size_t>(r);
        }
        return n;
      });
      if (got < run) ended = true;
      ahead.resize(got);
      read += static_cast<std::int64_t>(got);
    }
    const std::size_t n = std::min(want, ahead.size() - aheadPos);
    std::memcpy(buf, ahead.data() + aheadPos, n);
    aheadPos += n;
    co_return SourceRead{n, n < want};
  };
  auto onSent = [&](std::size_t n) {
    sent += static_cast<std::int64_t>(n);
    if (pace.due()) progress(transferId, sent, size);
  };
  auto r =
      block(env_.ex, (*conn)->runWrite(state, root, rel, name, size, overwrite, source, onSent));
  if (state->isCanceled()) return cancelled();
  if (!r) return failed("connection lost");
  if (r->starts_with("exists:")) {
    std::string out;
    jsonw::Writer(out)
        .BeginObject()
        .Field("ok", false)
        .Field("exists", true)
        .Field("path", localPath)
        .Field("name", name)
        .EndObject();
    return out;
  }
  if (!r->empty()) return failed(*r);
  progress(transferId, sent, size);
  const std::int64_t ms = msSince(started);
  const std::string& mode = (*conn)->mode();
  sys::Log("files: upload done ok=true bytes={} ms={} mode={}", size, ms, mode);
  std::string out;
  jsonw::Writer(out)
      .BeginObject()
      .Field("ok", true)
      .Field("bytes", size)
      .Field("ms", ms)
      .Field("mode", mode)
      .Field("name", name)
      .EndObject();
  return out;
}

void Files::Reveal(const std::string& path) {
  if (path.empty()) return;
  // The file manager's ShowItems over D-Bus, else the folder in the default application; both
  // are started directly with their arguments, never through a shell.
  std::thread([path] {
    const std::string items = "['" + fileURI(path) + "']";
    auto shown = sys::SpawnAndWait("/usr/bin/gdbus",
                                   {"call", "--session", "--dest", "org.freedesktop.FileManager1",
                                    "--object-path", "/org/freedesktop/FileManager1", "--method",
                                    "org.freedesktop.FileManager1.ShowItems", items, ""});
    if (shown && *shown == 0) return;
    const std::string folder = path.substr(0, std::max<std::size_t>(path.find_last_of('/'), 1));
    sys::SpawnOptions o;
    o.detached = true;
    if (!sys::Spawn("/usr/bin/xdg-open", {fileURI(folder)}, o)) {
      sys::Log("FilesReveal: cannot start xdg-open");
    }
  }).detach();
}

}  // namespace hv::desktop
