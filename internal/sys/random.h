// Random texts from the system's secure random source.
#pragma once

#include <cstddef>
#include <string>

#include <boost/system/result.hpp>

namespace hv::sys {

// 2 * `bytes` lowercase hexadecimal digits; an error when the source fails.
boost::system::result<std::string> RandomHex(std::size_t bytes);

}  // namespace hv::sys
