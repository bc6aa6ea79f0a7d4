#include "internal/session/attachment.h"

namespace hv::session {

std::vector<Attachment::Item> Attachment::Take(std::size_t max) {
  std::vector<Item> out;
  while (!items_.empty() && out.size() < max) {
    (items_.front().event ? events_ : chunks_)--;
    out.push_back(std::move(items_.front()));
    items_.pop_front();
  }
  return out;
}

bool Attachment::PushOutput(std::string_view chunk) {
  if (closed_ || chunks_ >= kChunkQueue) return false;
  items_.push_back({false, std::string(chunk)});
  ++chunks_;
  wake_.Wake();
  return true;
}

bool Attachment::PushEvent(std::string payload) {
  if (events_ >= kEventQueue) return false;
  items_.push_back({true, std::move(payload)});
  ++events_;
  wake_.Wake();
  return true;
}

void Attachment::CloseQueue(bool kicked) {
  if (closed_) return;
  closed_ = true;
  kicked_ = kicked;
  wake_.Wake();
}

}  // namespace hv::session
