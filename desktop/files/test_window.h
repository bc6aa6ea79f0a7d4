// A window host for the file tests: file dialogs answered by a script, progress events recorded
// with the time they were emitted and handed to a hook on the emitting thread (which lets a test
// act at an exact point of a transfer).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "internal/webwin/host.h"

namespace hv::desktop::testing {

class TestWindow final : public webwin::Host {
 public:
  struct Event {
    std::string name;
    boost::json::object value;
    std::chrono::steady_clock::time_point at;
  };

  // Set before the calls that use them.
  std::function<sys::TextResult<std::string>(const webwin::FileDialog&)> choose;
  std::function<void(const std::string& name, const boost::json::object& value)> onProgress;

  void Emit(std::string_view name, const boost::json::value& value) override {
    if (!name.starts_with("files:progress:") || !value.is_object()) return;
    {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(name), value.get_object(), std::chrono::steady_clock::now()});
    }
    if (onProgress) onProgress(std::string(name), value.get_object());
  }
  void Show() override {}
  void Quit() override {}
  bool OnWindowThread(std::function<void()>) override { return false; }
  std::future<sys::TextResult<std::string>> ChooseFile(webwin::FileDialog dialog) override {
    std::promise<sys::TextResult<std::string>> p;
    p.set_value(choose ? choose(dialog) : sys::TextError{"no dialog scripted"});
    return p.get_future();
  }

  // The progress events of one transfer, in order.
  std::vector<Event> Progress(const std::string& id) {
    std::lock_guard lock(mu_);
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (e.name == "files:progress:" + id) out.push_back(e);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<Event> events_;
};

}  // namespace hv::desktop::testing
