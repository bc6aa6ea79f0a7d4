#include "internal/session/ring.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace hv::session {

OutputRing::~OutputRing() {
  if (buf_) munmap(buf_, max_);
}

void OutputRing::Append(std::string_view data) {
  if (data.empty() || max_ == 0) return;
  if (!buf_) {
    void* map = mmap(nullptr, max_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    buf_ = static_cast<char*>(map);
  }
  if (data.size() >= max_) {
    std::memcpy(buf_, data.data() + data.size() - max_, max_);
    start_ = 0;
    size_ = max_;
    return;
  }
  std::size_t end = (start_ + size_) % max_;
  std::size_t first = std::min(data.size(), max_ - end);
  std::memcpy(buf_ + end, data.data(), first);
  std::memcpy(buf_, data.data() + first, data.size() - first);
  std::size_t total = size_ + data.size();
  if (total > max_) {
    start_ = (start_ + total - max_) % max_;
    size_ = max_;
  } else {
    size_ = total;
  }
}

std::string OutputRing::Contents() const {
  std::string out;
  if (size_ == 0) return out;
  const std::size_t first = std::min(size_, max_ - start_);
  out.reserve(size_);
  out.append(buf_ + start_, first);
  out.append(buf_, size_ - first);
  return out;
}

}  // namespace hv::session
