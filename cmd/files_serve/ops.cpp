#include "cmd/files_serve/ops.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "internal/co/coro.h"
#include "internal/files/answers.h"
#include "internal/jsonw/jsonw.h"
#include "internal/net/buffered_stream.h"

namespace hv::files_serve {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

struct Envelope {
  std::string type;
  std::string reqId;
  std::string payload;  // raw JSON
};

std::optional<Envelope> decodeEnvelope(std::string_view line) {
  boost::system::error_code ec;
  const json::value v = json::parse(json::string_view(line.data(), line.size()), ec);
  const json::object* o = ec ? nullptr : v.if_object();
  if (!o) return std::nullopt;
  Envelope e;
  if (const auto* t = o->if_contains("type"); t && t->is_string()) e.type = t->get_string();
  if (const auto* r = o->if_contains("reqId"); r && r->is_string()) e.reqId = r->get_string();
  if (const auto* p = o->if_contains("payload")) e.payload = json::serialize(*p);
  return e;
}

std::string answerLine(std::string_view reqId, std::string_view payload) {
  std::string out;
  jsonw::Writer w(out);
  w.BeginObject().Field("type", "answer").Field("reqId", reqId).Key("payload").Raw(payload);
  w.EndObject();
  out += '\n';
  return out;
}

}  // namespace

asio::awaitable<void> serveOps(files::Service& svc, asio::any_io_executor disk,
                               net::ByteStream& conn) {
  net::BufferedStream in(conn);
  for (;;) {
    auto line = co_await in.ReadLine(kMaxOpLine);
    if (!line) break;
    auto env = decodeEnvelope(*line);
    if (!env) continue;
    const files::FolderArgs args = files::decodeFolderArgs(env->payload);
    auto answer = co_await co::OnPool(
        disk, [&svc, &env, &args] { return files::AnswerFolderOp(svc, env->type, args); });
    if (!answer) continue;
    auto ec = co_await conn.WriteAll(asio::buffer(answerLine(env->reqId, *answer)));
    if (ec) break;
  }
  conn.Close();
}

}  // namespace hv::files_serve
