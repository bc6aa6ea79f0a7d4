// The signaling decoders on any message: the envelope, and every payload shape on whatever
// payload it carries. No crash; an answer built for a decoded request is always one JSON object.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <boost/json/parse.hpp>

#include "hostd/signaling/signal_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hv::hostd;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = decodeSigMsg(text);
  if (!m) return 0;
  (void)plausibleSigType(m->type);
  (void)decodeKillArgs(m->payload);
  (void)goList(decodeOfferArgs(m->payload).candidates);
  (void)decodeFolderOpArgs(m->payload);
  (void)decodeFilesRootsArgs(m->payload);
  (void)decodeAgentNotifyArgs(m->payload);
  boost::system::error_code ec;
  auto answer = boost::json::parse(encodeAnswer(m->reqId, "{}"), ec);
  if (ec || !answer.is_object()) std::abort();
  return 0;
}
