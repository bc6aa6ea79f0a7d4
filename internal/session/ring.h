// The output ring: the last bytes a session wrote, kept for the replay at the next attach.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace hv::session {

inline constexpr std::size_t kRingMax = 256 * 1024;

// A fixed-size circular buffer. Storage is taken at the first append and its pages are only
// touched as output arrives, so an idle session costs little memory.
class OutputRing {
 public:
  explicit OutputRing(std::size_t max = kRingMax) : max_(max) {}

  // Appends `data`; once more than max bytes have been written only the last max remain.
  void Append(std::string_view data);
  std::size_t Size() const { return size_; }
  // The content, oldest byte first.
  std::string Contents() const;

 private:
  const std::size_t max_;
  std::unique_ptr<char[]> buf_;
  std::size_t start_ = 0;  // index of the oldest byte
  std::size_t size_ = 0;
};

}  // namespace hv::session
