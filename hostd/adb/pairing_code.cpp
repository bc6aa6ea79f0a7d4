#include "hostd/adb/pairing_code.h"

namespace hv::hostd {
namespace {

// X key symbols, which GDK's key values are.
constexpr unsigned kKey0 = 0x030, kKey9 = 0x039;
constexpr unsigned kKeypad0 = 0xffb0, kKeypad9 = 0xffb9;
constexpr unsigned kBackSpace = 0xff08, kReturn = 0xff0d, kKeypadEnter = 0xff8d, kEscape = 0xff1b;

}  // namespace

PairingKey pairingKeyOf(unsigned keyval) {
  if (keyval >= kKey0 && keyval <= kKey9) {
    return {PairingKey::Kind::digit, static_cast<char>('0' + (keyval - kKey0))};
  }
  if (keyval >= kKeypad0 && keyval <= kKeypad9) {
    return {PairingKey::Kind::digit, static_cast<char>('0' + (keyval - kKeypad0))};
  }
  switch (keyval) {
    case kBackSpace:
      return {PairingKey::Kind::backspace};
    case kReturn:
    case kKeypadEnter:
      return {PairingKey::Kind::confirm};
    case kEscape:
      return {PairingKey::Kind::cancel};
    default:
      return {};
  }
}

bool PairingCode::press(PairingKey key) {
  switch (key.kind) {
    case PairingKey::Kind::backspace:
      if (!digits_.empty()) digits_.pop_back();
      return true;
    case PairingKey::Kind::digit:
      if (digits_.size() < kLength) digits_.push_back(key.digit);
      return true;
    default:
      return false;
  }
}

std::string PairingCode::cell(std::size_t i) const {
  return i < digits_.size() ? std::string(1, digits_[i]) : std::string();
}

}  // namespace hv::hostd
