// An in-memory pty for tests: output is pushed by the test, input and sizes are recorded.
#pragma once

#include <deque>
#include <utility>

#include "internal/co/sync.h"
#include "internal/session/pty.h"
#include "internal/session/session.h"

namespace hv::session::testing {

class FakePty final : public Pty {
 public:
  explicit FakePty(asio::any_io_executor ex, int pid = 4242) : wake_(std::move(ex)), pid_(pid) {}

  void Output(std::string chunk) {
    out_.push_back(std::move(chunk));
    wake_.Wake();
  }
  // The shell's side ends: reads fail once the queued output is read.
  void Hangup() {
    hungUp_ = true;
    wake_.Wake();
  }

  asio::awaitable<Result<std::size_t>> Read(asio::mutable_buffer buf) override {
    while (out_.empty() && !closed_ && !hungUp_) co_await wake_.Wait();
    if (closed_ || out_.empty()) co_return make_error_code(asio::error::eof);
    co_return take(buf);
  }
  std::size_t TryRead(asio::mutable_buffer buf) override {
    if (closed_ || out_.empty()) return 0;
    return take(buf);
  }
  asio::awaitable<void> Write(std::string_view data) override {
    input += data;
    co_return;
  }
  void Resize(int cols, int rows) override { resizes.emplace_back(cols, rows); }
  void Close() override {
    ++closes;
    closed_ = true;
    wake_.Wake();
  }
  int Pid() const override { return pid_; }

  // Output pushed but not read yet.
  std::size_t Unread() const {
    std::size_t n = 0;
    for (const auto& c : out_) n += c.size();
    return n;
  }

  std::string input;
  std::vector<std::pair<int, int>> resizes;
  int closes = 0;

 private:
  std::size_t take(asio::mutable_buffer buf) {
    auto& front = out_.front();
    std::size_t n = std::min(buf.size(), front.size());
    std::memcpy(buf.data(), front.data(), n);
    front.erase(0, n);
    if (front.empty()) out_.pop_front();
    return n;
  }

  co::Waker wake_;
  std::deque<std::string> out_;
  bool closed_ = false;
  bool hungUp_ = false;
  int pid_;
};

// Hands out FakePty objects and remembers what each session was started with.
struct FakePtyFactory {
  std::vector<PtyStart> starts;
  std::vector<FakePty*> ptys;
  bool fail = false;

  PtyFactory Factory() {
    return [this](asio::any_io_executor ex, const PtyStart& s) -> Result<std::unique_ptr<Pty>> {
      if (fail) return make_error_code(boost::system::errc::no_such_file_or_directory);
      starts.push_back(s);
      auto p = std::make_unique<FakePty>(ex);
      ptys.push_back(p.get());
      return std::unique_ptr<Pty>(std::move(p));
    };
  }
};

class FakeDetector final : public ForegroundDetector {
 public:
  asio::awaitable<std::string> Detect(int) override {
    ++calls;
    co_return app;
  }
  std::string app;
  int calls = 0;
};

}  // namespace hv::session::testing
