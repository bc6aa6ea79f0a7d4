#include "desktop/coalescer.h"

#include "internal/sys/base64.h"

namespace hv::desktop {

std::shared_ptr<outCoalescer> outCoalescer::Make(std::string sid, Emit emit, StartTimer timer,
                                                 std::chrono::milliseconds delay) {
  return std::shared_ptr<outCoalescer>(
      new outCoalescer(std::move(sid), std::move(emit), std::move(timer), delay));
}

outCoalescer::outCoalescer(std::string sid, Emit emit, StartTimer timer,
                           std::chrono::milliseconds delay)
    : name_("term:out:" + sid), emit_(std::move(emit)), timer_(std::move(timer)), delay_(delay) {}

void outCoalescer::push(std::string_view bytes) {
  std::lock_guard lock(mu_);
  buf_.append(bytes);
  if (buf_.size() >= kCoalesceBytes) return flushLocked();
  if (timerPending_) return;
  timerPending_ = true;
  std::weak_ptr<outCoalescer> self = weak_from_this();
  timer_(delay_, [self, generation = generation_] {
    if (auto c = self.lock()) c->onTimer(generation);
  });
}

void outCoalescer::flush() {
  std::lock_guard lock(mu_);
  flushLocked();
}

void outCoalescer::onTimer(std::uint64_t generation) {
  std::lock_guard lock(mu_);
  if (!timerPending_ || generation != generation_) return;  // stopped by a flush meanwhile
  flushLocked();
}

void outCoalescer::flushLocked() {
  if (timerPending_) {
    timerPending_ = false;
    ++generation_;
  }
  if (buf_.empty()) return;
  std::string taken;
  taken.swap(buf_);
  emit_(name_, sys::EncodeBase64(taken));
}

}  // namespace hv::desktop
