// The bytes the stream benchmarks send, and their check at the receiver: a table read with memcpy
// and memcmp, so checking every byte costs about what moving it does. The bytes repeat with a
// period that no write, datagram or record size divides, so a lost, doubled or moved piece shows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace hv::bench {

class StreamPattern {
 public:
  static constexpr std::size_t kPeriod = 65521;
  // How many bytes At gives.
  static constexpr std::size_t kSpan = 64 * 1024;

  // The bytes from stream offset `at` on, kSpan of them.
  static const std::uint8_t* At(std::uint64_t at) { return table().data() + at % kPeriod; }

  // Whether `n` bytes at `p` are the stream's from offset `at` on.
  static bool Matches(const void* p, std::size_t n, std::uint64_t at) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t done = 0; done < n; done += kSpan) {
      const std::size_t run = std::min(kSpan, n - done);
      if (std::memcmp(b + done, At(at + done), run) != 0) return false;
    }
    return true;
  }

 private:
  static const std::vector<std::uint8_t>& table() {
    static const std::vector<std::uint8_t> t = [] {
      std::vector<std::uint8_t> v(kPeriod + kSpan);
      for (std::size_t i = 0; i < v.size(); ++i) {
        const std::size_t k = i % kPeriod;
        v[i] = static_cast<std::uint8_t>(k * 131 + (k >> 12));
      }
      return v;
    }();
    return t;
  }
};

// Follows a stream at its receiver: every piece, in order, against the pattern.
struct PatternCheck {
  std::uint64_t at = 0;
  bool ok = true;
  void Add(const void* p, std::size_t n) {
    ok = ok && StreamPattern::Matches(p, n, at);
    at += n;
  }
};

}  // namespace hv::bench
