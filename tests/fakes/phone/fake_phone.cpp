#include "tests/fakes/phone/fake_phone.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <sys/wait.h>
#include <unistd.h>

#include "internal/sys/spawn.h"

namespace hv::fakes {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string FakePhonePath() {
  return HV_FAKE_PHONE;
}

std::unique_ptr<FakePhone> FakePhone::Start(const Options& o) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return nullptr;
  }
  sys::SpawnOptions so;
  so.inputFd = in[0];
  so.outputFd = out[1];
  so.errorFd = 2;
  auto pid = sys::Spawn(FakePhonePath(),
                        {"-connect", o.connect, "-token", o.token, "-device", o.device, "-ack",
                         o.ack, "-error", o.error},
                        so);
  close(in[0]);
  close(out[1]);
  if (!pid) {
    close(in[1]);
    close(out[0]);
    return nullptr;
  }
  return std::unique_ptr<FakePhone>(new FakePhone(*pid, in[1], out[0]));
}

FakePhone::~FakePhone() {
  Quit();
  if (!WaitExit(std::chrono::seconds(5))) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(out_);
}

void FakePhone::send(const std::string& line) {
  if (in_ < 0) return;
  const std::string bytes = line + "\n";
  (void)!write(in_, bytes.data(), bytes.size());
}

bool FakePhone::readMore(std::chrono::milliseconds limit) {
  pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return true;
  char buf[4096];
  const ssize_t n = read(out_, buf, sizeof buf);
  if (n <= 0) return false;
  buf_.append(buf, n);
  for (std::size_t lf; (lf = buf_.find('\n')) != std::string::npos;) {
    lines_.push_back(buf_.substr(0, lf));
    buf_.erase(0, lf + 1);
  }
  return true;
}

std::optional<std::string> FakePhone::Await(const std::string& prefix,
                                            std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
      if (it->starts_with(prefix)) {
        std::string rest = it->substr(prefix.size());
        lines_.erase(it);
        return rest;
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !readMore(left)) return std::nullopt;
  }
}

std::optional<std::string> FakePhone::Attach(const std::string& json) {
  send("attach " + json);
  return Await("REPLY ");
}

void FakePhone::Quit() {
  if (in_ < 0) return;
  send("quit");
  close(in_);
  in_ = -1;
}

std::optional<int> FakePhone::WaitExit(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!status_) {
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    } else if (Clock::now() > deadline) {
      return std::nullopt;
    } else {
      usleep(20'000);
    }
  }
  return status_;
}

}  // namespace hv::fakes
