// Running a coroutine to completion from plain blocking code (simple clients, tests).
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace hv::net {

// Runs `task` on `io` until it finishes and returns its value; exceptions propagate. Other work
// queued on `io` runs too while the task is pending.
template <typename T>
T RunBlocking(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  std::optional<T> value;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) value.emplace(std::move(v));
  });
  io.restart();
  while (!value && !error && io.run_one() > 0) {
  }
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline void RunBlocking(boost::asio::io_context& io, boost::asio::awaitable<void> task) {
  std::exception_ptr error;
  bool done = false;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    error = e;
    done = true;
  });
  io.restart();
  while (!done && io.run_one() > 0) {
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace hv::net
