// A fake relay service on loopback, serving on its own thread. Three routes:
//  - GET /agent?host=H&secret=S: the host's control socket. The pair must be accepted (see
//    Accept/AcceptAny), else 401 before the upgrade; a newer socket for H replaces the older one.
//    The fake sends "open" announcements on it and reads it only to answer pings.
//  - GET /h/{H}/ws?Q: a client. 404 without a control socket for H; otherwise the client is
//    accepted at once, {"type":"open","pair":P,"query":Q} goes to H with Q byte for byte, and the
//    client's messages are buffered in order until the data socket joins (1011 after joinTimeout).
//  - GET /data?pair=P: the host's data socket for P (404 when unknown). Once joined, every
//    message passes one for one with its type; a close passes on with its code and reason, an
//    abrupt end as an abrupt end.
// Knobs refuse upgrades, drop sockets, stop reading control sockets and inject control
// messages; a recorder keeps the upgrades, the messages each way and the closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/net/ws_conn.h"

namespace hv::fakes {

class FakeRelay {
 public:
  struct Options {
    std::string address = "127.0.0.1:0";  // loopback only
    std::chrono::milliseconds joinTimeout{10000};
    std::string certPem, keyPem;  // both set: every route is served over TLS (wss://)
    // Messages() keeps every message passed on; benchmarks that move much turn it off.
    bool recordMessages = true;
  };
  struct Upgrade {
    std::string path;      // as sent, escapes kept
    std::string rawQuery;  // the text after '?', as sent
    int status = 101;      // 101, or the refusal's status
  };
  enum class From { client, host };
  struct Message {
    std::string pair;
    From from = From::client;
    net::WsMessage message;
  };
  struct Closed {
    std::string pair;
    From from = From::client;
    bool abrupt = false;  // no close frame
    std::uint16_t code = 0;
    std::string reason;
  };

  explicit FakeRelay(Options options);
  FakeRelay() : FakeRelay(Options{}) {}
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  // "ws://127.0.0.1:<port>" ("wss://" with TLS), no trailing "/".
  std::string URL() const;

  // Host authentication: accepts `secret` for `hostID`; AcceptAny accepts every pair, or asks
  // `check` (called on the fake's thread).
  void Accept(const std::string& hostID, const std::string& secret);
  void AcceptAny(
      std::function<bool(const std::string& hostID, const std::string& secret)> check = nullptr);

  // The next `n` upgrades of any route are answered with 503.
  void RefuseNext(int n);
  // The next pair ids handed out (else 16 random hexadecimal digits).
  void ForcePairs(std::vector<std::string> pairs);
  // Ends the control sockets (and with `dataToo` the joined pairings) without close frames.
  void DropControl(bool dataToo = false);
  // Control sockets opened from now on are never read: pings stay unanswered.
  void StopReading(bool stop);
  // Client sockets opened from now on are never read (their messages and pings stay unanswered);
  // what the host sends still reaches them.
  void StopReadingClients(bool stop);
  // Sends `m` on the control socket of `hostID`; false when there is none.
  bool Inject(const std::string& hostID, net::WsMessage m);

  bool HasControl(const std::string& hostID) const;
  // Polls until `done` holds (true) or `timeout` passes (false).
  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  std::vector<Upgrade> Upgrades() const;
  std::vector<Message> Messages() const;
  std::vector<Closed> Closes() const;
  // How many pairings have their data socket joined and not ended yet.
  int LivePairs() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hv::fakes
