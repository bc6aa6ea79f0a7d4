// Why a QUIC connection or stream ended.
#pragma once

#include <boost/system/error_code.hpp>

namespace hv::quic {

enum class Errc {
  idle_timeout = 1,   // no packets within the idle time-out
  handshake_timeout,  // the handshake did not finish in time
  handshake_failed,   // TLS or transport refused during the handshake (ALPN, certificate, ...)
  closed,             // closed by this side
  peer_closed,        // the peer sent CONNECTION_CLOSE
  transport_error,    // a protocol violation ended the connection
  port_closed,        // the datagram port was closed under the connection
  stream_reset,       // the peer reset the stream's data toward us
  stream_stopped,     // the peer no longer reads what we send on the stream
};

const boost::system::error_category& Category();
boost::system::error_code make_error_code(Errc e);

}  // namespace hv::quic

template <>
struct boost::system::is_error_code_enum<hv::quic::Errc> : std::true_type {};
