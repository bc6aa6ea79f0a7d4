// Feeds arbitrary bytes, in chunks of data-driven sizes, to a request-line reader followed by a
// frame reader: reads end in an error or a frame, never in a crash or an allocation above the cap.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <boost/asio/io_context.hpp>

#include "internal/co/coro.h"
#include "internal/ipc/ipc.h"

namespace {

using namespace hv;
namespace asio = boost::asio;

// Serves a fixed buffer; the first byte chooses how much each read returns.
class MemoryStream final : public net::ByteStream {
 public:
  MemoryStream(asio::any_io_executor ex, std::string_view data, std::size_t chunk)
      : ex_(ex), data_(data), chunk_(chunk) {}
  asio::any_io_executor Executor() override { return ex_; }
  asio::awaitable<net::Result<std::size_t>> ReadSome(asio::mutable_buffer buf) override {
    if (data_.empty()) co_return net::error_code(asio::error::eof);
    const std::size_t n = std::min({buf.size(), chunk_, data_.size()});
    std::memcpy(buf.data(), data_.data(), n);
    data_.remove_prefix(n);
    co_return n;
  }
  asio::awaitable<net::error_code> WriteAll(std::span<const asio::const_buffer>) override {
    co_return net::error_code();
  }
  using ByteStream::WriteAll;
  void ShutdownSend() override {}
  void Close() override {}
  std::string LocalAddress() const override { return {}; }
  std::string RemoteAddress() const override { return {}; }

 private:
  asio::any_io_executor ex_;
  std::string_view data_;
  std::size_t chunk_;
};

constexpr std::size_t kLineCap = 4096;
constexpr std::size_t kFrameCap = 65536;

asio::awaitable<void> readAll(net::BufferedStream& in) {
  // A line that fails to read or decode still leaves the stream readable for frames.
  co_await ipc::ReadJSONLine<ipc::Request>(in, kLineCap);
  for (;;) {
    auto f = co_await ipc::ReadFrame(in, kFrameCap);
    if (!f) break;
    if (f->payload.size() > kFrameCap) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  asio::io_context io;
  MemoryStream stream(io.get_executor(),
                      std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), chunk);
  net::BufferedStream in(stream);
  co::RunBlocking(io, readAll(in));
  return 0;
}
