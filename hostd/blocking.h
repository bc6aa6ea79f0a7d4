// Running blocking work (disk, /proc, waiting for a child) off the io thread.
#pragma once

#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace hv::hostd {

// Runs `fn` on `pool` and resumes the caller on its own executor with the result.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F>> onPool(boost::asio::any_io_executor pool, F fn) {
  using R = std::invoke_result_t<F>;
  return boost::asio::co_spawn(
      std::move(pool),
      [fn = std::move(fn)]() mutable -> boost::asio::awaitable<R> { co_return fn(); },
      boost::asio::use_awaitable);
}

}  // namespace hv::hostd
