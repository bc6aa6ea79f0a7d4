// Errors of the direct path with the system's texts.
#pragma once

#include <boost/system/error_code.hpp>

namespace hv::p2p {

enum class Errc {
  no_candidates = 1,  // "no candidates to punch"
  punch_timed_out,    // "hole punch timed out"
  too_many_punches,   // "too many hole punch attempts"
};

const boost::system::error_category& Category();
boost::system::error_code make_error_code(Errc e);

}  // namespace hv::p2p

template <>
struct boost::system::is_error_code_enum<hv::p2p::Errc> : std::true_type {};
