#include "internal/p2p/errors.h"

#include <string>

#include "internal/sys/errors.h"

namespace hv::p2p {

namespace {

std::string errcText(Errc e) {
  switch (e) {
    case Errc::no_candidates:
      return "no candidates to punch";
    case Errc::punch_timed_out:
      return "hole punch timed out";
    case Errc::too_many_punches:
      return "too many hole punch attempts";
  }
  return "p2p error";
}

}  // namespace

const boost::system::error_category& Category() {
  static const sys::EnumCategory<Errc> category("hv.p2p", errcText);
  return category;
}

boost::system::error_code make_error_code(Errc e) {
  return {static_cast<int>(e), Category()};
}

}  // namespace hv::p2p
