// The client stream bridge: one client byte stream served by the kind its attach record names.
// Its carriers are the direct server's QUIC streams, the single stream of a per-offer endpoint
// and the relay data sockets of end-to-end clients.
//
// A client stream, from its first byte to its close:
//  1. The stream is read through a buffer. When it begins with the magic and the host has its
//     identity, the responder's handshake runs and the rest is read and written through the
//     end-to-end layer; without an identity the stream is closed unanswered. A plaintext stream
//     is refused while encryption is required.
//  2. One attach line of at most kMaxAttachLine bytes; then, in this order, the token, the
//     registration of a wireless-debugging device, the update block. Refusals are one JSON line.
//  3. The kind: a file channel, a forward to a loopback port, wireless debugging, console
//     mirroring, or a session of the daemon, whose frames then pass both ways unchanged.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "hostd/bridge/attach_record.h"
#include "hostd/bridge/bridge_env.h"
#include "internal/e2e/conn.h"
#include "internal/e2e/host_key.h"
#include "internal/net/buffered_stream.h"

namespace hv::hostd {

// Steps 1 and 2 up to the decoded record.
struct ClientStart {
  std::unique_ptr<net::BufferedStream> raw;    // the carrier's bytes; writes go to the carrier
  std::unique_ptr<e2e::Conn> conn;             // the end-to-end layer, when the client chose it
  std::unique_ptr<net::BufferedStream> plain;  // the client's bytes read through `conn`
  std::optional<P2PAttach> record;             // nullopt: the bridge ends without a reply

  // Where the client's bytes are read, and where the answers go.
  net::BufferedStream& in() { return plain ? *plain : *raw; }
  net::ByteStream& out() { return conn ? static_cast<net::ByteStream&>(*conn) : *raw; }
};

// Reads the start of `stream` (which must outlive the result). Answers the refusal of a
// plaintext stream while `requireE2E` holds; logs with `label`.
boost::asio::awaitable<ClientStart> startClientStream(net::ByteStream& stream,
                                                      const e2e::E2EIdentity& identity,
                                                      bool requireE2E, const std::string& label);

// Serves `stream` until its service ends and closes it on every way out. `label` names the client
// in log lines ("relay/" and 8 bytes of the pair, "p2p/" and the peer's address); `peerAddr` is
// the peer's address on the shared direct endpoint, empty on the relay and per-offer paths.
// `authorized`, when given, is called once the record's connect token has matched. A stream
// without its record within env.attachDeadline is closed. End the bridge early by closing the
// stream.
boost::asio::awaitable<void> bridgeClientStream(net::ByteStream& stream, const BridgeEnv& env,
                                                std::string label, std::string peerAddr,
                                                std::function<void()> authorized = {});

}  // namespace hv::hostd
