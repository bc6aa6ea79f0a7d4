// One link of a remote session to its host: a direct QUIC stream or a relay WebSocket, plain or
// end-to-end encrypted. The link machine holds the current one; the page's calls write to it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>

#include "internal/co/sync.h"
#include "internal/sys/errors.h"

namespace hv::desktop::remote {

namespace asio = boost::asio;
using sys::TextError;
using sys::TextResult;

// Where a link's reader delivers, on the link's executor.
struct LinkSink {
  std::function<void(std::string_view bytes)> onData;  // terminal output
  std::function<void(std::string json)> onEvent;       // a session event's JSON text
  // Awaited after each onData before the reader reads on: returns once the page has room.
  std::function<asio::awaitable<void>()> credit;
};

// Lifetime: made by a dial, started once its session has an id (so every output event names it),
// ended exactly once when its reader ends (the host's exit or kick, a transport failure, close).
class rlink : public std::enable_shared_from_this<rlink> {
 public:
  rlink(asio::any_io_executor ex, bool direct, bool e2e)
      : direct(direct), e2e(e2e), ex_(std::move(ex)), doneWake_(ex_) {}
  virtual ~rlink() = default;
  rlink(const rlink&) = delete;
  rlink& operator=(const rlink&) = delete;

  // On the executor: input bytes and a terminal size, each sent whole.
  virtual asio::awaitable<TextResult<void>> write(std::string bytes) = 0;
  virtual asio::awaitable<TextResult<void>> resize(int cols, int rows) = 0;
  // From any thread: tears the link down at once; its reader then ends.
  virtual void close() = 0;
  // Starts the reader (and keep-alive); once.
  virtual void start(LinkSink sink) = 0;

  asio::any_io_executor executor() const { return ex_; }
  // On the executor: returns once the reader has ended.
  asio::awaitable<void> waitDone();
  bool isDone() const { return done_; }

  const bool direct;
  const bool e2e;
  // Set by the reader before it ends.
  std::atomic<bool> kicked{false};
  std::atomic<bool> exited{false};

 protected:
  // On the executor, by the reader as it ends.
  void markDone();

 private:
  asio::any_io_executor ex_;
  co::Waker doneWake_;
  std::atomic<bool> done_{false};
};

// Makes a link that is destroyed on its executor, where its transport lives, whichever thread
// drops the last reference.
template <typename T, typename... Args>
std::shared_ptr<T> makeLink(Args&&... args) {
  T* link = new T(std::forward<Args>(args)...);
  return std::shared_ptr<T>(
      link, [ex = link->executor()](T* p) { asio::post(ex, [owned = std::unique_ptr<T>(p)] {}); });
}

}  // namespace hv::desktop::remote
