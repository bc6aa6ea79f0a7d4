#include <condition_variable>
#include <mutex>

#include "hostd/tray/tray.h"

namespace hv::hostd {
namespace {

class HeadlessTray final : public TrayHost {
 public:
  void run() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return closed_; });
  }
  void requestClose() override {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<TrayHost> makeHeadlessTray() {
  return std::make_unique<HeadlessTray>();
}

}  // namespace hv::hostd
