// The harness's loopback web server: the page's files and, in place of the web view's bridge, a
// WebSocket that carries the page's calls to the same Dispatch and the backend's events back.
// Everything lives under a random path prefix that only the harness's own output names, so other
// local programs cannot reach the backend through it.
//
//   GET /<cap>/...            a file of the bundle; index.html gets the bridge's script first
//   GET /<cap>/__hv/bridge.js window.hv over the WebSocket
//   GET /<cap>/__hv/ws        WebSocket: {"id":n,"method":m,"args":[...]} -> {"id":n,"ok":...};
//                             {"id":n,"win":op} and {"id":n,"clip":op[,"text":t]} likewise;
//                             events arrive as {"event":name,"value":v}
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/value.hpp>

#include "internal/sys/errors.h"
#include "internal/webwin/assets.h"
#include "internal/webwin/call_pool.h"
#include "internal/webwin/dispatch.h"

namespace hv::desktop::harness {

struct PageServerOptions {
  const webwin::AssetTable* assets = nullptr;  // the built-in bundle
  std::string bundleDir;                       // or a folder, read at every request
  const webwin::Dispatch* dispatch = nullptr;
  webwin::CallPool* pool = nullptr;
  boost::json::value env;  // window.__HV_ENV__
  // Window calls from the page (minimise, quit, startDrag, ...), reported as they come.
  std::function<void(const std::string& op)> onWindowCall;
};

class PageServer {
 public:
  PageServer(boost::asio::any_io_executor ex, PageServerOptions options);
  ~PageServer();

  // Listens on `address` ("127.0.0.1:0") and starts serving; the page's URL
  // "http://127.0.0.1:<port>/<cap>/".
  sys::TextResult<std::string> Start(const std::string& address);

  // Sends an event to every connected page; callable from any thread.
  void Broadcast(std::string eventJSON);

  struct State;  // internal

 private:
  std::shared_ptr<State> st_;
};

}  // namespace hv::desktop::harness
