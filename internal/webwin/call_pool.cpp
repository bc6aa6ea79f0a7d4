#include "internal/webwin/call_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace hv::webwin {

struct CallPool::State {
  std::mutex mu;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t maxThreads;
  std::chrono::steady_clock::duration idleExit;
  bool stopping = false;
};

namespace {

void work(std::shared_ptr<CallPool::State> st) {
  std::unique_lock lock(st->mu);
  for (;;) {
    while (st->jobs.empty()) {
      if (st->stopping) {
        --st->threads;
        return;
      }
      ++st->idle;
      bool woken =
          st->wake.wait_for(lock, st->idleExit, [&] { return !st->jobs.empty() || st->stopping; });
      --st->idle;
      if (!woken) {
        --st->threads;
        return;
      }
    }
    auto job = std::move(st->jobs.front());
    st->jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // the job's captures go before the next wait
    lock.lock();
  }
}

}  // namespace

CallPool::CallPool(std::size_t maxThreads, std::chrono::steady_clock::duration idleExit)
    : st_(std::make_shared<State>()) {
  st_->maxThreads = maxThreads;
  st_->idleExit = idleExit;
}

CallPool::~CallPool() {
  std::lock_guard lock(st_->mu);
  st_->stopping = true;
  st_->wake.notify_all();
}

void CallPool::Post(std::function<void()> job) {
  bool spawn = false;
  {
    std::lock_guard lock(st_->mu);
    st_->jobs.push_back(std::move(job));
    // Jobs already waiting for idle threads count against them.
    if (st_->idle < st_->jobs.size() && st_->threads < st_->maxThreads) {
      ++st_->threads;
      spawn = true;
    } else {
      st_->wake.notify_one();
    }
  }
  if (spawn) std::thread(work, st_).detach();
}

}  // namespace hv::webwin
