// What a backend sees of its window: events to the page and the few window actions a backend
// starts itself. A GtkHost is the real window; a HeadlessHost stands in for tests and the harness.
#pragma once

#include <string_view>

#include <boost/json/value.hpp>

namespace hv::webwin {

class Host {
 public:
  virtual ~Host() = default;

  // Sends the event `name` with its one value to the page. Never blocks; callable from any
  // thread; events leave in the order they were emitted.
  virtual void Emit(std::string_view name, const boost::json::value& value) = 0;

  // Unminimises, shows and raises the window.
  virtual void Show() = 0;
  // Closes the window; the program's run ends.
  virtual void Quit() = 0;
};

}  // namespace hv::webwin
