// TCP listeners on "host:port", for every program that serves one.
#pragma once

#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "internal/net/byte_stream.h"

namespace hv::net {

enum class ListenErrc {
  bad_address = 1,  // not "host:port"
  bad_port,         // the port is not a number from 0 to 65535
};
const boost::system::error_category& ListenCategory();
error_code make_error_code(ListenErrc e);

// Listens on `address`: an empty host means every IPv4 interface, port 0 a free port chosen by
// the system. The first address the host resolves to that can be bound is used.
Result<asio::ip::tcp::acceptor> Listen(asio::any_io_executor ex, std::string_view address);

}  // namespace hv::net

template <>
struct boost::system::is_error_code_enum<hv::net::ListenErrc> : std::true_type {};
