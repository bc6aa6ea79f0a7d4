#include "desktop/remote/host_stream.h"

#include "desktop/host_pins.h"

namespace hv::desktop::remote {

boost::asio::awaitable<sys::TextResult<void>> e2eWrap(HostStream& hs,
                                                      const std::optional<e2e::Key>& hostKey,
                                                      const std::string& hostId) {
  if (!hostKey) co_return sys::TextResult<void>();
  std::vector<std::uint8_t> pub(hostKey->begin(), hostKey->end());
  auto conn = co_await e2e::ClientConn(*hs.raw, std::move(pub), clientStatic(), hostId);
  if (!conn) co_return sys::TextError{conn.error().message};
  hs.secure = std::move(*conn);
  co_return sys::TextResult<void>();
}

}  // namespace hv::desktop::remote
