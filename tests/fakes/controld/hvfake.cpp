// hvfake: serves the fake control service and the fake event collector on loopback for manual
// runs and for tests of other programs. Prints their URLs and the test account, logs every
// request, and runs until SIGINT or SIGTERM. The fake speech service (fake_speech.h) shares the
// control service's base URL. With -state FILE the control service keeps what a real one keeps
// across runs (accounts, hosts, session names, colours, command hubs) in that file.
//
// Lines on standard input talk to a registered host over its signaling connection:
//   signal HOST TYPE [PAYLOAD]   sends a request and prints "answer <message>" or "no answer"
//   drop HOST                    ends the host's signaling socket without a close frame
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "internal/net/asio_stream.h"
#include "internal/sys/file.h"
#include "internal/sys/flags.h"
#include "internal/sys/log.h"
#include "tests/fakes/controld/fake_collector.h"
#include "tests/fakes/controld/fake_controld.h"
#include "tests/fakes/controld/fake_speech.h"
#include "tests/fakes/controld/test_certs.h"
#include "tests/fakes/relay/fake_relay.h"

namespace {

using hv::fakes::ServerOptions;

bool parseAddress(const std::string& text, ServerOptions* out) {
  std::string host, port;
  if (!hv::net::SplitHostPort(text, &host, &port)) return false;
  try {
    int p = std::stoi(port);
    if (p < 0 || p > 65535) return false;
    out->address = host;
    out->port = static_cast<std::uint16_t>(p);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void logRequests(hv::fakes::FakeHttpServer& server, std::string name) {
  server.SetObserver([name](const hv::fakes::Request& r, int status) {
    hv::sys::Log("{}: {} {} -> {}", name, r.method, r.target,
                 status ? std::to_string(status) : std::string("dropped"));
  });
}

// The certificate's names from "a,b,...": addresses as addresses, the rest as host names; the
// defaults when empty.
hv::fakes::CertNames certNames(const std::string& list) {
  if (list.empty()) return {};
  hv::fakes::CertNames names{.dns = {}, .ips = {}};
  std::stringstream in(list);
  for (std::string name; std::getline(in, name, ',');) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(name, ec);
    (ec ? names.dns : names.ips).push_back(name);
  }
  return names;
}

// Answers the lines of standard input until it ends.
void serveCommands(hv::fakes::FakeSignaling& signaling) {
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string cmd, host, type;
    in >> cmd >> host;
    if (cmd == "signal" && in >> type) {
      std::string payload;
      std::getline(in >> std::ws, payload);
      auto answer = signaling.Call(host, type, payload);
      std::cout << (answer ? "answer " + answer->raw : std::string("no answer")) << std::endl;
    } else if (cmd == "drop" && !host.empty()) {
      signaling.Drop(host);
      std::cout << "dropped" << std::endl;
    } else if (!cmd.empty()) {
      std::cout << "usage: signal HOST TYPE [PAYLOAD] | drop HOST" << std::endl;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string addr = "127.0.0.1:0", collectorAddr = "127.0.0.1:0", caOut, tlsNames, relay,
              relayAddr, relaySecret, state;
  bool tls = false, admin = false;
  hv::sys::FlagSet flags("hvfake");
  flags.String("addr", &addr, "control service listen address (loopback)");
  flags.String("collector-addr", &collectorAddr, "event collector listen address (loopback)");
  flags.Bool("tls", &tls, "serve HTTPS with a certificate from a new test authority");
  flags.String("ca-out", &caOut, "with -tls: write the test authority's certificate here");
  flags.String("tls-names", &tlsNames,
               "with -tls: the names and addresses the certificate is for, comma-separated "
               "(default localhost, 127.0.0.1 and ::1); for clients that reach the fakes "
               "through a forwarder, as in the network-namespace rigs");
  flags.String("relay", &relay, "relay URL handed out at registration");
  flags.String("relay-addr", &relayAddr,
               "also serve a fake relay on this loopback address, over TLS with -tls (its URL "
               "is handed out unless -relay names another)");
  flags.String("relay-secret", &relaySecret,
               "with -relay-addr: the agent secret accepted for hosts the fake control service "
               "has not registered");
  flags.Bool("admin", &admin, "serve the /__fake/* routes that script the service (tests)");
  flags.String("state", &state,
               "keep the accounts, hosts, session names, colours and command hubs in this file "
               "across runs (read at the start when it exists)");
  std::vector<std::string> args(argv + 1, argv + argc);
  flags.Parse(args);

  ServerOptions controldOpts, collectorOpts;
  if (!parseAddress(addr, &controldOpts) || !parseAddress(collectorAddr, &collectorOpts)) {
    std::cerr << "hvfake: bad listen address\n";
    return 2;
  }
  hv::fakes::ServerCert cert;
  if (tls) {
    cert = hv::fakes::MakeCASignedCert(certNames(tlsNames));
    for (auto* o : {&controldOpts, &collectorOpts}) {
      o->certPem = cert.certPem;
      o->keyPem = cert.keyPem;
    }
    if (!caOut.empty()) {
      if (auto ec = hv::sys::WriteFileAtomic(caOut, cert.caPem, 0644)) {
        std::cerr << "hvfake: write " << caOut << ": " << ec.message() << "\n";
        return 1;
      }
    }
  }

  try {
    hv::fakes::FakeControld controld(controldOpts);
    if (!state.empty()) {
      if (auto err = controld.Persist(state)) {
        std::cerr << "hvfake: " << *err << "\n";
        return 1;
      }
    }
    hv::fakes::FakeCollector collector(hv::fakes::kTestCollectorKey, collectorOpts);
    std::unique_ptr<hv::fakes::FakeRelay> fakeRelay;
    if (!relayAddr.empty()) {
      fakeRelay = std::make_unique<hv::fakes::FakeRelay>(hv::fakes::FakeRelay::Options{
          .address = relayAddr, .certPem = cert.certPem, .keyPem = cert.keyPem});
      // Registered hosts with their agent secret, others with -relay-secret.
      fakeRelay->AcceptAny(
          [&controld, relaySecret](const std::string& host, const std::string& secret) {
            auto h = controld.FindHost(host);
            return h ? secret == h->agentSecret : !relaySecret.empty() && secret == relaySecret;
          });
      if (relay.empty()) relay = fakeRelay->URL();
      std::cout << "relay " << fakeRelay->URL() << "\n";
    }
    controld.SetRelay(relay);
    // The one region, as a control service lists its regions: clients dial this relay.
    if (!relay.empty()) {
      boost::json::array servers{boost::json::object{{"id", "auto"}, {"relay", relay}}};
      controld.SetConfigParam("servers", "string",
                              boost::json::string(boost::json::serialize(servers)));
    }
    if (admin) controld.EnableAdmin();
    hv::fakes::FakeSpeech speech(controld.Http(), hv::fakes::kTestKey, admin);
    logRequests(controld.Http(), "controld");
    logRequests(collector.Http(), "collector");

    std::cout << "controld " << controld.URL() << "\n"
              << "collector " << collector.URL() << "\n"
              << "account " << hv::fakes::kTestEmail << " password \"" << hv::fakes::kTestPassword
              << "\" key " << hv::fakes::kTestKey << "\n"
              << "collector key " << hv::fakes::kTestCollectorKey << std::endl;

    boost::asio::io_context io;
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    std::thread(serveCommands, std::ref(controld.Signaling())).detach();
    io.run();
  } catch (const std::exception& e) {
    std::cerr << "hvfake: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
