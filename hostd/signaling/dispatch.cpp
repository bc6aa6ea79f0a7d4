#include "hostd/signaling/dispatch.h"

#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "hostd/daemon/sessiond_client.h"
#include "internal/agenthooks/agenthooks.h"
#include "internal/co/coro.h"
#include "internal/conapi/consoles.h"
#include "internal/files/answers.h"
#include "internal/jsonw/go_json.h"
#include "internal/jsonw/jsonw.h"
#include "internal/sessmeta/sessmeta.h"
#include "internal/sys/log.h"

namespace hv::hostd {

namespace asio = boost::asio;

namespace {

std::string textOrError(const TextResult<std::string>& r) {
  return r ? *r : files::encodeError(r.error().text);
}

asio::awaitable<std::string> answerOffer(const SignalServices& s, const SigMsg& m) {
  OfferArgs args = decodeOfferArgs(m.payload);
  const std::string client = goList(args.candidates);
  std::vector<std::string> host;
  if (s.offer) host = co_await s.offer(std::move(args.candidates));
  sys::Log("signaling: offer (client cands={}); answering with {}", client, goList(host));
  std::string out;
  jsonw::Writer w(out);
  w.BeginObject().Key("candidates");
  if (host.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& c : host) w.String(c);
    w.EndArray();
  }
  w.EndObject();
  co_return out;
}

asio::awaitable<std::string> answerFolderOp(const SignalServices& s, const SigMsg& m) {
  const FolderOpArgs a = decodeFolderOpArgs(m.payload);
  // Named closures, as below: GCC 12 copies a closure that is a temporary of a co_await
  // expression bit by bit, which breaks the strings it holds.
  auto op = [files = s.files, type = m.type, a]() -> std::string {
    // Without a root these are the host's own folders, as the new-session dialog browses them.
    if (a.root.empty() && type == "fs-list") return textOrError(listDir(a.path));
    if (a.root.empty() && type == "fs-mkdir") return textOrError(makeDir(a.path, a.name));
    return files::AnswerFolderOp(*files, type, {a.root, a.rel, a.name}).value();
  };
  co_return co_await co::OnPool(s.pool, std::move(op));
}

asio::awaitable<std::string> answerFilesRoots(const SignalServices& s, const SigMsg& m) {
  const std::string session = decodeFilesRootsArgs(m.payload).session;
  auto roots = [files = s.files, session] {
    std::optional<files::Service::Located> at;
    if (!session.empty()) {
      if (std::string cwd = sessmeta::Get(session); !cwd.empty()) at = files->Locate(cwd);
    }
    return files::encodeRoots(at);
  };
  co_return co_await co::OnPool(s.pool, std::move(roots));
}

asio::awaitable<std::string> answerAgentNotify(const SignalServices& s, const SigMsg& m) {
  const bool on = decodeAgentNotifyArgs(m.payload).on;
  auto set = [on, bin = s.notifyBin] {
    if (auto ec = agenthooks::SetAllEnabled(on, bin)) return files::encodeError(ec.message());
    std::string out;
    jsonw::Writer(out).BeginObject().Field("ok", true).Field("enabled", on).EndObject();
    return out;
  };
  co_return co_await co::OnPool(s.pool, std::move(set));
}

asio::awaitable<std::string> answerConsoleList(const SignalServices& s) {
  auto list = [] {
    auto consoles = conapi::listAttachableConsoles();
    sys::Log("console-list: returning {} consoles", consoles.size());
    std::string out;
    jsonw::Writer w(out);
    w.BeginObject().Key("consoles");
    if (consoles.empty()) {
      w.Null();
    } else {
      w.BeginArray();
      for (const auto& c : consoles) {
        w.BeginObject()
            .Field("pid", c.pid)
            .Field("image", c.image)
            .Field("title", c.title)
            .Field("running", c.running)
            .EndObject();
      }
      w.EndArray();
    }
    w.EndObject();
    return out;
  };
  co_return co_await co::OnPool(s.pool, std::move(list));
}

// {pid} as Go fills an int field: a payload that does not decode previews process 0 (nothing).
std::int64_t previewPid(const boost::json::value& payload) {
  auto args = jsonw::decodeGoObject<std::int64_t>(
      payload, [](std::string_view key, const boost::json::value& v, std::int64_t& pid) {
        return !jsonw::equalFoldASCII(key, "pid") || jsonw::readInt(v, &pid);
      });
  return args.value_or(0);
}

asio::awaitable<std::string> answerConsolePreview(const SignalServices& s, const SigMsg& m) {
  const std::int64_t pid = previewPid(m.payload);
  auto preview = [pid] {
    conapi::Preview p;
    if (pid > 0 && pid <= std::numeric_limits<int>::max()) p = conapi::previewConsole(int(pid));
    std::string out;
    jsonw::Writer(out)
        .BeginObject()
        .Field("text", p.text)
        .Field("cols", p.cols)
        .Field("rows", p.rows)
        .EndObject();
    return out;
  };
  co_return co_await co::OnPool(s.pool, std::move(preview));
}

}  // namespace

asio::awaitable<void> killLocalSession(SignalServices s, std::string id) {
  ipc::Request req{.op = "kill", .token = s.token, .id = id};
  ipc::Call call = co_await requestOnce(s.sessiondAddr, std::move(req), s.killTimings);
  if (call.failure == ipc::Call::Failure::dial) co_return;
  auto forget = [id] {
    sessmeta::Delete(id);
    return 0;
  };
  co_await co::OnPool(s.pool, std::move(forget));
  sys::Log("signaling: kill session {} -> ok={}", id, call.reply && call.reply->ok);
}

asio::awaitable<std::optional<std::string>> dispatchSignal(const SignalServices& s,
                                                           const SigMsg& m) {
  if (!plausibleSigType(m.type)) co_return std::nullopt;
  const std::string& t = m.type;
  if (t == "kill") {
    std::string id = decodeKillArgs(m.payload).sessionId;
    // Off the reader: a daemon that does not answer must not hold the connection up.
    if (!id.empty()) {
      asio::co_spawn(co_await asio::this_coro::executor, killLocalSession(s, std::move(id)),
                     asio::detached);
    }
    co_return std::nullopt;
  }
  if (t == "offer") co_return co_await answerOffer(s, m);
  if (t == "fs-list" || t == "fs-stat" || t == "fs-mkdir" || t == "fs-delete" || t == "fs-rename") {
    co_return co_await answerFolderOp(s, m);
  }
  if (t == "files-roots") co_return co_await answerFilesRoots(s, m);
  if (t == "agent-notify") co_return co_await answerAgentNotify(s, m);
  if (t == "console-list") co_return co_await answerConsoleList(s);
  if (t == "console-preview") co_return co_await answerConsolePreview(s, m);
  co_return std::nullopt;
}

}  // namespace hv::hostd
