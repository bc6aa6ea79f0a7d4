// UTF-8 and UTF-16 pieces the console layer and the mirror worker share.
#pragma once

#include <cstdint>
#include <string>

namespace hv::conapi {

constexpr char32_t kReplacement = 0xFFFD;

inline bool IsHighSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
inline bool IsLowSurrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}
inline char32_t JoinSurrogates(char32_t hi, char32_t lo) {
  return 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
}

// Appends `c` as UTF-8; a surrogate half or a value beyond U+10FFFF as U+FFFD.
void AppendUtf8(std::string& out, char32_t c);

// Decodes UTF-8 a byte at a time. A malformed sequence (overlong, surrogate, beyond U+10FFFF, a
// stray or missing continuation byte) gives one U+FFFD, and the byte that broke it starts anew.
class Utf8Decoder {
 public:
  // Feeds one byte; `emit` is called with each character it completes (up to two).
  template <typename Emit>
  void Feed(std::uint8_t b, Emit&& emit) {
    if (need_ > 0) {
      if (b >= lo_ && b <= hi_) {
        cp_ = (cp_ << 6) | (b & 0x3F);
        lo_ = 0x80;
        hi_ = 0xBF;
        if (--need_ == 0) emit(cp_);
        return;
      }
      need_ = 0;
      emit(kReplacement);
    }
    start(b, emit);
  }
  // Whether a sequence is open (its end gives one U+FFFD).
  bool Pending() const { return need_ > 0; }

 private:
  template <typename Emit>
  void start(std::uint8_t b, Emit& emit) {
    lo_ = 0x80;
    hi_ = 0xBF;
    if (b < 0x80) {
      emit(char32_t(b));
    } else if (b >= 0xC2 && b <= 0xDF) {
      need_ = 1, cp_ = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need_ = 2, cp_ = b & 0x0F;
      if (b == 0xE0) lo_ = 0xA0;
      if (b == 0xED) hi_ = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need_ = 3, cp_ = b & 0x07;
      if (b == 0xF0) lo_ = 0x90;
      if (b == 0xF4) hi_ = 0x8F;
    } else {
      emit(kReplacement);
    }
  }

  int need_ = 0;
  char32_t cp_ = 0;
  std::uint8_t lo_ = 0x80, hi_ = 0xBF;
};

}  // namespace hv::conapi
