#include "internal/e2e/errors.h"

#include <stdexcept>

#include <fmt/format.h>

#include "internal/sys/errors.h"

namespace hv::e2e {

namespace {

std::string e2eErrcText(E2EErrc e) {
  switch (e) {
    case E2EErrc::decrypt:
      return "e2e: decrypt: message authentication failed";
    case E2EErrc::encrypt:
      return "e2e: encrypt: nonce exhausted";
    case E2EErrc::decrypt_cipher_failed:
      return "e2e: decrypt: cipher failed";
    case E2EErrc::encrypt_cipher_failed:
      return "e2e: encrypt: cipher failed";
  }
  return "e2e error";
}

class RecordLengthCategoryImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "hv.e2e.record-length"; }
  std::string message(int ev) const override {
    return fmt::format("e2e: bad record length {}", static_cast<std::uint32_t>(ev));
  }
  // Every value is a failure, the refused length 0 included.
  bool failed(int) const noexcept override { return true; }
};

}  // namespace

const boost::system::error_category& E2ECategory() {
  static const sys::EnumCategory<E2EErrc> category("hv.e2e", e2eErrcText);
  return category;
}

error_code make_error_code(E2EErrc e) {
  return {static_cast<int>(e), E2ECategory()};
}

const boost::system::error_category& RecordLengthCategory() {
  static const RecordLengthCategoryImpl category;
  return category;
}

error_code BadRecordLength(std::uint32_t n) {
  return {static_cast<int>(n), RecordLengthCategory()};
}

void throw_exception_from_error(const Error& e, const boost::source_location&) {
  throw std::runtime_error(e.message);
}

}  // namespace hv::e2e
