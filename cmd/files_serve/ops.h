// The folder-operation connections of files_serve: newline-terminated requests in the signaling
// form {"type":"fs-list|fs-stat|fs-mkdir|fs-delete|fs-rename","reqId":S,"payload":{...}}, each
// answered in order by {"type":"answer","reqId":S,"payload":...}.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "internal/files/service.h"
#include "internal/net/byte_stream.h"

namespace hv::files_serve {

// Longest request line; a longer one ends the connection.
inline constexpr std::size_t kMaxOpLine = 64 * 1024;

// Serves one connection until the client closes it. Lines that are not one of the five
// operations (undecodable, another type) are ignored without an answer, as the signaling
// connection ignores them. The operations run on `disk`.
boost::asio::awaitable<void> serveOps(files::Service& svc, boost::asio::any_io_executor disk,
                                      net::ByteStream& conn);

}  // namespace hv::files_serve
