#include "internal/webwin/headless_host.h"

namespace hv::webwin {

HeadlessHost::HeadlessHost(Sink sink)
    : sink_(std::move(sink)),
      queue_([this] {
        std::lock_guard lock(mu_);
        pending_ = true;
        wake_.notify_one();
      }),
      thread_([this] { run(); }) {}

HeadlessHost::~HeadlessHost() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    wake_.notify_one();
  }
  thread_.join();
}

void HeadlessHost::Emit(std::string_view name, const boost::json::value& value) {
  queue_.Push(name, value);
}

std::future<sys::TextResult<std::string>> HeadlessHost::ChooseFile(FileDialog dialog) {
  Chooser c;
  {
    std::lock_guard lock(chooserMu_);
    c = chooser_;
  }
  std::promise<sys::TextResult<std::string>> answer;
  answer.set_value(c ? c(dialog) : sys::TextError{"no window for file dialogs"});
  return answer.get_future();
}

void HeadlessHost::SetChooser(Chooser c) {
  std::lock_guard lock(chooserMu_);
  chooser_ = std::move(c);
}

void HeadlessHost::run() {
  constexpr std::size_t kBatchBytes = 1 << 20;
  for (;;) {
    bool stop;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [&] { return pending_ || stopping_; });
      pending_ = false;
      stop = stopping_;
    }
    bool more = true;
    while (more) {
      auto batch = queue_.Take(kBatchBytes, &more);
      if (!batch.empty()) sink_(std::move(batch));
    }
    if (stop) return;
  }
}

}  // namespace hv::webwin
