// Standard Base64 (RFC 4648, with padding), as terminal output and input cross to web pages.
#pragma once

#include <string>
#include <string_view>

#include "internal/sys/errors.h"

namespace hv::sys {

std::string EncodeBase64(std::string_view bytes);

// Strict: padding required, no other alphabet; CR and LF are skipped. The error is the text
// "illegal base64 data at input byte N" with the offset of the first byte that does not fit.
TextResult<std::string> DecodeBase64(std::string_view text);

}  // namespace hv::sys
