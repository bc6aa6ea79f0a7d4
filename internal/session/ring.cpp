#include "internal/session/ring.h"

#include <algorithm>
#include <cstring>

namespace hv::session {

void OutputRing::Append(std::string_view data) {
  if (data.empty() || max_ == 0) return;
  if (!buf_) buf_.reset(new char[max_]);  // left uninitialised on purpose
  if (data.size() >= max_) {
    std::memcpy(buf_.get(), data.data() + data.size() - max_, max_);
    start_ = 0;
    size_ = max_;
    return;
  }
  std::size_t end = (start_ + size_) % max_;
  std::size_t first = std::min(data.size(), max_ - end);
  std::memcpy(buf_.get() + end, data.data(), first);
  std::memcpy(buf_.get(), data.data() + first, data.size() - first);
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
  out.resize(size_);
  std::size_t first = std::min(size_, max_ - start_);
  if (size_) {
    std::memcpy(out.data(), buf_.get() + start_, first);
    std::memcpy(out.data() + first, buf_.get(), size_ - first);
  }
  return out;
}

}  // namespace hv::session
