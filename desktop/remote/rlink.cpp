#include "desktop/remote/rlink.h"

namespace hv::desktop::remote {

asio::awaitable<void> rlink::waitDone() {
  while (!done_) {
    const bool woken = co_await doneWake_.Wait();
    if (!woken) break;  // cancelled
  }
}

void rlink::markDone() {
  done_ = true;
  doneWake_.Wake();
}

}  // namespace hv::desktop::remote
