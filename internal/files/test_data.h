// Deterministic pseudo-random content for the file service's tests and benchmark.
#pragma once

#include <sodium.h>

#include <string>

namespace hv::files::testing {

// `n` bytes that depend only on `seed`.
inline std::string RandomBytes(std::size_t n, unsigned char seed) {
  std::string out(n, '\0');
  unsigned char key[randombytes_SEEDBYTES] = {seed};
  randombytes_buf_deterministic(out.data(), n, key);
  return out;
}

}  // namespace hv::files::testing
