// Errors of the end-to-end layer, with the texts the layer reports.
#pragma once

#include <cstdint>
#include <string>

#include <boost/assert/source_location.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

namespace hv::e2e {

using boost::system::error_code;

enum class E2EErrc {
  decrypt = 1,            // "e2e: decrypt: message authentication failed"
  encrypt,                // "e2e: encrypt: nonce exhausted"
  decrypt_cipher_failed,  // "e2e: decrypt: cipher failed"
  encrypt_cipher_failed,  // "e2e: encrypt: cipher failed"
};
const boost::system::error_category& E2ECategory();
error_code make_error_code(E2EErrc e);

// "e2e: bad record length %d"; the error's value is the refused length.
error_code BadRecordLength(std::uint32_t n);
const boost::system::error_category& RecordLengthCategory();

// A handshake failure: the step's text followed by the underlying error's text
// ("e2e: read msg1: End of file"), and the underlying error itself.
struct Error {
  std::string message;
  error_code cause;
};
template <typename T>
using HandshakeResult = boost::system::result<T, Error>;

[[noreturn]] void throw_exception_from_error(const Error& e, const boost::source_location& loc);

}  // namespace hv::e2e

template <>
struct boost::system::is_error_code_enum<hv::e2e::E2EErrc> : std::true_type {};
