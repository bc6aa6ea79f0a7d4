#include "internal/sys/errors.h"

#include <stdexcept>

namespace hv::sys {

void throw_exception_from_error(const TextError& e, const boost::source_location&) {
  throw std::runtime_error(e.text);
}

}  // namespace hv::sys
