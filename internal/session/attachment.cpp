#include "internal/session/attachment.h"

#include <algorithm>

#include "internal/ipc/ipc.h"

namespace hv::session {

std::vector<Attachment::Item> Attachment::Take(std::size_t maxBytes) {
  std::vector<Item> out;
  const std::size_t before = outputBytes_;
  std::size_t taken = 0;
  while (!items_.empty() && (out.empty() || taken + items_.front().bytes.size() <= maxBytes)) {
    auto& front = items_.front();
    if (front.event) {
      --events_;
    } else {
      outputBytes_ -= front.bytes.size();
    }
    taken += front.bytes.size();
    out.push_back(std::move(front));
    items_.pop_front();
  }
  if (outputBytes_ < before) room_.Wake();
  return out;
}

void Attachment::PushOutput(std::string_view chunk) {
  if (closed_ || chunk.empty()) return;
  outputBytes_ += chunk.size();
  while (!chunk.empty()) {
    if (items_.empty() || items_.back().event ||
        items_.back().bytes.size() >= ipc::kMaxOutputChunk) {
      items_.push_back({false, {}});
      items_.back().bytes.reserve(ipc::kMaxOutputChunk);
    }
    auto& bytes = items_.back().bytes;
    const std::size_t n = std::min(chunk.size(), ipc::kMaxOutputChunk - bytes.size());
    bytes.append(chunk.substr(0, n));
    chunk.remove_prefix(n);
  }
  ready_.Wake();
}

bool Attachment::PushEvent(std::string payload) {
  if (events_ >= kEventQueue) return false;
  items_.push_back({true, std::move(payload)});
  ++events_;
  ready_.Wake();
  return true;
}

void Attachment::CloseQueue(bool kicked) {
  if (closed_) return;
  closed_ = true;
  kicked_ = kicked;
  abort_ = nullptr;
  ready_.Wake();
  room_.Wake();
}

void Attachment::Abort() {
  auto abort = std::move(abort_);
  CloseQueue(false);
  if (abort) abort();
}

}  // namespace hv::session
