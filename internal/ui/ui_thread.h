// The one UI thread: GTK's main loop runs there, and every window of the host agent is made and
// changed there through postToUi. Other threads wait on the futures; the UI thread never does.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace hv::ui {

// gtk_init_check on the calling thread, which becomes the UI thread; false without a display.
bool initUi();
bool onUiThread();
// Runs the main loop until quitUi; on the UI thread.
void runUi();
// Ends runUi; from any thread, also before runUi started.
void quitUi();

// Runs `fn` on the UI thread at its next turn (queued even when called there).
void postToUiAsync(std::function<void()> fn);

template <typename F>
auto postToUi(F fn) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  postToUiAsync([promise, fn = std::move(fn)]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      promise->set_value();
    } else {
      promise->set_value(fn());
    }
  });
  return future;
}

}  // namespace hv::ui
