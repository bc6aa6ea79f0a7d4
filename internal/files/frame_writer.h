// The one writer of a file channel's frames. Frames go out whole, in the order they were
// queued, several in one gather write (at most kMaxWriteBytes) when they wait together. The serve
// loop only queues (so it keeps reading the client's frames while a read's data is held up by a
// slow client, which would otherwise deadlock a client that reads and uploads at once); the read
// task waits for each of its frames, which paces it to the client.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "internal/co/sync.h"
#include "internal/ipc/ipc.h"
#include "internal/net/byte_stream.h"

namespace hv::files {

namespace asio = boost::asio;

class FrameWriter {
 public:
  // Bytes of posted frames still queued above which Post waits: only a client that keeps sending
  // requests without reading the answers gets there. Frames of Send do not count: their senders
  // wait for them anyway.
  static constexpr std::size_t kMaxPostedBytes = 256 * 1024;
  // Bytes of frames joined into one write at most (a single larger frame goes alone): over a
  // relay socket each write is one message, which clients may limit to 1 MiB.
  static constexpr std::size_t kMaxWriteBytes = 1 << 20;

  FrameWriter(net::ByteStream& out, asio::any_io_executor ex)
      : out_(out), work_(ex), progress_(ex) {}

  // Queues a frame holding a copy of `payload`; waits only while too much is queued. False once
  // the stream has failed.
  asio::awaitable<bool> Post(std::uint8_t type, std::string payload);
  // Queues a frame whose payload stays valid until this returns, and waits until it is written.
  // False when it could not be.
  asio::awaitable<bool> Send(std::uint8_t type, std::string_view payload);
  // Send for several frames of one type, in order; waits for the last.
  asio::awaitable<bool> SendEach(std::uint8_t type, std::span<const std::string_view> payloads);
  // Waits until every frame queued so far is written or the stream has failed.
  asio::awaitable<void> Flush();

  // The writing loop: runs until Stop and an empty queue, or a failed write (which closes the
  // stream).
  asio::awaitable<void> Run();
  void Stop();

 private:
  struct Item {
    std::array<std::uint8_t, ipc::kFrameHeaderBytes> header;
    std::string owned;  // a posted frame's payload
    std::string_view payload;
  };
  std::uint64_t queue(std::uint8_t type, std::string owned, std::string_view view);
  // How many of the queued frames the next write carries.
  std::size_t batchSize() const;
  asio::awaitable<bool> waitWritten(std::uint64_t seq);

  net::ByteStream& out_;
  std::deque<Item> items_;  // elements stay in place while newer ones are added
  std::size_t postedBytes_ = 0;
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;
  bool failed_ = false;
  bool stopped_ = false;
  co::Waker work_;      // something to write, or Stop
  co::Waker progress_;  // frames written, or the stream failed
};

}  // namespace hv::files
