#include "hostd/forward/reverse_stream.h"

#include <optional>

#include <boost/json/value.hpp>

#include "internal/jsonw/go_json.h"
#include "internal/jsonw/jsonw.h"
#include "internal/net/buffered_stream.h"
#include "internal/sessmeta/config_json.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using sys::TextError;

// The peer's stream, read through the buffer that holds what came after its answer.
class ReverseStream final : public net::ByteStream {
 public:
  explicit ReverseStream(std::unique_ptr<quic::Stream> stream)
      : stream_(std::move(stream)), in_(*stream_) {}

  net::BufferedStream& in() { return in_; }

  asio::any_io_executor Executor() override { return stream_->Executor(); }
  asio::awaitable<net::Result<std::size_t>> ReadSome(asio::mutable_buffer buf) override {
    return in_.ReadSome(buf);
  }
  asio::awaitable<net::error_code> WriteAll(std::span<const asio::const_buffer> bufs) override {
    return stream_->WriteAll(bufs);
  }
  using ByteStream::WriteAll;
  void ShutdownSend() override { stream_->ShutdownSend(); }
  void Close() override { stream_->Close(); }
  void Reset() { stream_->Reset(0); }
  std::string LocalAddress() const override { return stream_->LocalAddress(); }
  std::string RemoteAddress() const override { return stream_->RemoteAddress(); }

 private:
  std::unique_ptr<quic::Stream> stream_;
  net::BufferedStream in_;
};

struct FwdAck {
  std::string type;
  bool ok = false;
  std::string error;
};

std::optional<FwdAck> decodeFwdAck(std::string_view line) {
  boost::system::error_code ec;
  json::value v = sessmeta::parseLenient(line, ec);
  if (ec) return std::nullopt;
  return jsonw::decodeGoObject<FwdAck>(v,
                                       [](std::string_view key, const json::value& m, FwdAck& a) {
                                         if (jsonw::equalFoldASCII(key, "type"))
                                           return jsonw::readString(m, &a.type);
                                         if (jsonw::equalFoldASCII(key, "ok"))
                                           return jsonw::readBool(m, &a.ok);
                                         if (jsonw::equalFoldASCII(key, "error"))
                                           return jsonw::readString(m, &a.error);
                                         return true;
                                       });
}

using Opened = sys::TextResult<std::unique_ptr<net::ByteStream>>;

}  // namespace

std::string fwdAttachLine(std::string_view target) {
  std::string line;
  jsonw::Writer(line)
      .BeginObject()
      .Field("kind", "forward")
      .Field("fwdDir", "local")
      .Field("fwdTarget", target)
      .EndObject();
  line.push_back('\n');
  return line;
}

asio::awaitable<Opened> OpenReverseForward(std::shared_ptr<quic::Connection> conn,
                                           std::string target) {
  auto opened = co_await conn->OpenStream();
  if (!opened) co_return TextError{"open reverse stream: " + opened.error().message()};
  // Every way out without the stream resets it (both directions): the peer learns that the
  // forward did not open rather than seeing a normal end.
  auto stream = std::make_unique<ReverseStream>(std::move(*opened));
  struct ResetOnFailure {
    std::unique_ptr<ReverseStream>& stream;
    ~ResetOnFailure() {
      if (stream) stream->Reset();
    }
  } reset{stream};
  const std::string attach = fwdAttachLine(target);
  auto ec = co_await stream->WriteAll(asio::buffer(attach));
  if (ec) co_return TextError{"write reverse attach: " + ec.message()};
  auto line = co_await stream->in().ReadLine(kMaxAckLine);
  if (!line) co_return TextError{"read reverse ack: " + line.error().message()};
  auto ack = decodeFwdAck(*line);
  if (!ack || !ack->ok) {
    if (ack && !ack->error.empty()) co_return TextError{"reverse forward rejected: " + ack->error};
    co_return TextError{"reverse forward rejected"};
  }
  co_return Opened(boost::system::in_place_value, std::move(stream));
}

}  // namespace hv::hostd
