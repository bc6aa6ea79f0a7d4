#include "internal/ipc/ipc.h"

#include <sodium.h>

namespace hv::ipc {

std::array<std::uint8_t, kFrameHeaderBytes> EncodeFrameHeader(std::uint8_t type,
                                                              std::uint32_t length) {
  return {type, static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

std::string EncodeFrame(std::uint8_t type, std::string_view payload) {
  const auto h = EncodeFrameHeader(type, static_cast<std::uint32_t>(payload.size()));
  std::string out(h.begin(), h.end());
  out += payload;
  return out;
}

FrameHeader DecodeFrameHeader(const std::array<std::uint8_t, kFrameHeaderBytes>& h) {
  return {h[0], (std::uint32_t{h[1]} << 24) | (std::uint32_t{h[2]} << 16) |
                    (std::uint32_t{h[3]} << 8) | std::uint32_t{h[4]}};
}

std::string ResizePayload(std::uint16_t cols, std::uint16_t rows) {
  return {static_cast<char>(cols >> 8), static_cast<char>(cols & 0xff),
          static_cast<char>(rows >> 8), static_cast<char>(rows & 0xff)};
}

bool ParseResize(std::string_view p, std::uint16_t* cols, std::uint16_t* rows) {
  if (p.size() < 4) return false;
  auto byte = [&](std::size_t i) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[i]));
  };
  *cols = static_cast<std::uint16_t>(byte(0) << 8 | byte(1));
  *rows = static_cast<std::uint16_t>(byte(2) << 8 | byte(3));
  return true;
}

asio::awaitable<error_code> WriteFrame(net::ByteStream& out, std::uint8_t type,
                                       std::string_view payload) {
  const auto header = EncodeFrameHeader(type, static_cast<std::uint32_t>(payload.size()));
  const std::array<asio::const_buffer, 2> bufs{asio::buffer(header), asio::buffer(payload)};
  co_return co_await out.WriteAll(std::span(bufs.data(), payload.empty() ? 1 : 2));
}

asio::awaitable<Result<Frame>> ReadFrame(net::BufferedStream& in, std::size_t maxPayload) {
  std::array<std::uint8_t, kFrameHeaderBytes> raw;
  auto ec = co_await in.ReadExact(asio::buffer(raw));
  if (ec) co_return ec;
  const FrameHeader h = DecodeFrameHeader(raw);
  if (h.length > maxPayload) co_return make_error_code(net::ReadErrc::too_large);
  Frame f{h.type, std::string(h.length, '\0')};
  if (h.length > 0) {
    ec = co_await in.ReadExact(asio::buffer(f.payload));
    if (ec) co_return ec;
  }
  co_return f;
}

bool TokenEqual(std::string_view a, std::string_view b) {
  if (a.empty() || a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace hv::ipc
