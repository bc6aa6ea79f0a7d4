#include "internal/e2e/conn.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace hv::e2e {

namespace {

constexpr std::string_view kPrologueLabel = "harvelin-e2e-v1";
constexpr std::string_view kPseudoAddress = "e2e";

Error fail(std::string_view step, const error_code& cause) {
  return {fmt::format("e2e: {}: {}", step, cause.message()), cause};
}

// The Conn's errors for a record that failed in the cipher: the cipher itself failed, or else the
// record did not authenticate (decrypting) or the nonces ran out (encrypting).
error_code recordError(const error_code& cause, E2EErrc failed, E2EErrc otherwise) {
  return cause == NoiseErrc::cipher_failed ? failed : otherwise;
}

// Both sides must use the same host id.
std::vector<std::uint8_t> prologue(std::string_view hostID) {
  std::vector<std::uint8_t> p(kPrologueLabel.begin(), kPrologueLabel.end());
  p.push_back(0);
  p.insert(p.end(), hostID.begin(), hostID.end());
  return p;
}

}  // namespace

// The handshakes build a Conn first, so that message 2 and whatever follows it arrive through the
// same record buffer.
struct Handshaker {
  static std::unique_ptr<Conn> make(net::ByteStream& raw) {
    return std::unique_ptr<Conn>(new Conn(raw));
  }
  static RecordReader& reader(Conn& c) { return c.in_; }
  static void setCiphers(Conn& c, std::pair<CipherState, CipherState> ciphers) {
    c.enc_ = std::move(ciphers.first);
    c.dec_ = std::move(ciphers.second);
  }
};

Conn::Conn(net::ByteStream& raw)
    : raw_(raw), in_(raw), rmu_(raw.Executor()), wmu_(raw.Executor()) {}

asio::awaitable<net::Result<std::size_t>> Conn::ReadSome(asio::mutable_buffer buf) {
  if (buf.size() == 0) co_return 0;
  auto lock = co_await rmu_.Lock();
  if (!lock) co_return error_code(asio::error::operation_aborted);
  while (rpos_ == rbuf_.size()) {
    if (readErr_) co_return readErr_;
    auto length = co_await in_.readLength();
    if (!length) {
      readErr_ = length.error();
      co_return readErr_;
    }
    const std::size_t n = *length;
    if (n < kTagSize) {
      readErr_ = E2EErrc::decrypt;
      co_return readErr_;
    }
    // Read and decrypted in place: in the caller's buffer when the whole record fits, else in one
    // held for the next reads.
    const bool direct = n > kTagSize && n <= buf.size();
    rbuf_.resize(direct ? 0 : n);
    rpos_ = 0;
    std::span<std::uint8_t> record =
        direct ? std::span<std::uint8_t>(static_cast<std::uint8_t*>(buf.data()), n) : rbuf_;
    const error_code readEc = co_await in_.readPayload(record);
    if (readEc) {
      rbuf_.clear();
      readErr_ = readEc;
      co_return readErr_;
    }
    if (auto ec = dec_.Decrypt({}, record, record.data())) {
      rbuf_.clear();
      readErr_ = recordError(ec, E2EErrc::decrypt_cipher_failed, E2EErrc::decrypt);
      co_return readErr_;
    }
    if (direct) co_return n - kTagSize;
    rbuf_.resize(n - kTagSize);
  }
  const std::size_t n = std::min(buf.size(), rbuf_.size() - rpos_);
  std::memcpy(buf.data(), rbuf_.data() + rpos_, n);
  rpos_ += n;
  co_return n;
}

asio::awaitable<error_code> Conn::WriteAll(std::span<const asio::const_buffer> bufs) {
  auto lock = co_await wmu_.Lock();
  if (!lock) co_return error_code(asio::error::operation_aborted);
  if (writeErr_) co_return writeErr_;
  std::size_t index = 0, offset = 0;
  while (index < bufs.size()) {
    const error_code ec = co_await writeChunk(bufs, index, offset);
    if (ec) {
      writeErr_ = ec;
      co_return ec;
    }
  }
  co_return error_code();
}

// Encrypts the next chunk of at most kMaxChunk bytes, starting at bufs[index] + offset, and writes
// it as one record. A chunk within one buffer is encrypted from there; one spanning buffers is
// gathered first.
asio::awaitable<error_code> Conn::writeChunk(std::span<const asio::const_buffer> bufs,
                                             std::size_t& index, std::size_t& offset) {
  if (wbuf_.empty()) wbuf_.resize(kMaxRecord);
  const std::uint8_t* first = nullptr;
  std::size_t len = 0, pieces = 0;
  while (len < kMaxChunk && index < bufs.size()) {
    const std::size_t take = std::min(bufs[index].size() - offset, kMaxChunk - len);
    if (take > 0) {
      const auto* p = static_cast<const std::uint8_t*>(bufs[index].data()) + offset;
      if (pieces == 0) {
        first = p;
      } else {
        if (pieces == 1) std::memcpy(wbuf_.data(), first, len);
        std::memcpy(wbuf_.data() + len, p, take);
      }
      ++pieces;
      len += take;
      offset += take;
    }
    if (offset == bufs[index].size()) {
      ++index;
      offset = 0;
    }
  }
  if (len == 0) co_return error_code();
  const std::uint8_t* plain = pieces == 1 ? first : wbuf_.data();
  if (auto ec = enc_.Encrypt({}, {plain, len}, wbuf_.data())) {
    co_return recordError(ec, E2EErrc::encrypt_cipher_failed, E2EErrc::encrypt);
  }
  co_return co_await writeRecord(raw_, {wbuf_.data(), len + kTagSize});
}

std::string Conn::LocalAddress() const {
  auto a = raw_.LocalAddress();
  return a.empty() ? std::string(kPseudoAddress) : a;
}

std::string Conn::RemoteAddress() const {
  auto a = raw_.RemoteAddress();
  return a.empty() ? std::string(kPseudoAddress) : a;
}

asio::awaitable<HandshakeResult<Accepted>> ServerConn(net::ByteStream& raw, KeyPair hostKey,
                                                      std::string hostID) {
  const auto p = prologue(hostID);
  auto hs = HandshakeIK::Start({.initiator = false, .prologue = p, .localStatic = hostKey});
  if (!hs) co_return fail("handshake init", hs.error());
  auto conn = Handshaker::make(raw);
  auto msg1 = co_await Handshaker::reader(*conn).readRecord();
  if (!msg1) co_return fail("read msg1", msg1.error());
  if (auto payload = hs->ReadMessage(*msg1); !payload) {
    co_return fail("process msg1", payload.error());
  }
  auto msg2 = hs->WriteMessage({});
  if (!msg2) co_return fail("build msg2", msg2.error());
  auto ciphers = hs->Split();
  if (!ciphers) co_return fail("build msg2", ciphers.error());
  const error_code wrote2 = co_await writeRecord(raw, *msg2);
  if (wrote2) co_return fail("write msg2", wrote2);
  Handshaker::setCiphers(*conn, std::move(*ciphers));
  co_return Accepted{std::move(conn), hs->RemoteStatic()};
}

asio::awaitable<HandshakeResult<std::unique_ptr<Conn>>> ClientConn(
    net::ByteStream& raw, std::vector<std::uint8_t> hostPub, KeyPair ownKey, std::string hostID) {
  if (hostPub.empty()) co_return Error{"e2e: missing host static public key", {}};
  const auto p = prologue(hostID);
  auto hs = HandshakeIK::Start(
      {.initiator = true, .prologue = p, .localStatic = ownKey, .remoteStatic = hostPub});
  if (!hs) co_return fail("handshake init", hs.error());
  const error_code wroteMagic = co_await raw.WriteAll(asio::buffer(kMagic));
  if (wroteMagic) co_return fail("write magic", wroteMagic);
  auto msg1 = hs->WriteMessage({});
  if (!msg1) co_return fail("build msg1", msg1.error());
  const error_code wrote1 = co_await writeRecord(raw, *msg1);
  if (wrote1) co_return fail("write msg1", wrote1);
  auto conn = Handshaker::make(raw);
  auto msg2 = co_await Handshaker::reader(*conn).readRecord();
  if (!msg2) co_return fail("read msg2", msg2.error());
  if (auto payload = hs->ReadMessage(*msg2); !payload) {
    co_return fail("process msg2 (host auth failed)", payload.error());
  }
  auto ciphers = hs->Split();
  if (!ciphers) co_return fail("process msg2 (host auth failed)", ciphers.error());
  Handshaker::setCiphers(*conn, std::move(*ciphers));
  co_return std::move(conn);
}

}  // namespace hv::e2e
