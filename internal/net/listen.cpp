#include "internal/net/listen.h"

#include <algorithm>
#include <string>

#include "internal/net/asio_stream.h"
#include "internal/sys/errors.h"

namespace hv::net {

namespace {

using asio::ip::tcp;

std::string listenErrcText(ListenErrc e) {
  switch (e) {
    case ListenErrc::bad_address:
      return "missing port in address";
    case ListenErrc::bad_port:
      return "invalid port";
  }
  return "listen error";
}

bool validPort(std::string_view port) {
  return !port.empty() && port.size() <= 5 &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         std::stoi(std::string(port)) <= 65535;
}

}  // namespace

const boost::system::error_category& ListenCategory() {
  static const sys::EnumCategory<ListenErrc> category("hv.net.listen", listenErrcText);
  return category;
}

error_code make_error_code(ListenErrc e) {
  return {static_cast<int>(e), ListenCategory()};
}

Result<tcp::acceptor> Listen(asio::any_io_executor ex, std::string_view address) {
  std::string host, port;
  if (!SplitHostPort(address, &host, &port)) return ListenErrc::bad_address;
  if (!validPort(port)) return ListenErrc::bad_port;
  error_code ec;
  tcp::resolver resolver(ex);
  auto results = resolver.resolve(host.empty() ? "0.0.0.0" : host, port,
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) return ec;
  for (const auto& entry : results) {
    tcp::acceptor candidate(ex);
    candidate.open(entry.endpoint().protocol(), ec);
    if (!ec) candidate.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) candidate.bind(entry.endpoint(), ec);
    if (!ec) candidate.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return candidate;
  }
  if (ec) return ec;
  return make_error_code(asio::error::host_not_found);
}

}  // namespace hv::net
