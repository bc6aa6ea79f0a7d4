// The encrypted byte stream of the end-to-end layer and the two sides of its handshake: the host
// answers (ServerConn), the client starts (ClientConn) and must know the host's public key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/co/sync.h"
#include "internal/e2e/errors.h"
#include "internal/e2e/noise.h"
#include "internal/e2e/record.h"
#include "internal/net/byte_stream.h"

namespace hv::e2e {

// Stream data encrypted in records of at most 65519 plaintext bytes (65535 with the tag). Wraps the
// raw stream without owning it; the raw stream must outlive the Conn. Reads and writes have
// separate locks: one task may read while another writes, writers never interleave records. After
// a read error (including a record that does not decrypt) every later read returns that error;
// likewise for writes.
class Conn final : public net::ByteStream {
 public:
  static constexpr std::size_t kMaxChunk = kMaxRecord - kTagSize;

  asio::any_io_executor Executor() override { return raw_.Executor(); }
  // Returns bytes of at most one record (records with no plaintext are skipped).
  asio::awaitable<net::Result<std::size_t>> ReadSome(asio::mutable_buffer buf) override;
  asio::awaitable<error_code> WriteAll(std::span<const asio::const_buffer> bufs) override;
  using ByteStream::WriteAll;
  void ShutdownSend() override { raw_.ShutdownSend(); }
  void Close() override { raw_.Close(); }
  // The raw stream's addresses, or "e2e" when it has none.
  std::string LocalAddress() const override;
  std::string RemoteAddress() const override;

 private:
  friend struct Handshaker;
  explicit Conn(net::ByteStream& raw);
  asio::awaitable<error_code> writeChunk(std::span<const asio::const_buffer> bufs,
                                         std::size_t& index, std::size_t& offset);

  net::ByteStream& raw_;
  RecordReader in_;
  co::AsyncMutex rmu_;
  CipherState dec_;
  std::vector<std::uint8_t> rbuf_;
  std::size_t rpos_ = 0;
  error_code readErr_;
  co::AsyncMutex wmu_;
  CipherState enc_;
  std::vector<std::uint8_t> wbuf_;
  error_code writeErr_;
};

struct Accepted {
  std::unique_ptr<Conn> conn;
  Key clientStatic{};  // the client's static public key
};

// Responder side; the caller has consumed the magic. `raw` is read through the Conn's own buffer
// from the first byte of message 1 on.
asio::awaitable<HandshakeResult<Accepted>> ServerConn(net::ByteStream& raw, KeyPair hostKey,
                                                      std::string hostID);

// Initiator side: writes the magic, then the handshake. Fails with "host auth failed" when the
// host does not hold the private half of `hostPub`.
asio::awaitable<HandshakeResult<std::unique_ptr<Conn>>> ClientConn(
    net::ByteStream& raw, std::vector<std::uint8_t> hostPub, KeyPair ownKey, std::string hostID);

}  // namespace hv::e2e
