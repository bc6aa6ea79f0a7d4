// What the host agent and the relay service exchange besides the clients' bytes: the addresses
// the agent dials, the "open" announcements on the control socket, and the names of pairings in
// log lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv::hostd {

// An announcement of a client on the control socket.
struct OpenMsg {
  std::string type;   // "open"; anything else is ignored
  std::string pair;   // the relay's id for this client
  std::string query;  // the query of the client's address, as the client sent it
};

// The message decoded as Go fills the struct (keys without regard to case, unknown keys ignored,
// null leaves a field empty); nullopt for text that is no such JSON object.
std::optional<OpenMsg> decodeOpenMsg(std::string_view text);

// The control socket's address: the base without its trailing "/"s, "/agent?host=", the host id,
// "&secret=", the secret; both values escaped as query components.
std::string agentURL(std::string_view base, std::string_view hostID, std::string_view secret);
// A data socket's address: "/data?pair=" and the escaped pair after the base.
std::string dataURL(std::string_view base, std::string_view pair);
// `text` with every occurrence of `secret`, raw or escaped as a query component, replaced by
// "****"; for log lines and error texts that may repeat a control socket's address.
std::string maskSecret(std::string text, std::string_view secret);

// "relay/" and the first 8 bytes of the pair (all of it when shorter), without control bytes.
std::string pairingLabel(std::string_view pair);

}  // namespace hv::hostd
