// A channel of its own to a host agent for file connections and port forwards: the host's connect
// token and key from the control service's host list, then one direct attempt (the shared
// dialDirect, within 20 s) and else the relay (the shared dialRelay, within 12 s), each followed
// by the caller's attach step.
//
// On the relay a host with a key is reached with "?e2e=1" and the attach inside the encrypted
// stream; without one only a caller that names a relay kind goes on, in plaintext with
// "?kind=<kind>&token=<token>" (a forward never does). The relay's address is never logged: it
// may hold the token.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "desktop/remote/host_stream.h"
#include "desktop/remote/timings.h"
#include "internal/e2e/noise.h"
#include "internal/net/buffered_stream.h"
#include "internal/p2p/endpoint.h"

namespace hv::desktop {

using sys::TextError;
using sys::TextResult;

// The refusal of the plaintext relay to a caller without a relay kind.
inline constexpr std::string_view kNeedsE2E =
    "relay requires an end-to-end-encrypted host for this channel";

struct ChannelEnv {
  std::string controlBase;                   // the control service's base URL
  std::function<std::string()> accountKey;   // the saved account key, "" when signed out
  std::function<std::string()> regionRelay;  // the region's relay URL, or ""
  std::function<std::string()> regionStun;   // the region's reflexive server, or ""
  p2p::ReflexiveServers reflexive;           // the built-in pair
  std::string defaultRelayHost;
  std::shared_ptr<boost::asio::ssl::context> tls;  // null: the system's trust store
  remote::Timings timings;                         // signal, punch and QUIC limits
  remote::Duration hostList = std::chrono::seconds(12);
  remote::Duration direct = std::chrono::seconds(20);
  remote::Duration relay = std::chrono::seconds(12);
};

struct ChannelHost {
  std::string token;   // the host's connect token
  std::string pubKey;  // its public key, standard Base64, or ""
  bool online = false;
};

// GET <controlBase>/hosts with the account key: the record of `hostId`. Errors: "not signed in",
// "HTTP <status>", a decoding error, "host not found".
boost::asio::awaitable<TextResult<ChannelHost>> filesHostInfo(const ChannelEnv& env,
                                                              std::string hostId);

// Writes the attach record on the stream and reads the answer: the reader to go on with.
using AttachStep =
    std::function<boost::asio::awaitable<TextResult<std::unique_ptr<net::BufferedStream>>>(
        net::ByteStream& stream, const std::string& token)>;

struct DialResult {
  std::unique_ptr<remote::HostStream> hs;
  std::unique_ptr<net::BufferedStream> br;  // over hs->stream(), after the attach answer
  bool direct = false;
};

boost::asio::awaitable<TextResult<DialResult>> channelDial(const ChannelEnv& env,
                                                           std::string hostId, std::string token,
                                                           std::optional<e2e::Key> hostKey,
                                                           AttachStep attach,
                                                           std::string relayKind);
boost::asio::awaitable<TextResult<DialResult>> filesDialP2P(
    const ChannelEnv& env, remote::Clock::time_point deadline, const std::string& hostId,
    const std::string& token, const AttachStep& attach, const std::optional<e2e::Key>& hostKey);
boost::asio::awaitable<TextResult<DialResult>> filesDialRelay(
    const ChannelEnv& env, remote::Clock::time_point deadline, const std::string& hostId,
    const std::string& token, const AttachStep& attach, const std::optional<e2e::Key>& hostKey,
    const std::string& relayKind);

// The answer lines of attach steps are read up to this length.
inline constexpr std::size_t kMaxAckLine = 4096;

// An attach answer line: `json` is false when it is not a JSON object.
struct AttachAck {
  bool json = false;
  std::string type, error;
  bool ok = false;
};
AttachAck decodeAck(std::string_view line);

// {"kind":"files","token":..}\n, then filesReadOK.
boost::asio::awaitable<TextResult<std::unique_ptr<net::BufferedStream>>> filesAttach(
    net::ByteStream& stream, const std::string& token);
// One answer line: "bad files ack" when not JSON, "attach rejected: <error>", "attach rejected"
// unless it is type "files" with ok true.
boost::asio::awaitable<TextResult<void>> filesReadOK(net::BufferedStream& br);

}  // namespace hv::desktop
