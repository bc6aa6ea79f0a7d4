// A fake of the speech-recognition service on a FakeHttpServer (by default it shares the control
// service's base URL):
//  - GET /asr/stream?token=KEY (WebSocket): binary messages of PCM up; what comes down follows
//    the script: "final" (a "partial" with `partial` after the first frame, a "final" with
//    `text` after {"type":"stop"}), "empty" (the same with an empty final), "error" (an "error"
//    after the first frame), "silent" (never answers), "close" (closes after the first frame),
//    "garbage" (text that is no JSON and a binary message after the first frame). Another key
//    is refused with 401.
//  - POST /asr with Content-Type application/octet-stream, the key as bearer and a body of whole
//    16-bit samples: {"text": upload}; a wrong type or an odd or empty body 400, another key
//    401, each with {"error"}.
//  - With admin routes: POST /__fake/speech {"script","partial","text","upload","key"} sets the
//    script (fields left out keep their value); GET /__fake/speech reports what came:
//    {"streams","frames":[sizes...],"stops","uploads":[sizes...]}.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/controld/fake_http.h"

namespace hv::fakes {

class FakeSpeech {
 public:
  struct Script {
    std::string mode = "final";
    std::string partial = "hel", text = "hello", upload = "hello upload";
    std::string key;  // the accepted account key
  };
  struct Seen {
    int streams = 0, stops = 0;
    std::vector<std::size_t> frames, uploads;
  };

  FakeSpeech(FakeHttpServer& http, std::string key, bool admin);
  void SetScript(Script s);
  Seen Received() const;

 private:
  boost::asio::awaitable<void> serve(std::shared_ptr<net::WsConn> ws);
  Reply upload(const Request& req);
  Reply admin(const Request& req);

  mutable std::mutex mu_;
  Script script_;
  Seen seen_;
};

}  // namespace hv::fakes
