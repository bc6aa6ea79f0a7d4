// Datagrams from anyone reach the direct port's read loop: the sorting never crashes and agrees
// with the prefixes, and a reflexive answer's text splits (or not) without trouble.
#include <cstdlib>
#include <string>

#include "internal/net/asio_stream.h"
#include "internal/p2p/shared_endpoint.h"
#include "internal/stun/stun.h"
#include "internal/sys/file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hv;
  const std::string_view d(reinterpret_cast<const char*>(data), size);
  switch (p2p::Classify(d)) {
    case p2p::DatagramKind::probe:
      if (!d.starts_with("KX-PUNCH1")) std::abort();
      break;
    case p2p::DatagramKind::ack:
      if (!d.starts_with("KX-PACK01")) std::abort();
      break;
    case p2p::DatagramKind::reflexiveAnswer: {
      if (!d.starts_with("KX-STUN1")) std::abort();
      const std::string text = p2p::ReflexiveAnswerText(d);
      if (text != (size > 9 ? d.substr(9) : std::string_view())) std::abort();
      const std::string_view answer = sys::TrimSpace(text);
      std::string host, port;
      net::SplitHostPort(answer, &host, &port);
      int number = 0;
      stun::splitHostPort(answer, &host, &number);
      break;
    }
    case p2p::DatagramKind::quic:
      if (d.starts_with("KX-STUN1")) std::abort();
      break;
  }
  return 0;
}
