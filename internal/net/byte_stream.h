// One interface for every reliable byte stream the programs carry sessions and files over: TCP
// connections, socket pairs, QUIC streams, WebSockets used as streams, end-to-end encrypted
// streams and in-memory pipes. Code that reads lines and frames is written once against it.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

namespace hv::net {

namespace asio = boost::asio;
using boost::system::error_code;
template <typename T>
using Result = boost::system::result<T, error_code>;

// Rules for every implementation:
// - All calls are made on Executor(). At most one ReadSome and one WriteAll are outstanding at a
//   time; a read and a write may be outstanding together. Callers with several writers serialize
//   them.
// - ReadSome waits for at least one byte; the end of the stream is asio::error::eof.
// - WriteAll writes every byte of the buffers in order and completes when they are all accepted
//   by the transport (a TCP send buffer, QUIC flow-control credit, ...).
// - ShutdownSend ends the sending direction after what was written (TCP FIN, QUIC FIN, ...); the
//   peer's reads then end with eof. Close ends both directions at once and makes outstanding
//   operations complete with asio::error::operation_aborted. Both are idempotent.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  virtual asio::any_io_executor Executor() = 0;
  virtual asio::awaitable<Result<std::size_t>> ReadSome(asio::mutable_buffer buf) = 0;
  virtual asio::awaitable<error_code> WriteAll(std::span<const asio::const_buffer> bufs) = 0;
  virtual void ShutdownSend() = 0;
  virtual void Close() = 0;
  // "ip:port" (IPv6 in brackets) or another short text naming the endpoint; may be empty.
  virtual std::string LocalAddress() const = 0;
  virtual std::string RemoteAddress() const = 0;

  // One contiguous buffer.
  asio::awaitable<error_code> WriteAll(asio::const_buffer buf);
};

// Copies `from` into `to` until `from` ends (asio::error::eof) or a side fails (that error).
asio::awaitable<error_code> Copy(ByteStream& from, ByteStream& to);

}  // namespace hv::net
