// The start of a client stream on any bytes: the first input byte picks how the rest arrives.
// 0: as the raw stream (magic, handshake messages and attach line as the fuzzer writes them);
// 1: through a real end-to-end handshake, so the rest is the decrypted attach stream.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

#include "hostd/bridge/client_stream.h"
#include "internal/co/coro.h"
#include "internal/net/asio_stream.h"
#include "internal/sys/log.h"

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace hv;

const e2e::E2EIdentity& identity() {
  static const e2e::E2EIdentity id{
      .key = e2e::GenerateKeyPair().value(), .hostID = "host-fuzz", .ready = true};
  return id;
}

asio::awaitable<void> client(net::ByteStream& raw, std::string bytes, bool encrypted) {
  if (!encrypted) {
    (void)co_await raw.WriteAll(asio::buffer(bytes));
    raw.ShutdownSend();
    co_return;
  }
  static const e2e::KeyPair own = e2e::GenerateKeyPair().value();
  const auto& id = identity();
  auto conn = co_await e2e::ClientConn(
      raw, std::vector<std::uint8_t>(id.key.pub.begin(), id.key.pub.end()), own, id.hostID);
  if (!conn) std::abort();  // the host's side is ours: the handshake must pass
  (void)co_await (*conn)->WriteAll(asio::buffer(bytes));
  raw.ShutdownSend();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const bool quiet = (hv::sys::SetLogFd(-1), true);
  (void)quiet;
  const bool encrypted = data[0] & 1;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  asio::io_context io;
  // Named ends, not a structured binding: clang 14's lambdas cannot capture bindings.
  auto ends = net::SocketPair(io.get_executor());
  auto& clientEnd = ends.first;
  auto& hostEnd = ends.second;
  co::RunBlocking(io, [&]() -> asio::awaitable<void> {
    auto host = [&]() -> asio::awaitable<void> {
      hv::hostd::ClientStart s =
          co_await hv::hostd::startClientStream(*hostEnd, identity(), false, "fuzz");
      if (encrypted && !s.conn) std::abort();
      hostEnd->Close();
    };
    co_await (host() && client(*clientEnd, std::move(bytes), encrypted));
  }());
  return 0;
}
