#include "tests/fakes/controld/fake_speech.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace hv::fakes {

namespace json = boost::json;

namespace {

Reply errorReply(int status, const char* text) {
  return Reply::Json(status, json::serialize(json::object{{"error", text}}));
}

std::string message(const char* type, const std::string& text) {
  return json::serialize(json::object{{"type", type}, {"text", text}});
}

}  // namespace

FakeSpeech::FakeSpeech(FakeHttpServer& http, std::string key, bool admin) {
  script_.key = std::move(key);
  http.RouteWs("/asr/stream", {.admit = [this](const Request& r) -> std::optional<Reply> {
                                 std::lock_guard lock(mu_);
                                 if (r.Query("token") != script_.key)
                                   return errorReply(401, "unauthorized");
                                 return std::nullopt;
                               },
                               .serve = [this](std::shared_ptr<net::WsConn> ws,
                                               Request) { return serve(std::move(ws)); }});
  http.RouteAsync("/asr",
                  [this](Request r) -> boost::asio::awaitable<Reply> { co_return upload(r); });
  if (admin) {
    http.RouteAsync("/__fake/speech", [this](Request r) -> boost::asio::awaitable<Reply> {
      co_return this->admin(r);
    });
  }
}

void FakeSpeech::SetScript(Script s) {
  std::lock_guard lock(mu_);
  script_ = std::move(s);
}

FakeSpeech::Seen FakeSpeech::Received() const {
  std::lock_guard lock(mu_);
  return seen_;
}

boost::asio::awaitable<void> FakeSpeech::serve(std::shared_ptr<net::WsConn> ws) {
  Script s;
  {
    std::lock_guard lock(mu_);
    s = script_;
    ++seen_.streams;
  }
  bool first = true;
  for (;;) {
    auto m = co_await ws->Read();
    if (!m) co_return;
    if (m->type == net::WsType::binary) {
      {
        std::lock_guard lock(mu_);
        seen_.frames.push_back(m->data.size());
      }
      if (!first) continue;
      first = false;
      if (s.mode == "final" || s.mode == "empty") {
        co_await ws->Write(net::WsType::text, message("partial", s.partial));
      } else if (s.mode == "error") {
        co_await ws->Write(net::WsType::text, R"({"type":"error"})");
      } else if (s.mode == "close") {
        co_await ws->Close(1011, "closing");
        co_return;
      } else if (s.mode == "garbage") {
        co_await ws->Write(net::WsType::text, "{not json");
        co_await ws->Write(net::WsType::binary, std::string("\x00\xff", 2));
      }
      continue;
    }
    boost::system::error_code ec;
    json::value v = json::parse(m->data, ec);
    const json::object* o = ec ? nullptr : v.if_object();
    const json::value* type = o ? o->if_contains("type") : nullptr;
    if (!type || !type->is_string() || type->get_string() != "stop") continue;
    {
      std::lock_guard lock(mu_);
      ++seen_.stops;
    }
    if (s.mode == "final") co_await ws->Write(net::WsType::text, message("final", s.text));
    if (s.mode == "empty") co_await ws->Write(net::WsType::text, message("final", ""));
  }
}

Reply FakeSpeech::upload(const Request& req) {
  if (req.method != "POST") return errorReply(405, "method not allowed");
  std::lock_guard lock(mu_);
  if (req.Bearer() != script_.key) return errorReply(401, "unauthorized");
  if (req.Header("Content-Type") != "application/octet-stream") return errorReply(400, "bad type");
  if (req.body.empty() || req.body.size() % 2 != 0) return errorReply(400, "bad audio length");
  seen_.uploads.push_back(req.body.size());
  return Reply::Json(200, json::serialize(json::object{{"text", script_.upload}}));
}

Reply FakeSpeech::admin(const Request& req) {
  std::lock_guard lock(mu_);
  if (req.method == "POST") {
    json::value v = req.JSON();
    const json::object* o = v.if_object();
    if (!o) return errorReply(400, "bad script");
    const std::pair<const char*, std::string*> fields[] = {{"script", &script_.mode},
                                                           {"partial", &script_.partial},
                                                           {"text", &script_.text},
                                                           {"upload", &script_.upload},
                                                           {"key", &script_.key}};
    for (const auto& [key, field] : fields) {
      if (const json::value* f = o->if_contains(key); f && f->is_string()) *field = f->get_string();
    }
    seen_ = {};
    return Reply::Json(200, R"({"ok":true})");
  }
  json::array frames, uploads;
  for (auto n : seen_.frames) frames.push_back(n);
  for (auto n : seen_.uploads) uploads.push_back(n);
  return Reply::Json(200, json::serialize(json::object{{"streams", seen_.streams},
                                                       {"frames", frames},
                                                       {"stops", seen_.stops},
                                                       {"uploads", uploads}}));
}

}  // namespace hv::fakes
