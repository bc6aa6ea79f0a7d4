#include "tests/sessiond/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "internal/net/asio_stream.h"

namespace hv::sessiond::testing {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

std::vector<char*> cStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Spawns with stdin, stdout and stderr on pipes (stdout and stderr may share one).
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int in, int out, int err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in, 0);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, err, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  auto a = cStrings(argv);
  auto e = cStrings(env);
  if (posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, a.data(), e.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (true) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 || Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, std::string_view input) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    return {};
  }
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = spawn(argv, env, in[0], out[1], err[1]);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  for (std::string_view rest = input; !rest.empty();) {
    ssize_t n = write(in[1], rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(n);
  }
  close(in[1]);
  RunResult r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  auto deadline = Clock::now() + 10s;
  int open = 2;
  while (open > 0 && poll(fds, 2, msLeft(deadline)) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, n);
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  if (pid > 0) r.status = waitFor(pid, 10s).value_or(-1);
  return r;
}

Daemon::Daemon(DaemonOptions options)
    : exe_(options.exe.empty() ? HV_BIN_DIR "/hvsession" : options.exe) {
  std::vector<std::string> env{"HOME=" + home_.path(), "PATH=/usr/bin:/bin"};
  if (options.withToken) env.push_back(std::string("HARVELIN_TOKEN=").append(kToken));
  env.insert(env.end(), options.env.begin(), options.env.end());
  std::vector<std::string> argv = options.wrapper;
  argv.insert(argv.end(), {exe_, "-addr", "127.0.0.1:0"});
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return;
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = spawn(argv, env, devnull, err[1], err[1]);
  close(devnull);
  close(err[1]);
  errFd_ = err[0];
  reader_ = std::thread([this] {
    char buf[4096];
    ssize_t n;
    while ((n = read(errFd_, buf, sizeof buf)) > 0) {
      std::lock_guard lock(mu_);
      log_.append(buf, n);
    }
  });
  constexpr std::string_view kStart = "listening on ";
  if (WaitLog(kStart)) {
    auto log = Log();
    auto at = log.find(kStart) + kStart.size();
    addr_ = log.substr(at, log.find('\n', at) - at);
  }
}

Daemon::~Daemon() {
  if (pid_ > 0 && !WaitExit(0ms)) {
    kill(pid_, SIGKILL);
    WaitExit(5s);
  }
  if (reader_.joinable()) reader_.join();
  if (errFd_ >= 0) close(errFd_);
}

std::string Daemon::Log() {
  std::lock_guard lock(mu_);
  return log_;
}

bool Daemon::WaitLog(std::string_view needle, std::chrono::milliseconds limit) {
  return Eventually([&] { return Log().find(needle) != std::string::npos; }, limit);
}

std::optional<int> Daemon::WaitExit(std::chrono::milliseconds limit) {
  if (status_ >= 0) return status_;
  auto s = waitFor(pid_, limit);
  if (s) status_ = *s;
  return s;
}

void Daemon::Signal(int sig) {
  kill(pid_, sig);
}

std::unique_ptr<Conn> Conn::Dial(const std::string& addr) {
  std::string host, port;
  if (!net::SplitHostPort(addr, &host, &port)) return nullptr;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return nullptr;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return std::unique_ptr<Conn>(new Conn(fd));
}

Conn::~Conn() {
  close(fd_);
}

void Conn::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(n);
  }
}

void Conn::SendFrame(std::uint8_t type, std::string_view payload) {
  Send(ipc::EncodeFrame(type, payload));
}

void Conn::ShutdownSend() {
  shutdown(fd_, SHUT_WR);
}

bool Conn::readExact(char* p, std::size_t n, Clock::time_point deadline) {
  while (buf_.size() - pos_ < n) {
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, msLeft(deadline)) <= 0) return false;
    char tmp[1 << 16];
    ssize_t got = recv(fd_, tmp, sizeof tmp, 0);
    if (got <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(got));
  }
  std::memcpy(p, buf_.data() + pos_, n);
  pos_ += n;
  return true;
}

std::string Conn::readLine(Clock::time_point deadline) {
  std::string line;
  char c;
  while (readExact(&c, 1, deadline) && c != '\n') line += c;
  return line;
}

std::string Conn::Call(const ipc::Request& req) {
  return CallRaw(ipc::Encode(req) + "\n");
}

std::string Conn::CallRaw(std::string_view bytes) {
  Send(bytes);
  return readLine(Clock::now() + 5s);
}

std::optional<ipc::Frame> Conn::Next(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  std::array<std::uint8_t, ipc::kFrameHeaderBytes> h;
  if (!readExact(reinterpret_cast<char*>(h.data()), h.size(), deadline)) return std::nullopt;
  auto header = ipc::DecodeFrameHeader(h);
  ipc::Frame f{header.type, std::string(header.length, '\0')};
  if (header.length && !readExact(f.payload.data(), header.length, deadline)) return std::nullopt;
  return f;
}

std::string Conn::ReadUntil(std::string_view needle, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  std::string text;
  while (text.find(needle) == std::string::npos) {
    auto f = Next(std::chrono::milliseconds(msLeft(deadline)));
    if (!f) break;
    if (f->type == ipc::FrameData) {
      text += f->payload;
    } else {
      others.push_back(std::move(*f));
    }
  }
  return text;
}

std::optional<std::string> Conn::ReadToEnd(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  std::string out = buf_.substr(pos_);
  buf_.clear();
  pos_ = 0;
  while (true) {
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, msLeft(deadline)) <= 0) return std::nullopt;
    char tmp[65536];
    ssize_t got = recv(fd_, tmp, sizeof tmp, 0);
    if (got <= 0) return out;
    out.append(tmp, got);
  }
}

std::string WriteNumberedLines(const std::string& path, std::size_t bytes) {
  std::string text, shown;
  for (int i = 0; text.size() < bytes; ++i) {
    const std::string line = "line " + std::to_string(i) + " of the output";
    text += line + "\n";
    shown += line + "\r\n";
  }
  std::ofstream(path) << text;
  return shown;
}

void OutputCheck::Add(std::string_view chunk) {
  if (!firstDifference_) {
    const std::string_view want =
        std::string_view(expected_).substr(std::min(received_, expected_.size()));
    const auto mismatch = std::mismatch(chunk.begin(), chunk.end(), want.begin(), want.end());
    if (mismatch.first != chunk.end())
      firstDifference_ = received_ + (mismatch.first - chunk.begin());
  }
  received_ += chunk.size();
}

std::string OutputCheck::Fault() const {
  if (firstDifference_ && *firstDifference_ < std::min(received_, expected_.size())) {
    return "output differs from byte " + std::to_string(*firstDifference_);
  }
  if (received_ < expected_.size()) {
    return "lost " + std::to_string(expected_.size() - received_) + " of " +
           std::to_string(expected_.size()) + " bytes";
  }
  if (received_ > expected_.size()) {
    return std::to_string(received_ - expected_.size()) + " bytes more than expected";
  }
  return "";
}

ipc::Request Op(std::string op, std::string token) {
  ipc::Request r;
  r.op = std::move(op);
  r.token = std::move(token);
  return r;
}

std::pair<std::unique_ptr<Conn>, std::string> NewSession(const Daemon& d, std::string cmdLine,
                                                         std::vector<std::string> env,
                                                         bool events) {
  auto c = Conn::Dial(d.Addr());
  if (!c) return {};
  auto req = Op("attach");
  req.cmdLine = std::move(cmdLine);
  req.env = std::move(env);
  req.events = events;
  req.shell = "sh";
  auto reply = ipc::Decode<ipc::Response>(c->Call(req));
  if (!reply || !reply->ok) return {std::move(c), ""};
  return {std::move(c), reply->id};
}

}  // namespace hv::sessiond::testing
