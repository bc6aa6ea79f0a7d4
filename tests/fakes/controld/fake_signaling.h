// The signaling half of the fake control service: the hosts' WebSocket /signal/host?hostId=H, on
// which the service sends requests {"type","reqId","payload"} and the host answers with text
// messages {"type":"answer","reqId","payload"}. Each host's newest socket is the one used; a socket
// counts as up until it ends. Everything a host sends is kept in order.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "internal/net/ws_conn.h"
#include "tests/fakes/controld/fake_http.h"

namespace hv::fakes {

// Error bodies of a host call passed over signaling. Named: GCC 12 cannot take a string literal
// into a coroutine's co_return.
inline constexpr std::string_view kHostOfflineError = R"({"error":"host offline"})";
inline constexpr std::string_view kHostNoAnswerError = R"({"error":"host did not answer"})";

struct SignalAnswer {
  std::string raw;             // the whole answer message as the host sent it
  boost::json::value payload;  // its payload, null when it had none
};

class FakeSignaling {
 public:
  // Serves /signal/host on `http`. `admit` decides on an upgrade (nullopt: accepted for the
  // request's hostId, else the refusal).
  FakeSignaling(FakeHttpServer& http, std::function<std::optional<Reply>(const Request&)> admit);
  ~FakeSignaling();
  FakeSignaling(const FakeSignaling&) = delete;
  FakeSignaling& operator=(const FakeSignaling&) = delete;

  // Sends a request with a fresh reqId to the host and waits for the answer carrying that reqId;
  // nullopt without a socket, when sending fails, or after `timeout`. `payload` is JSON text
  // (empty: no payload). Blocking; not on the server's thread.
  std::optional<SignalAnswer> Call(const std::string& hostID, std::string_view type,
                                   std::string_view payload = {},
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The same on the server's thread.
  boost::asio::awaitable<std::optional<SignalAnswer>> CallAsync(std::string hostID,
                                                                std::string type,
                                                                std::string payload,
                                                                std::chrono::milliseconds timeout);
  // Sends `m` as it is; false without a socket or when sending fails.
  bool SendRaw(const std::string& hostID, net::WsMessage m);
  // Ends the host's socket without a close frame.
  void Drop(const std::string& hostID);
  // Sockets opened from now on are never read (pings go unanswered, answers unseen).
  void StopReading(bool stop);

  // How many of the host's sockets are open.
  int Live(const std::string& hostID) const;
  // Waits until `count` of the host's sockets are open (true) or `timeout` passes.
  bool WaitLive(const std::string& hostID, int count, std::chrono::milliseconds timeout) const;
  // How many sockets the host has opened so far.
  int Connects(const std::string& hostID) const;
  // Every message the host sent, oldest first.
  std::vector<net::WsMessage> Received(const std::string& hostID) const;

 private:
  struct Socket;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hv::fakes
