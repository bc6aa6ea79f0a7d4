// The digits of the pairing-code dialog, apart from any window: what each key does to the code,
// what each of the six cells shows, and when the code may be confirmed.
#pragma once

#include <cstddef>
#include <string>

namespace hv::hostd {

struct PairingKey {
  enum class Kind { other, digit, backspace, confirm, cancel };
  Kind kind = Kind::other;
  char digit = 0;  // '0' to '9' for a digit key
};

// The key of an X/GDK key value: the digits of the main row and of the keypad, Backspace, Return
// and the keypad's Enter, Escape; anything else is "other".
PairingKey pairingKeyOf(unsigned keyval);

class PairingCode {
 public:
  static constexpr std::size_t kLength = 6;

  // Backspace removes the last digit; a digit is appended while fewer than six are entered. Both
  // are consumed (true) whatever they changed; no other key changes the code.
  bool press(PairingKey key);

  const std::string& digits() const { return digits_; }
  // The code may be confirmed: exactly six digits.
  bool complete() const { return digits_.size() == kLength; }
  // What cell `i` (0 to 5) shows: the i-th digit, or nothing.
  std::string cell(std::size_t i) const;

 private:
  std::string digits_;
};

}  // namespace hv::hostd
