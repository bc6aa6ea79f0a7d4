#include "internal/ui/ui_thread.h"

#include <gtk/gtk.h>

#include <atomic>
#include <thread>

namespace hv::ui {
namespace {

std::atomic<bool> quitRequested{false};
std::thread::id uiThread;

gboolean runPosted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void freePosted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

bool initUi() {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  uiThread = std::this_thread::get_id();
  return true;
}

bool onUiThread() {
  return std::this_thread::get_id() == uiThread;
}

void runUi() {
  if (quitRequested) return;
  gtk_main();
}

void quitUi() {
  quitRequested = true;
  postToUiAsync([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void postToUiAsync(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, new std::function<void()>(std::move(fn)),
                  freePosted);
}

}  // namespace hv::ui
