// What a backend sees of its window: events to the page and the few window actions a backend
// starts itself. A GtkHost is the real window; a HeadlessHost stands in for tests and the harness.
#pragma once

#include <functional>
#include <future>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "internal/sys/errors.h"

namespace hv::webwin {

struct FileDialog {
  enum class Kind { open, save };
  Kind kind = Kind::open;
  std::string title;
  std::string suggestedName;  // a save dialog's first name
};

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

  // Runs `job` on the window's thread, where GTK calls belong, after the jobs queued before it.
  // False when there is no such thread (no window): the job is dropped. AskWindow (window_job.h)
  // answers a waiting worker through it.
  virtual bool OnWindowThread(std::function<void()> job) = 0;

  // Shows a file dialog on the window's thread. The future answers the chosen path, "" when
  // nothing was chosen, or the dialog's error. Never wait for it on the window's thread.
  virtual std::future<sys::TextResult<std::string>> ChooseFile(FileDialog dialog) = 0;
};

}  // namespace hv::webwin
