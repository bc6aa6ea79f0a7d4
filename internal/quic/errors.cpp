#include "internal/quic/errors.h"

#include <string>

#include "internal/sys/errors.h"

namespace hv::quic {

namespace {

std::string errcText(Errc e) {
  switch (e) {
    case Errc::idle_timeout:
      return "timeout: no recent network activity";
    case Errc::handshake_timeout:
      return "quic handshake timed out";
    case Errc::handshake_failed:
      return "quic handshake failed";
    case Errc::closed:
      return "quic connection closed";
    case Errc::peer_closed:
      return "quic connection closed by peer";
    case Errc::transport_error:
      return "quic transport error";
    case Errc::port_closed:
      return "quic socket closed";
    case Errc::stream_reset:
      return "quic stream reset by peer";
    case Errc::stream_stopped:
      return "quic stream stopped by peer";
  }
  return "quic error";
}

}  // namespace

const boost::system::error_category& Category() {
  static const sys::EnumCategory<Errc> category("hv.quic", errcText);
  return category;
}

boost::system::error_code make_error_code(Errc e) {
  return {static_cast<int>(e), Category()};
}

}  // namespace hv::quic
