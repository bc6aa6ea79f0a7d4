// File channels served on a background io thread for tests, each driven through the client
// end of a socket pair with deadlines.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "internal/files/service.h"
#include "internal/files/wire.h"
#include "internal/net/asio_stream.h"
#include "tests/sessiond/harness.h"

namespace hv::files::testing {

using namespace std::chrono_literals;

// The text a refusal with `e` carries.
inline std::string ErrText(Errc e) {
  return make_error_code(e).message();
}

using Client = sessiond::testing::Conn;
namespace json = boost::json;

class ChannelHarness {
 public:
  explicit ChannelHarness(Options options) : svc_(disk_.get_executor(), std::move(options)) {
    thread_ = std::thread([this] { io_.run(); });
  }
  // The disk pool is joined while io_ still exists: a read or stat still running completes
  // into it.
  ~ChannelHarness() {
    work_.reset();
    io_.stop();
    thread_.join();
    disk_.join();
  }

  Service& Svc() { return svc_; }

  // A new channel; the returned client end is what the peer would hold.
  std::unique_ptr<Client> Open() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
    asio::local::stream_protocol::socket socket(io_, asio::local::stream_protocol(), fds[0]);
    ++serving_;
    asio::co_spawn(io_, serve(std::make_unique<net::UnixStream>(std::move(socket))),
                   asio::detached);
    return Client::Adopt(fds[1]);
  }

  // Channels whose ServeChannel has not returned yet.
  int Serving() const { return serving_; }

 private:
  asio::awaitable<void> serve(std::unique_ptr<net::UnixStream> stream) {
    co_await svc_.ServeChannel(*stream);
    --serving_;
  }

  asio::thread_pool disk_{2};
  Service svc_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::atomic<int> serving_{0};
  std::thread thread_;
};

// A frame of the host with its JSON decoded (data frames keep only their payload).
struct HostFrame {
  std::uint8_t type = 0;
  json::object record;
  std::string payload;
};

inline std::optional<HostFrame> NextFrame(Client& c, std::chrono::milliseconds limit = 10s) {
  auto f = c.Next(limit);
  if (!f) return std::nullopt;
  HostFrame out{f->type, {}, std::move(f->payload)};
  if (out.type != FrameData) out.record = json::parse(out.payload).as_object();
  return out;
}

inline void Request(Client& c, std::string_view json) {
  c.SendFrame(FrameRequest, json);
}

inline void Request(Client& c, const json::object& req) {
  Request(c, json::serialize(req));
}

inline void SendData(Client& c, std::uint32_t id, std::string_view content) {
  const auto opId = encodeOpId(id);
  c.SendFrame(FrameData, std::string(reinterpret_cast<const char*>(opId.data()), opId.size()) +
                             std::string(content));
}

// Everything an op sent up to and including its end frame.
struct OpResult {
  std::vector<HostFrame> frames;  // meta and credit frames, in order
  std::string content;            // the data frames' content, joined
  int dataFrames = 0;
  std::string error;  // the end's error text; "closed" when the channel ended first
  bool ok() const { return error.empty(); }
};

// Frames until the end of op `id`. With `grant16` a read is granted 16 frames after every 16.
inline OpResult Collect(Client& c, std::uint32_t id, bool grant16 = true) {
  OpResult r;
  for (;;) {
    auto f = NextFrame(c);
    if (!f) {
      r.error = "closed";
      return r;
    }
    if (f->type == FrameData) {
      r.content.append(std::string_view(f->payload).substr(kOpIdBytes));
      if (++r.dataFrames % 16 == 0 && grant16) {
        Request(c, R"({"op":"credit","id":)" + std::to_string(id) + R"(,"n":16})");
      }
      continue;
    }
    if (f->type == FrameMeta && f->record.contains("size")) {
      r.content.reserve(f->record.at("size").to_number<std::size_t>());
    }
    if (f->type == FrameEnd && f->record.at("id").to_number<std::uint32_t>() == id) {
      if (!f->record.at("ok").as_bool()) r.error = f->record.at("error").as_string();
      return r;
    }
    r.frames.push_back(std::move(*f));
  }
}

inline json::object ReadReq(std::uint32_t id, std::string_view root, std::string_view rel) {
  return {{"op", "read"}, {"id", id}, {"root", root}, {"rel", rel}};
}

// Reads a whole file over a fresh request on `c`.
inline OpResult ReadFile(Client& c, std::string_view root, std::string_view rel,
                         std::uint32_t id = 1) {
  Request(c, ReadReq(id, root, rel));
  return Collect(c, id);
}

// Uploads `data` as `name` into `rel`, sending as the host grants credit.
inline OpResult Upload(Client& c, std::string_view root, std::string_view rel,
                       std::string_view name, std::string_view data, bool overwrite = false,
                       std::uint32_t id = 1) {
  json::object o{{"op", "write"}, {"id", id},     {"root", root},
                 {"rel", rel},    {"name", name}, {"size", data.size()}};
  if (overwrite) o["overwrite"] = true;
  Request(c, o);
  OpResult r;
  std::int64_t credit = 0;
  std::size_t sent = 0;
  for (;;) {
    auto f = NextFrame(c);
    if (!f) {
      r.error = "closed";
      return r;
    }
    if (f->type == FrameCredit) credit += f->record.at("n").to_number<std::int64_t>();
    if (f->type == FrameEnd) {
      if (!f->record.at("ok").as_bool()) r.error = f->record.at("error").as_string();
      return r;
    }
    r.frames.push_back(std::move(*f));
    while (credit > 0 && sent < data.size()) {
      const std::size_t n = std::min(kMaxChunk, data.size() - sent);
      SendData(c, id, data.substr(sent, n));
      sent += n;
      --credit;
    }
  }
}

}  // namespace hv::files::testing
