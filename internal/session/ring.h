// The output ring: the last bytes a session wrote, kept for the replay at the next attach.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hv::session {

inline constexpr std::size_t kRingMax = 256 * 1024;

// A fixed-size circular buffer. Storage is a mapping of its own, taken at the first append; its
// pages are only touched as output arrives, so an idle session costs little memory, and it goes
// back to the system with the ring (freed heap blocks of this size would stay with the process).
// When no mapping can be had, nothing is kept.
class OutputRing {
 public:
  explicit OutputRing(std::size_t max = kRingMax) : max_(max) {}
  ~OutputRing();
  OutputRing(const OutputRing&) = delete;
  OutputRing& operator=(const OutputRing&) = delete;

  // Appends `data`; once more than max bytes have been written only the last max remain.
  void Append(std::string_view data);
  std::size_t Size() const { return size_; }
  // The content, oldest byte first.
  std::string Contents() const;

 private:
  const std::size_t max_;
  char* buf_ = nullptr;
  std::size_t start_ = 0;  // index of the oldest byte
  std::size_t size_ = 0;
};

}  // namespace hv::session
