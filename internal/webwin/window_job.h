// A worker's question to the window's thread. The job runs there with the promise it answers, at
// once or from a later callback there (an asynchronous GTK request, a dialog's response); the
// worker waits on the future. Never wait on the window's thread itself.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "internal/webwin/host.h"

namespace hv::webwin {

template <class T>
using Answer = std::shared_ptr<std::promise<T>>;

// Queues a job on the window's thread; false when there is none (Host::OnWindowThread).
using WindowThread = std::function<bool(std::function<void()>)>;

// The future fails (std::future_error, broken promise) when there is no window thread or the job
// dropped its promise unanswered.
template <class T>
std::future<T> AskWindow(const WindowThread& window, std::function<void(Answer<T>)> job) {
  auto answer = std::make_shared<std::promise<T>>();
  std::future<T> future = answer->get_future();
  if (window) window([job = std::move(job), answer]() mutable { job(std::move(answer)); });
  return future;
}

template <class T>
std::future<T> AskWindow(Host& host, std::function<void(Answer<T>)> job) {
  return AskWindow<T>(
      [&host](std::function<void()> j) { return host.OnWindowThread(std::move(j)); },
      std::move(job));
}

// The answer, or `none` when it failed or did not come within `limit`.
template <class T>
T AwaitAnswer(std::future<T>& future, std::chrono::milliseconds limit, T none) {
  if (future.wait_for(limit) != std::future_status::ready) return none;
  try {
    return future.get();
  } catch (const std::future_error&) {
    return none;
  }
}

}  // namespace hv::webwin
